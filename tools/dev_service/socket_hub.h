#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/dev_service/http_types.h"

namespace plimo::dev {

class RequestLog;
struct Settings;

// The open live sockets of this origin. Answers the text "ping" with "pong" (unless pings are
// silenced), logs what clients send, and pushes frames to the sockets of an account.
class SocketHub {
 public:
  SocketHub(RequestLog& log, const Settings& settings);
  ~SocketHub();
  SocketHub(const SocketHub&) = delete;
  SocketHub& operator=(const SocketHub&) = delete;

  // Takes a reference on a connection whose handshake just completed; returns its socket id.
  int64_t adopt(SoupWebsocketConnection* connection, int64_t account, std::string protocol);

  // The selectors below take an account (none: every socket) and return how many sockets acted.
  int sendText(std::optional<int64_t> account, const std::string& text);
  int sendBinary(std::optional<int64_t> account, const std::string& data);
  int sendToSocket(int64_t socket, const std::string& text);
  // A proper close handshake with this code and reason.
  int close(std::optional<int64_t> account, unsigned short code, const std::string& reason);
  // Cuts the TCP connection without a close frame, as a dead network would.
  int drop(std::optional<int64_t> account);
  // A text message that keeps growing: a first frame and continuation frames of `frameBytes` each,
  // written straight to the connection until `totalBytes` went out (a final frame then ends the
  // message) or the connection fails under it.
  int sendUnending(std::optional<int64_t> account, size_t frameBytes, uint64_t totalBytes);

  Json list() const;
  // Every unending message so far: the socket, the payload bytes written and how it ended (null while
  // it goes out, "complete", or "cut" when the connection failed first).
  Json unendingRuns() const { return _unendingRuns; }

  // Sees every text frame a client sends ("ping" aside) and every socket that goes away.
  void observe(std::function<void(int64_t socket, const std::string& text)> onText,
               std::function<void(int64_t socket)> onGone) {
    _observeText = std::move(onText);
    _observeGone = std::move(onGone);
  }
  // Sees every text frame a client sends ("ping" aside) with the account it came from; any number of
  // these may listen.
  void observeSenders(std::function<void(int64_t account, const std::string& text)> onText) {
    _observeSenders.push_back(std::move(onText));
  }
  // The same with the socket each frame came on, for a service that answers one device of an account.
  void observeSenderSockets(std::function<void(int64_t account, int64_t socket, const std::string& text)> onText) {
    _observeSenderSockets.push_back(std::move(onText));
  }
  // The open sockets of an account.
  std::vector<int64_t> socketsOf(int64_t account) const;

 private:
  struct Link {
    SocketHub* hub = nullptr;
    int64_t id = 0;
    int64_t account = 0;
    std::string protocol;
    SoupWebsocketConnection* connection = nullptr;
    gulong messageHandler = 0;
    gulong closedHandler = 0;
    };
  struct Unending;

  static void onMessage(SoupWebsocketConnection* connection, gint type, GBytes* message, gpointer data);
  static void onClosed(SoupWebsocketConnection* connection, gpointer data);
  static void writeNext(std::unique_ptr<Unending> run);
  static void onWritten(GObject* source, GAsyncResult* result, gpointer data);
  void _forget(int64_t id);
  static bool _open(const Link& link);
  std::vector<SoupWebsocketConnection*> _select(std::optional<int64_t> account) const;
  int _each(std::optional<int64_t> account, const std::function<void(SoupWebsocketConnection*)>& act);

  RequestLog& _log;
  const Settings& _settings;
  int64_t _nextId = 1;
  std::map<int64_t, std::unique_ptr<Link>> _links;
  Json _unendingRuns = Json::array();
  std::function<void(int64_t, const std::string&)> _observeText;
  std::function<void(int64_t)> _observeGone;
  std::vector<std::function<void(int64_t, const std::string&)>> _observeSenders;
  std::vector<std::function<void(int64_t, int64_t, const std::string&)>> _observeSenderSockets;
};

}  // namespace plimo::dev
