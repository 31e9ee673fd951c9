#pragma once

// The room media test server (tools/room_media_double) for one test: started on 127.0.0.1 and a
// free port, ended with the object (or with the test process, through its standard input). Its
// control routes are called synchronously on a private context.

#include <libsoup/soup.h>

#include <string>

#include <nlohmann/json.hpp>

namespace plimo::testing {

class RoomMediaDouble {
 public:
  // The server binary; empty when the build did not make it (no Go).
  static std::string binary();

  RoomMediaDouble();
  ~RoomMediaDouble();
  RoomMediaDouble(const RoomMediaDouble&) = delete;
  RoomMediaDouble& operator=(const RoomMediaDouble&) = delete;

  // Ends the server at once: every connection to it breaks.
  void stop();

  // "http://127.0.0.1:<port>"
  const std::string& origin() const { return _origin; }
  // The address a join answer gives the client: "ws://127.0.0.1:<port>".
  std::string url() const { return "ws" + _origin.substr(4); }

  // POST /control/<route>?<query>, or GET for `get`; the answer parsed as JSON. Throws on an
  // answer other than 200.
  nlohmann::json control(const std::string& routeAndQuery, const std::string& body = "", bool get = false);
  nlohmann::json participants() { return control("participants", "", true); }
  // The participant's entry in participants(); null when the server does not hold it.
  nlohmann::json participant(const std::string& identity);

 private:
  GSubprocess* _process = nullptr;
  GMainContext* _context = nullptr;
  SoupSession* _session = nullptr;
  std::string _origin;
};

// An unsigned join token of the shape the service double makes: "sub" the identity, "video.room"
// the room.
std::string roomMediaToken(const std::string& identity, const std::string& room);

}  // namespace plimo::testing
