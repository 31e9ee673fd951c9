/*
 * Carries one request from arrival to a written, streamed or cut answer. start() walks through
 * hold, delay, drop and answer delay in that order, and _answer() yields either the rule's forced
 * reply or the route's. _deliver() then writes the reply whole or hands it to _stream(), which
 * appends one chunk per timer. Each waiting step captures a shared_ptr to the exchange, so the
 * object must be owned by one before start() runs. _finished is the common stop flag that the
 * later steps test before touching the message.
 */
#include "tools/dev_service/exchange.h"

#include <cstdio>

#include "tools/dev_service/request_log.h"

namespace plimo::dev {
namespace {

constexpr const char* kAccountKey = "plimo-upgrade-account";
constexpr const char* kSeqKey = "plimo-handshake-seq";

// Rounds the chunk size up, so the last chunk may be short and there may be fewer chunks than
// asked: 10 bytes in 4 parts gives 3, 3, 3, 1, but 5 bytes in 4 parts gives 2, 2, 1. An empty body
// gives no chunks.
std::vector<std::string> splitBody(const std::string& body, int parts) {
  std::vector<std::string> chunks;
  if (parts <= 0) parts = 1;
  size_t size = (body.size() + parts - 1) / parts;
  if (size == 0) return chunks;
  for (size_t start = 0; start < body.size(); start += size) chunks.push_back(body.substr(start, size));
  return chunks;
}

}  // namespace

// The job lives on the heap until GLib removes the source and calls the destroy function, which
// deletes it together with whatever it captured. A negative time counts as 0.
void runAfter(int ms, std::function<void()> work) {
  auto* job = new std::function<void()>(std::move(work));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms < 0 ? 0 : static_cast<guint>(ms),
      [](gpointer data) -> gboolean {
        // An exception must not unwind through GLib's C frames, so it ends here as a line on
        // stderr.
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& error) {
          std::fprintf(stderr, "plimo_dev_service: timer failed: %s\n", error.what());
        }
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Exchange::Exchange(SoupServerMessage* message, Request request, int64_t seq, bool socket, RequestLog& log,
                   HoldQueue& holds, Route route)
    : _message(SOUP_SERVER_MESSAGE(g_object_ref(message))),
      _request(std::move(request)),
      _seq(seq),
      _socket(socket),
      _log(log),
      _holds(holds),
      _route(std::move(route)) {
  // The signal carries a bare pointer, so the destructor has to disconnect it; the reference taken
  // on the message keeps that possible after the server lets go.
  _finishedHandler = g_signal_connect(_message, "finished", G_CALLBACK(onFinished), this);
  if (_socket) g_object_set_data(G_OBJECT(_message), kSeqKey, GSIZE_TO_POINTER(static_cast<gsize>(seq)));
}

Exchange::~Exchange() {
  g_signal_handler_disconnect(_message, _finishedHandler);
  if (_headersHandler != 0) g_signal_handler_disconnect(_message, _headersHandler);
  if (_chunkHandler != 0) g_signal_handler_disconnect(_message, _chunkHandler);
  g_object_unref(_message);
}

// Dropping the last reference here would run the destructor, and so disconnect this handler, while
// it is still being called.
void Exchange::onFinished(SoupServerMessage*, gpointer self) {
  auto* exchange = static_cast<Exchange*>(self);
  exchange->_finished = true;
  // Let go of a waiting cut's self-reference later, never from inside this handler.
  if (exchange->_keepAlive) runAfter(0, [keep = std::move(exchange->_keepAlive)] {});
}

// The counters are updated before this runs, so the last outstanding write is the one that
// releases a pending cut.
void Exchange::onWrote(SoupServerMessage*, gpointer self) {
  auto* exchange = static_cast<Exchange*>(self);
  if (exchange->_cutPending) exchange->_cutWhenWritten();
}

int64_t Exchange::upgradeAccount(SoupServerMessage* message) {
  auto* account = static_cast<int64_t*>(g_object_get_data(G_OBJECT(message), kAccountKey));
  return account != nullptr ? *account : 0;
}

// A message without the key reads as 0, since the number is stored in the pointer itself.
int64_t Exchange::handshakeSeq(SoupServerMessage* message) {
  return static_cast<int64_t>(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(message), kSeqKey)));
}

Json Exchange::_info(const char* state) const {
  return Json{{"method", _request.method},
              {"path", _request.target()},
              {"rule", _rule ? _rule->id : 0},
              {"state", state}};
}

// The flag keeps pauses and resumes paired: a hold followed by a delay pauses the message once,
// and one _resume() undoes it.
void Exchange::_pause() {
  if (_paused || _finished) return;
  _paused = true;
  soup_server_message_pause(_message);
}

void Exchange::_resume() {
  if (!_paused || _finished) return;
  _paused = false;
  soup_server_message_unpause(_message);
}

