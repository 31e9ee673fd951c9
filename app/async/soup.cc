#include "app/async/soup.h"

#include "app/async/gio_call.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

namespace plimo::async {
namespace {

GObjectPtr<GCancellable> newCancellable() { return adoptGObject(g_cancellable_new()); }

std::optional<std::string> headerOf(SoupMessageHeaders* headers, std::string_view name) {
  if (!headers) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

// libsoup resends a request of an idempotent method (PUT and DELETE among them) when the reused
// connection it went out on closes before any answer, and the resent copy leaves its body behind.
// On a connection of its own a request is never resent: the failure reaches the caller, whose own
// retry knows whether the write may go again.
void keepFromBeingResent(SoupMessage* message) {
  std::string_view method = soup_message_get_method(message);
  if (method == SOUP_METHOD_GET || method == SOUP_METHOD_HEAD || method == SOUP_METHOD_OPTIONS) return;
  soup_message_add_flags(message, SOUP_MESSAGE_NEW_CONNECTION);
}

}  // namespace

void throwGioFailure(const GError* error, const AbortSignal& abort) {
  if (abort.aborted() || !error || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    throw AbortedError();
  }
  throw TransportError::fromGError(error);
}

TransportError TransportError::fromGError(const GError* error) {
  if (!error) return TransportError(0, 0, "unknown transport error");
  return TransportError(error->domain, error->code, error->message ? error->message : "");
}

HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
  if (this != &other) {
    abandon();
    status = other.status;
    reason = std::move(other.reason);
    message = std::move(other.message);
    headers = std::move(other.headers);
    body = std::move(other.body);
    cancellable = std::move(other.cancellable);
    abortLink = std::move(other.abortLink);
  }
  return *this;
}

HttpResponse::~HttpResponse() {
  abortLink.reset();
  // Whatever is left of an unfinished body is not wanted: end the exchange here.
  if (body && !g_input_stream_is_closed(body.get()) && cancellable) {
    g_cancellable_cancel(cancellable.get());
  }
}

void HttpResponse::abandon() {
  abortLink.reset();
  if (cancellable) g_cancellable_cancel(cancellable.get());
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  return headerOf(headers.get(), name);
}

std::optional<std::string> HttpAnswer::header(std::string_view name) const {
  return headerOf(headers.get(), name);
}

Task<HttpResponse> send(SoupSession* session, SoupMessage* message, AbortSignal abort,
                        int ioPriority) {
  abort.throwIfAborted();
  auto sessionRef = retainGObject(session);
  auto messageRef = retainGObject(message);
  auto cancellable = newCancellable();
  keepFromBeingResent(message);
  GObjectPtr<GAsyncResult> result = co_await GioCall(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        soup_session_send_async(session, message, ioPriority, c, cb, data);
      },
      cancellable.get(), abort);

  ErrorHolder error;
  GInputStream* stream = soup_session_send_finish(session, result.get(), error.out());
  if (!stream) throwGioFailure(error.get(), abort);

  HttpResponse response;
  response.body = adoptGObject(stream);
  response.cancellable = cancellable;
  response.status = soup_message_get_status(message);
  const char* reason = soup_message_get_reason_phrase(message);
  response.reason = reason ? reason : "";
  response.message = messageRef;
  response.headers = SoupHeadersPtr::retain(soup_message_get_response_headers(message));
  // The abort came after the headers but before this step resumed: the wait lost the race. The
  // body stream is ours by now, so the response's destructor ends the exchange the usual way
  // (cancel, then let go of the stream).
  if (abort.aborted()) throw AbortedError();
  response.abortLink = abort.connect([cancellable] { g_cancellable_cancel(cancellable.get()); });
  co_return response;
}

Task<std::string> readSome(GInputStream* stream, size_t maxBytes, AbortSignal abort) {
  abort.throwIfAborted();
  auto streamRef = retainGObject(stream);
  auto cancellable = newCancellable();
  size_t count = std::max<size_t>(maxBytes, 1);
  GObjectPtr<GAsyncResult> result = co_await GioCall(
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        g_input_stream_read_bytes_async(stream, count, G_PRIORITY_DEFAULT, c, cb, data);
      },
      cancellable.get(), abort);
  ErrorHolder error;
  BytesPtr bytes = BytesPtr::adopt(g_input_stream_read_bytes_finish(stream, result.get(), error.out()));
  if (!bytes) throwGioFailure(error.get(), abort);
  if (abort.aborted()) throw AbortedError();
  co_return std::string(bytesView(bytes.get()));
}

namespace {

constexpr size_t kChunk = 64 * 1024;

// Reads to the end into `out` (owned by the caller's frame, which awaits this at once).
Task<void> readInto(GInputStream* stream, AbortSignal abort, size_t maxBytes, std::string* out) {
  auto streamRef = retainGObject(stream);
  for (;;) {
    // Ask for one byte beyond the limit so that an over-long body is noticed.
    size_t room = maxBytes - std::min(maxBytes, out->size()) + 1;
    std::string chunk = co_await readSome(stream, std::min(kChunk, room), abort);
    if (chunk.empty()) break;
    if (chunk.size() > maxBytes - std::min(maxBytes, out->size())) throw BodyTooLarge(maxBytes);
    out->append(chunk);
  }
}

}  // namespace

Task<std::string> readAll(GInputStream* stream, AbortSignal abort, size_t maxBytes) {
  std::string out;
  co_await readInto(stream, std::move(abort), maxBytes, &out);
  co_return out;
}

Task<HttpAnswer> sendAndRead(SoupSession* session, SoupMessage* message, AbortSignal abort,
                             size_t maxBytes) {
  HttpResponse response = co_await send(session, message, abort);
  auto text = std::make_unique<std::string>();
  co_await readInto(response.body.get(), abort, maxBytes, text.get());
  g_input_stream_close(response.body.get(), nullptr, nullptr);  // at its end: nothing left to read

  HttpAnswer answer;
  answer.status = response.status;
  answer.reason = std::move(response.reason);
  answer.message = response.message;
  answer.headers = response.headers;
  std::string* raw = text.release();
  answer.body = BytesPtr::adopt(g_bytes_new_with_free_func(
      raw->data(), raw->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, raw));
  co_return answer;
}

}  // namespace plimo::async
