#pragma once

#include <libsoup/soup.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/dev_service.h"

namespace plimo::testing {

// A private main context made thread-default for one test, with an HTTP session and WebSocket
// clients on it: the client side of the service double's tests.
class LoopClient {
 public:
  LoopClient();
  ~LoopClient();
  LoopClient(const LoopClient&) = delete;
  LoopClient& operator=(const LoopClient&) = delete;

  GMainContext* context() const { return _context; }
  SoupSession* session() const { return _session; }

  // Iterates the context until `done` holds; false when `limitMs` of real time passed first (a
  // guard against hangs, never a measurement).
  bool spinUntil(const std::function<bool()>& done, int limitMs = 5000);
  // Iterates for a short real time, to show that something does not happen.
  void spinFor(int ms);

  // An HTTP request answered on this loop.
  struct Pending {
    bool done = false;
    unsigned status = 0;
    std::string body;
    std::string error;
    HeaderList headers;
  };
  std::shared_ptr<Pending> start(const std::string& method, const std::string& url,
                                 const HeaderList& headers = {}, const std::string& body = "",
                                 GCancellable* cancellable = nullptr);

 private:
  GMainContext* _context;
  SoupSession* _session;
};

// A WebSocket handshake under way, then the connection's received frames. Listening starts in
// the completion callback itself so that no frame can slip by before the test looks.
struct SocketAttempt {
  bool done = false;
  SoupMessage* message = nullptr;
  SoupWebsocketConnection* connection = nullptr;
  std::deque<std::string> texts;
  bool closed = false;
  ~SocketAttempt();
};

// One WebSocket client connection.
class TestSocket {
 public:
  static std::shared_ptr<SocketAttempt> begin(LoopClient& loop, const std::string& url,
                                              const std::vector<std::string>& protocols = {},
                                              const HeaderList& headers = {});
  // Waits for the attempt; on failure `failedStatus` holds the HTTP status of the refused
  // handshake (0 when no answer came).
  static std::unique_ptr<TestSocket> finish(LoopClient& loop, const std::shared_ptr<SocketAttempt>& attempt,
                                            unsigned* failedStatus = nullptr);
  static std::unique_ptr<TestSocket> connect(LoopClient& loop, const std::string& url,
                                             const std::vector<std::string>& protocols = {},
                                             const HeaderList& headers = {}, unsigned* failedStatus = nullptr) {
    return finish(loop, begin(loop, url, protocols, headers), failedStatus);
  }
  ~TestSocket();

  // The next text frame, or none when none came within the guard time.
  std::optional<std::string> next(int limitMs = 5000);
  // Every text frame received so far that was not yet taken by next().
  const std::deque<std::string>& pending() const { return _state->texts; }
  void send(const std::string& text);
  bool waitClosed(int limitMs = 5000);
  bool closed() const { return _state->closed; }
  unsigned short closeCode() const;
  std::string protocol() const;

 private:
  TestSocket(LoopClient& loop, std::shared_ptr<SocketAttempt> state) : _loop(loop), _state(std::move(state)) {}

  LoopClient& _loop;
  std::shared_ptr<SocketAttempt> _state;
};

// A received text frame as JSON; null when none came, a discarded value when it is not JSON.
inline nlohmann::json parsedFrame(const std::optional<std::string>& text) {
  return text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
}

}  // namespace plimo::testing
