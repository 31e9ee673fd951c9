#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/dev_service/control.h"
#include "tools/dev_service/http_types.h"

namespace plimo::dev {

class HoldQueue;
class RequestLog;

// One request on its way to an answer: applies a control rule's steps (hold, delay, drop, a
// forced answer, a streamed body) around the route's own answer. It keeps itself alive through
// the timers and holds it schedules, and does nothing more once the message is finished (a
// client that went away must not make the service touch a dead message).
class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  using Route = std::function<Reply(Request&)>;

  Exchange(SoupServerMessage* message, Request request, int64_t seq, bool socket, RequestLog& log,
           HoldQueue& holds, Route route);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  void start(std::optional<Rule> rule);

  // The account of an accepted socket handshake, read by the WebSocket callback.
  static int64_t upgradeAccount(SoupServerMessage* message);
  static int64_t handshakeSeq(SoupServerMessage* message);

 private:
  void _afterHold();
  void _afterDelay();
  Reply _answer();
  void _deliver(Reply reply);
  void _write(const Reply& reply);
  void _stream(const Reply& reply, const StreamPlan& plan);
  void _nextChunk(std::shared_ptr<std::vector<std::string>> chunks, size_t index, const StreamPlan& plan);
  void _endStream(bool cut);
  void _drop();
  void _cut();
  void _pause();
  void _resume();
  void _setStatus(const Reply& reply);
  Json _info(const char* state) const;

  static void onFinished(SoupServerMessage* message, gpointer self);
  static void onWrote(SoupServerMessage* message, gpointer self);
  void _cutWhenWritten();

  SoupServerMessage* _message;
  Request _request;
  int64_t _seq;
  bool _socket;
  RequestLog& _log;
  HoldQueue& _holds;
  Route _route;
  std::optional<Rule> _rule;
  gulong _finishedHandler = 0;
  // While streaming: what the connection has actually written, so a cut comes after it.
  gulong _headersHandler = 0;
  gulong _chunkHandler = 0;
  bool _headersWritten = false;
  size_t _chunksAppended = 0;
  size_t _chunksWritten = 0;
  bool _cutPending = false;
  // Set while a cut waits for the writer: nothing else may own the exchange at that point.
  std::shared_ptr<Exchange> _keepAlive;
  bool _paused = false;
  bool _finished = false;
};

// Runs `work` once after `ms` milliseconds on the main loop.
void runAfter(int ms, std::function<void()> work);

}  // namespace plimo::dev
