#pragma once

// Awaitables over libsoup 3. Every call is cancelled by its AbortSignal and by destroying the Task
// that awaits it: the request's GCancellable is cancelled, the connection is dropped, and the late
// completion is swallowed without touching the destroyed frame.
//
// Failures: an abort (the signal, or the GIO operation cancelled) throws AbortedError; any other
// GIO/libsoup error throws TransportError (connection refused, reset, TLS...).
// HTTP error statuses are not failures: the caller reads `status`. WebSockets: websocket.h.

#include "app/async/abort.h"
#include "app/async/gobject_ptr.h"
#include "app/async/task.h"

#include <libsoup/soup.h>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plimo::async {

// A failure below HTTP: the GError of GIO or libsoup.
class TransportError : public std::runtime_error {
 public:
  TransportError(GQuark domain, int code, const std::string& message)
      : std::runtime_error(message), _domain(domain), _code(code) {}
  static TransportError fromGError(const GError* error);

  GQuark domain() const { return _domain; }
  int code() const { return _code; }
  bool matches(GQuark domain, int code) const { return _domain == domain && _code == code; }

 private:
  GQuark _domain;
  int _code;
};

// The body went over the caller's limit; the reading stopped there.
class BodyTooLarge : public std::runtime_error {
 public:
  explicit BodyTooLarge(size_t limit)
      : std::runtime_error("body larger than " + std::to_string(limit) + " bytes") {}
};

// Throws the failure of a GIO call: AbortedError after an abort or a cancellation (or without an
// error), else the TransportError of `error`.
[[noreturn]] void throwGioFailure(const GError* error, const AbortSignal& abort);

// Default cap of readAll / sendAndRead: 64 MiB.
inline constexpr size_t kDefaultMaxBody = size_t{64} << 20;

// A response whose headers have arrived; the body is still on the wire.
//
// While the response lives, the request's abort signal still drops the connection (a body read in
// progress then fails with AbortedError). Destroying the response before its body stream was closed
// cancels the request, so an unfinished body never keeps the connection busy.
struct HttpResponse {
  guint status = 0;
  std::string reason;
  GObjectPtr<SoupMessage> message;
  SoupHeadersPtr headers;         // the response headers
  GObjectPtr<GInputStream> body;  // read it with readSome / readAll, once at a time
  GObjectPtr<GCancellable> cancellable;  // the request's own; cancelling it drops the connection
  AbortSubscription abortLink;           // the caller's abort signal, linked to `cancellable`

  HttpResponse() = default;
  HttpResponse(HttpResponse&&) noexcept = default;
  HttpResponse& operator=(HttpResponse&& other) noexcept;
  ~HttpResponse();

  // The first value of a response header (case-insensitive name), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  // Drops the connection now; a pending body read fails with AbortedError.
  void abandon();
};

// A whole answer: headers and the complete body.
struct HttpAnswer {
  guint status = 0;
  std::string reason;
  GObjectPtr<SoupMessage> message;
  SoupHeadersPtr headers;
  BytesPtr body;  // never null once returned

  std::string_view text() const { return bytesView(body.get()); }
  std::optional<std::string> header(std::string_view name) const;
};

// Sends `message` and completes when the response headers have arrived (soup_session_send_async).
// The caller keeps its references; the call holds its own while it runs. A write (any method but
// GET, HEAD and OPTIONS) goes on a new connection, so that libsoup never sends it twice: a
// connection lost under it throws TransportError.
Task<HttpResponse> send(SoupSession* session, SoupMessage* message, AbortSignal abort = {},
                        int ioPriority = G_PRIORITY_DEFAULT);

// Reads at most `maxBytes` (at least 1) of `stream`; "" means the end of the stream.
Task<std::string> readSome(GInputStream* stream, size_t maxBytes, AbortSignal abort = {});

// Reads `stream` to its end. Throws BodyTooLarge once more than `maxBytes` arrived.
Task<std::string> readAll(GInputStream* stream, AbortSignal abort = {},
                          size_t maxBytes = kDefaultMaxBody);

// send + readAll of the body.
Task<HttpAnswer> sendAndRead(SoupSession* session, SoupMessage* message, AbortSignal abort = {},
                             size_t maxBytes = kDefaultMaxBody);

}  // namespace plimo::async