void Exchange::start(std::optional<Rule> rule) {
  _rule = std::move(rule);
  if (!_rule) {
    _deliver(_answer());
    return;
  }
  // Pausing comes first, so that the server does not send an unfinished answer while the hold
  // waits for its release.
  if (_rule->hold) {
    _pause();
    auto self = shared_from_this();
    _holds.hold(_seq, _info("request"), [self] { self->_afterHold(); });
    return;
  }
  _afterHold();
}

void Exchange::_afterHold() {
  if (_finished) return;
  if (_rule->delayMs > 0) {
    _pause();
    auto self = shared_from_this();
    runAfter(_rule->delayMs, [self] { self->_afterDelay(); });
    return;
  }
  _afterDelay();
}

void Exchange::_afterDelay() {
  if (_finished) return;
  // Dropped before _answer(), so the route never runs and the request has no effect.
  if (_rule->drop) {
    _drop();
    return;
  }
  if (_rule->dropAnswer) {
    // Carried out, and the client never hears of it.
    _answer();
    _drop();
    return;
  }
  if (_rule->answerDelayMs > 0) {
    // The route runs before the wait, so its effects are in place at once; only the finished reply
    // waits, copied into the timer.
    Reply reply = _answer();
    _pause();
    auto self = shared_from_this();
    runAfter(_rule->answerDelayMs, [self, reply] { self->_deliver(reply); });
    return;
  }
  _deliver(_answer());
}

// A forced status replaces the route altogether: a rule with status 503 and no body gives an empty
// 503 and changes nothing. A rule with just a body still runs the route and keeps its status and
// headers.
Reply Exchange::_answer() {
  if (_rule && _rule->status) {
    Reply reply;
    reply.status = *_rule->status;
    reply.body = _rule->body.value_or("");
    reply.contentType = _rule->contentType.empty() ? "application/json" : _rule->contentType;
    return reply;
  }
  Reply reply = _route(_request);
  if (_rule && _rule->body) {
    reply.body = *_rule->body;
    if (!_rule->contentType.empty()) reply.contentType = _rule->contentType;
  }
  return reply;
}

void Exchange::_deliver(Reply reply) {
  if (_finished) return;
  if (_rule) {
    for (const auto& header : _rule->headers) reply.headers.push_back(header);
  }
  // An accepted handshake has no body to stream, so it goes to _write() even when the rule asks
  // for a stream.
  if (_rule && _rule->stream && !reply.acceptUpgrade) {
    _stream(reply, *_rule->stream);
    return;
  }
  _write(reply);
}

void Exchange::_setStatus(const Reply& reply) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(_message);
  if (_socket) {
    // The handshake may already have been accepted while this request waited; take that back.
    for (const char* name : {"Upgrade", "Connection", "Sec-WebSocket-Accept", "Sec-WebSocket-Protocol",
                             "Sec-WebSocket-Extensions"}) {
      soup_message_headers_remove(headers, name);
    }
  }
  // A null reason phrase lets libsoup use the standard one for the status.
  soup_server_message_set_status(_message, reply.status, nullptr);
  bool typed = false;
  for (const auto& [name, value] : reply.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) typed = true;
    // Appending keeps repeated headers, so a rule's header is added beside a reply header of the
    // same name and does not replace it.
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // A Content-Type given among the headers wins over the contentType field.
  if (!typed && !reply.contentType.empty()) {
    soup_message_headers_replace(headers, "Content-Type", reply.contentType.c_str());
  }
  // A refused handshake's final status is logged when the message finishes (DevServer).
  if (!_socket) _log.setStatus(_seq, reply.status);
}

void Exchange::_write(const Reply& reply) {
  if (_socket && reply.acceptUpgrade) {
    // The message owns this copy and frees it through the destroy function, so upgradeAccount()
    // can read it after the exchange is gone.
    auto* account = new int64_t(reply.upgradeAccount);
    g_object_set_data_full(G_OBJECT(_message), kAccountKey, account, [](gpointer data) {
      delete static_cast<int64_t*>(data);
    });
    // The WebSocket handler completes (or refuses) the handshake once the message runs on.
    _resume();
    return;
  }
  _setStatus(reply);
  SoupMessageBody* body = soup_server_message_get_response_body(_message);
  soup_message_body_truncate(body);
  soup_message_body_append(body, SOUP_MEMORY_COPY, reply.body.data(), reply.body.size());
  soup_message_body_complete(body);
  _resume();
}

