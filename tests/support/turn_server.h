#pragma once

// A private TURN server (Debian's coturn) for one test, on 127.0.0.1 and a free port, with one
// static user and no TLS. Peers given only this server and the "relay" transport policy reach each
// other through it alone. The server is killed with the object (or with the test process).

#include <string>

#include <nlohmann/json.hpp>

namespace plimo::testing {

class TurnServer {
 public:
  TurnServer();
  ~TurnServer();
  TurnServer(const TurnServer&) = delete;
  TurnServer& operator=(const TurnServer&) = delete;

  // Kills the server: every allocation through it is lost.
  void stop();
  // Starts it again on the same port with the same user. Returns once it accepts connections.
  void start();
  bool running() const { return _pid > 0; }

  int port() const { return _port; }
  const std::string& user() const { return _user; }
  const std::string& password() const { return _password; }
  // "turn:127.0.0.1:<port>?transport=udp".
  std::string url() const;
  // One ICE server map as a relay ticket lists it: {"urls": [url], "username", "credential"}.
  nlohmann::ordered_json iceServer() const;
  // What the server wrote (its log), for a failing test's message.
  std::string log() const;

 private:
  std::string _folder;
  int _port = 0;
  int _pid = -1;
  std::string _user = "plimo";
  std::string _password = "relay-secret";
};

}  // namespace plimo::testing
