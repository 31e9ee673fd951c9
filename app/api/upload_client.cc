/*
 * Streams an upload body in slices and gives upload sockets a zero linger time. make() builds the
 * message around the stream from sendBody(), and libsoup pulls from that stream; a read that
 * arrives after a slice was fully taken triggers the progress callback. The stream's position and
 * last report sit in one struct without a lock, so reads, close and callback belong on one thread.
 * Separately, createUploadClient() hooks its session: request-queued attaches network-event, which
 * calls setZeroLinger().
 */
#include "app/api/upload_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "app/kit/log.h"

// ---- The sliced body stream (a GInputStream subclass) ----------------------------------------------
//
// Reads complete on the calling thread (read_async is overridden), so the progress callback never
// runs on a GIO worker thread.

namespace {

// Between reads, reported <= offset <= sliceEnd <= body size holds, and `reported` is 0 or the end
// of a slice already announced.
struct SliceStreamPrivate {
  GBytes* bytes = nullptr;
  size_t offset = 0;
  size_t sliceEnd = 0;   // end of the slice being handed out
  size_t reported = 0;   // the last offset reported
  bool closed = false;
  std::function<void(uint64_t)>* onBytesSent = nullptr;
};

// GObject hands out zeroed memory and runs no C++ constructor, so the state with its defaults sits
// behind a pointer. `parent` must stay first for the casts to work.
struct PlimoSliceStream {
  GInputStream parent;
  SliceStreamPrivate* p;
};

struct PlimoSliceStreamClass {
  GInputStreamClass parent_class;
};

GType plimo_slice_stream_get_type();
G_DEFINE_TYPE(PlimoSliceStream, plimo_slice_stream, G_TYPE_INPUT_STREAM)

SliceStreamPrivate* priv(GInputStream* stream) {
  return reinterpret_cast<PlimoSliceStream*>(stream)->p;
}

// With a body of 300000 bytes the slices end at 262144 and 300000. The read that finds offset
// 262144 reports it and starts the second slice; the read that finds 300000 reports that and
// returns 0, the end of the stream.
gssize sliceRead(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                 GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  SliceStreamPrivate* p = priv(stream);
  if (p->closed) return 0;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(p->bytes, &size));
  // The connection asks for more after taking a whole slice: that slice has gone out.
  if (p->offset == p->sliceEnd && p->sliceEnd > p->reported) {
    // Recorded before the callback runs, so another read at the same offset cannot report this
    // slice twice.
    p->reported = p->sliceEnd;
    if (p->onBytesSent && *p->onBytesSent) (*p->onBytesSent)(p->reported);
    if (p->closed) return 0;  // the callback cancelled the upload
  }
  if (p->offset >= size || count == 0) return 0;
  if (p->offset == p->sliceEnd) p->sliceEnd = std::min(p->offset + plimo::ProgressUploadRequest::kSlice, size);
  // A read stops at the slice end even when the buffer has room for more; otherwise it would run
  // past a boundary and that report would be lost.
  gsize n = std::min<gsize>(count, p->sliceEnd - p->offset);
  std::memcpy(buffer, data + p->offset, n);
  p->offset += n;
  return static_cast<gssize>(n);
}

gboolean sliceClose(GInputStream* stream, GCancellable*, GError**) {
  priv(stream)->closed = true;
  return TRUE;
}

// Copies the bytes right here. The GTask only carries the result, and its callback runs later from
// the main context, not inside this call.
void sliceReadAsync(GInputStream* stream, void* buffer, gsize count, int priority,
                    GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, priority);
  GError* error = nullptr;
  gssize n = sliceRead(stream, buffer, count, cancellable, &error);
  if (n < 0) {
    g_task_return_error(task, error);
  } else {
    g_task_return_int(task, n);
  }
  g_object_unref(task);
}

gssize sliceReadFinish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

void sliceCloseAsync(GInputStream* stream, int priority, GCancellable* cancellable,
                     GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, priority);
  sliceClose(stream, cancellable, nullptr);
  g_task_return_boolean(task, TRUE);
  g_object_unref(task);
}

gboolean sliceCloseFinish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_boolean(G_TASK(result), error);
}