void Exchange::_stream(const Reply& reply, const StreamPlan& plan) {
  // Explicit chunks win over splitting the reply's body. The list is shared because the timers
  // outlive this call.
  auto chunks = std::make_shared<std::vector<std::string>>(plan.chunks.empty() ? splitBody(reply.body, plan.parts)
                                                                                : plan.chunks);
  _setStatus(reply);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(_message);
  if (plan.dropEnd) {
    // Promise one byte more than will ever come: a reader then sees a failure, where a chunked
    // body cut at a chunk boundary may pass for a complete one.
    goffset total = 0;
    for (const std::string& chunk : *chunks) total += static_cast<goffset>(chunk.size());
    // With 10 bytes of chunks and a repeat of 2 the promised length is 10 * 2 + 1 = 21, while 20
    // bytes are sent.
    total = total * plan.repeat + 1;
    soup_message_headers_set_content_length(headers, total);
  } else {
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  }
  _headersHandler = g_signal_connect(_message, "wrote-headers", G_CALLBACK(+[](SoupServerMessage* m, gpointer self) {
                                       static_cast<Exchange*>(self)->_headersWritten = true;
                                       onWrote(m, self);
                                     }),
                                     this);
  // Both handlers are connected before the first chunk is queued, so no write goes uncounted.
  _chunkHandler = g_signal_connect(_message, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer self) {
                                     ++static_cast<Exchange*>(self)->_chunksWritten;
                                     onWrote(m, self);
                                   }),
                                   this);
  // Pausing first makes the headers go out on their own when the message resumes.
  _pause();
  _resume();
  _nextChunk(chunks, 0, plan);
}

// The index runs on through all repeats: 4 chunks repeated twice end at index 8, and index 5 sends
// chunk 1 again. An empty list ends at once. Each timer starts the next one, so the chunks stay in
// order with pauseMs before each.
void Exchange::_nextChunk(std::shared_ptr<std::vector<std::string>> chunks, size_t index, const StreamPlan& plan) {
  if (_finished) return;
  auto self = shared_from_this();
  if (index == chunks->size() * static_cast<size_t>(plan.repeat)) {
    bool cut = plan.dropEnd;
    if (plan.holdEnd) {
      _holds.hold(_seq, _info("body"), [self, cut] { self->_endStream(cut); });
    } else {
      _endStream(cut);
    }
    return;
  }
  runAfter(plan.pauseMs, [self, chunks, index, plan] {
    if (self->_finished) return;
    const std::string& chunk = (*chunks)[index % chunks->size()];
    SoupMessageBody* body = soup_server_message_get_response_body(self->_message);
    if (plan.repeat > 1 && !chunk.empty()) {
      // Repeated chunks are appended by reference: the bytes keep the chunk list alive.
      GBytes* bytes = g_bytes_new_with_free_func(
          chunk.data(), chunk.size(),
          [](gpointer keep) { delete static_cast<std::shared_ptr<std::vector<std::string>>*>(keep); },
          new std::shared_ptr<std::vector<std::string>>(chunks));
      soup_message_body_append_bytes(body, bytes);
      // The body holds its own reference to the bytes; the chunk list's extra owner is released
      // when the last one goes.
      g_bytes_unref(bytes);
    } else {
      soup_message_body_append(body, SOUP_MEMORY_COPY, chunk.data(), chunk.size());
    }
    // Counted before the writer runs on, so _cutWhenWritten() can tell that this chunk is still
    // owed.
    ++self->_chunksAppended;
    // The writer stops when it runs out of chunks and must be woken after each append. _resume()
    // would do nothing here, as _paused was already cleared when the stream began.
    soup_server_message_unpause(self->_message);
    self->_nextChunk(chunks, index + 1, plan);
  });
}

void Exchange::_endStream(bool cut) {
  if (_finished) return;
  if (cut) {
    // No further timer or hold will own the exchange, so it owns itself until the cut. The direct
    // call covers the case where everything has already been written and no more signals will
    // come.
    _cutPending = true;
    _keepAlive = shared_from_this();
    _cutWhenWritten();
    return;
  }
  // Completing the body lets the writer, once woken, send the end marker of the chunked encoding.
  soup_message_body_complete(soup_server_message_get_response_body(_message));
  soup_server_message_unpause(_message);
}

void Exchange::_cutWhenWritten() {
  // With 3 chunks appended and 2 written this returns, and the next wrote-chunk signal tries
  // again.
  if (_finished || !_headersWritten || _chunksWritten < _chunksAppended) return;
  // Cleared first, so a later signal cannot schedule a second cut.
  _cutPending = false;
  // Not from inside the writer's own signal: cut on the next turn of the loop.
  runAfter(0, [self = std::move(_keepAlive)] {
    if (self && !self->_finished) self->_cut();
  });
}

void Exchange::_drop() {
  if (_finished) return;
  // Status 0 in the log stands for a request that got no answer; a handshake has its own log entry
  // for this.
  if (_socket) {
    _log.setHandshakeOutcome(_seq, 0, false, 0);
  } else {
    _log.setStatus(_seq, 0);
  }
  _cut();
}

void Exchange::_cut() {
  if (!_socket) _log.setEnded(_seq, false);
  // Taking the connection away from the server ends the request without any (further) answer.
  GIOStream* stream = soup_server_message_steal_connection(_message);
  // Setting _finished turns any step still waiting into a no-op.
  _paused = false;
  _finished = true;
  if (stream != nullptr) {
    // The stolen stream belongs to the caller, so it is closed and released here.
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
  }
}

}  // namespace plimo::dev
