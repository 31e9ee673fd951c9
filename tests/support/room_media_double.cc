/*
 * Starts the server program through startListening(), keeps the origin it announces and sends it
 * blocking HTTP requests from a session made on a private main context. That context is the
 * thread's default only while the session is created, used or released, so the caller's own
 * default is back after each call. participant() goes through participants() and control(), and
 * throws when they do.
 */
#include "tests/support/room_media_double.h"

#include <stdexcept>
#include <vector>

#include "tests/support/listening_process.h"

namespace plimo::testing {
namespace {

// Makes a context the thread's default for one scope. Pushes and pops must pair up, which the
// destructor ensures even when control() throws.
class Pushed {
 public:
  explicit Pushed(GMainContext* context) : _context(context) { g_main_context_push_thread_default(context); }
  ~Pushed() { g_main_context_pop_thread_default(_context); }

 private:
  GMainContext* _context;
};

// Base64 in the URL alphabet, without padding: the bytes fb ff encode as "+/8=" and come out as
// "-_8".
std::string base64url(const std::string& text) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out = encoded;
  g_free(encoded);
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

}  // namespace

std::string RoomMediaDouble::binary() {
#ifdef PLIMO_ROOM_MEDIA_DOUBLE
  const std::string path = PLIMO_ROOM_MEDIA_DOUBLE;
  // A built-in path that is missing or not executable counts as no server.
  if (!path.empty() && g_file_test(path.c_str(), G_FILE_TEST_IS_EXECUTABLE)) return path;
#endif
  return "";
}

RoomMediaDouble::RoomMediaDouble() {
  const std::string program = binary();
  if (program.empty()) throw std::runtime_error("the room media test server was not built");
  std::vector<std::string> args{program, "--port", "0", "--exit-with-stdin"};
  const char* verbose = g_getenv("PLIMO_ROOM_MEDIA_VERBOSE");
  if (verbose != nullptr && *verbose != '\0') args.push_back("--verbose");
  ListeningProcess started = startListening(args);
  _process = started.process;
  _origin = started.origin;
  _context = g_main_context_new();
  Pushed pushed(_context);
  _session = soup_session_new_with_options("timeout", 10, nullptr);
}

RoomMediaDouble::~RoomMediaDouble() {
  if (_session != nullptr) {
    Pushed pushed(_context);
    g_object_unref(_session);
    // Releasing the session can leave callbacks queued on its context; they run here, while the
    // context and the server still exist.
    while (g_main_context_iteration(_context, FALSE)) {
    }
  }
  if (_context != nullptr) g_main_context_unref(_context);
  endProcess(_process);
}

// endProcess() clears the pointer, so the destructor's own call then does nothing.
void RoomMediaDouble::stop() { endProcess(_process); }

nlohmann::json RoomMediaDouble::control(const std::string& routeAndQuery, const std::string& body, bool get) {
  Pushed pushed(_context);
  const std::string url = _origin + "/control/" + routeAndQuery;
  SoupMessage* message = soup_message_new(get ? "GET" : "POST", url.c_str());
  if (message == nullptr) throw std::runtime_error("bad control route " + routeAndQuery);
  if (!get) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    soup_message_set_request_body_from_bytes(message, "application/octet-stream", bytes);
    g_bytes_unref(bytes);
  }
  GError* error = nullptr;
  GBytes* answer = soup_session_send_and_read(_session, message, nullptr, &error);
  // Read before the message is released. A null answer means the exchange itself failed; an HTTP
  // error status still comes with a body, which goes into the exception's text below.
  const unsigned status = soup_message_get_status(message);
  g_object_unref(message);
  if (answer == nullptr) {
    std::string why = error->message;
    g_error_free(error);
    throw std::runtime_error("control " + routeAndQuery + " failed: " + why);
  }
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(answer, &size));
  std::string text(data != nullptr ? data : "", size);
  g_bytes_unref(answer);
  if (status != 200) throw std::runtime_error("control " + routeAndQuery + ": " + std::to_string(status) + " " + text);
  return nlohmann::json::parse(text);
}

nlohmann::json RoomMediaDouble::participant(const std::string& identity) {
  for (const nlohmann::json& entry : participants()) {
    if (entry.value("identity", "") == identity) return entry;
  }
  return nullptr;
}

std::string roomMediaToken(const std::string& identity, const std::string& room) {
  const nlohmann::json claims{{"sub", identity}, {"video", {{"room", room}}}};
  // The final dot is followed by nothing: a token with the algorithm "none" has an empty signature
  // part.
  return base64url(R"({"alg":"none","typ":"JWT"})") + "." + base64url(claims.dump()) + ".";
}

}  // namespace plimo::testing