// The state is freed here and not on dispose, because GInputStream closes a still open stream
// while disposing and sliceClose writes to the state.
void plimo_slice_stream_finalize(GObject* object) {
  SliceStreamPrivate* p = reinterpret_cast<PlimoSliceStream*>(object)->p;
  if (p->bytes) g_bytes_unref(p->bytes);
  delete p->onBytesSent;
  delete p;
  G_OBJECT_CLASS(plimo_slice_stream_parent_class)->finalize(object);
}

void plimo_slice_stream_class_init(PlimoSliceStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = plimo_slice_stream_finalize;
  GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = sliceRead;
  input->close_fn = sliceClose;
  input->read_async = sliceReadAsync;
  input->read_finish = sliceReadFinish;
  input->close_async = sliceCloseAsync;
  input->close_finish = sliceCloseFinish;
}

void plimo_slice_stream_init(PlimoSliceStream* self) { self->p = new SliceStreamPrivate(); }

}  // namespace

namespace plimo {
namespace {

std::atomic<bool> lingerFailureLogged{false};

// At this event the connection is still the bare socket, before any proxy or TLS handshake, so the
// option is in place before request data flows.
void onNetworkEvent(SoupMessage*, GSocketClientEvent event, GIOStream* connection, gpointer) {
  if (event != G_SOCKET_CLIENT_CONNECTED || !G_IS_SOCKET_CONNECTION(connection)) return;
  GSocket* socket = g_socket_connection_get_socket(G_SOCKET_CONNECTION(connection));
  // exchange() runs only after a failure and returns the previous value, so the first failure logs
  // and later ones stay quiet.
  if (!setZeroLinger(socket) && !lingerFailureLogged.exchange(true)) {
    logLine("upload", "could not set a zero linger time on an upload connection");
  }
}

void onRequestQueued(SoupSession*, SoupMessage* message, gpointer) {
  // Only a message that opens a new connection sees these events, and every connection of this
  // client is opened by one of its messages.
  g_signal_connect(message, "network-event", G_CALLBACK(onNetworkEvent), nullptr);
}

}  // namespace

bool setZeroLinger(GSocket* socket) {
  if (socket == nullptr) return false;
  struct linger value {};
  value.l_onoff = 1;
  value.l_linger = 0;
  return setsockopt(g_socket_get_fd(socket), SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0;
}

async::GObjectPtr<SoupSession> createUploadClient() {
  auto session = async::adoptGObject(soup_session_new_with_options("timeout", 0, nullptr));
  g_signal_connect(session.get(), "request-queued", G_CALLBACK(onRequestQueued), nullptr);
  return session;
}

// Takes over the reference held by `body`; the stream drops it when finalized. A null body becomes
// empty GBytes, so sliceRead needs no null case.
async::GObjectPtr<GInputStream> ProgressUploadRequest::sendBody(
    async::BytesPtr body, std::function<void(uint64_t)> onBytesSent) {
  auto stream = async::adoptGObject(
      static_cast<GInputStream*>(g_object_new(plimo_slice_stream_get_type(), nullptr)));
  SliceStreamPrivate* p = priv(stream.get());
  p->bytes = body ? body.release() : g_bytes_new(nullptr, 0);
  p->onBytesSent = new std::function<void(uint64_t)>(std::move(onBytesSent));
  return stream;
}

async::GObjectPtr<SoupMessage> ProgressUploadRequest::make(std::string_view method,
                                                           const std::string& url,
                                                           const std::vector<std::pair<std::string, std::string>>& headers,
                                                           async::BytesPtr body,
                                                           std::function<void(uint64_t)> onBytesSent,
                                                           const char* contentType) {
  SoupMessage* raw = soup_message_new(std::string(method).c_str(), url.c_str());
  if (raw == nullptr) throw std::invalid_argument("malformed upload URL");
  auto message = async::adoptGObject(raw);
  SoupMessageHeaders* h = soup_message_get_request_headers(raw);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  // Measured before the move below: afterwards `body` is empty and the request would declare a
  // length of 0.
  gsize length = body ? g_bytes_get_size(body.get()) : 0;
  auto stream = sendBody(std::move(body), std::move(onBytesSent));
  soup_message_set_request_body(raw, contentType, stream.get(), static_cast<gssize>(length));
  return message;
}

}  // namespace plimo
