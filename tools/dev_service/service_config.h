#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plimo::dev {

// How one service process was started (command-line flags; see README.md).
struct ServiceConfig {
  unsigned port = 0;
  std::string originName = "home";
  bool demo = false;
  std::string demoToken;
  // The demo world with two pins in the echo bot's chat (and the two bot messages they pin). Off
  // for the scenarios that read that chat's rows and find its greeting by its text.
  bool demoPins = false;
  // Shared by origins that accept each other's tickets; "" makes a random one for this process.
  std::string ticketSecret;
  std::string epoch;
  bool exitWithStdin = false;
  bool verbose = false;
};

// Parses the arguments after the program name; on a bad argument returns none and sets `error`.
std::optional<ServiceConfig> parseArguments(const std::vector<std::string>& args, std::string& error);

// Behaviour that tests change while the service runs (POST /_control/settings).
struct Settings {
  std::string version = "1.0.0-dev";
  int64_t ticketTtlMs = 600000;
  bool silentPings = false;
  bool helloFrames = true;
  // The media server a room join answer sends clients to: a test points it at its room media
  // test server.
  std::string roomMediaUrl = "ws://127.0.0.1:7880";
  // Chats (by the id their members see) that this origin no longer holds, with the origin that
  // does: every request on such a chat's path answers 421 naming it.
  std::map<int64_t, std::string> movedChats;
  // A real relay for the calls: its addresses, and the secret it checks time-limited credentials
  // with ("expiry:account" as the user name, the base64 HMAC-SHA1 of it as the password). Empty:
  // made-up credentials for 127.0.0.1:3478.
  std::vector<std::string> turnUrls;
  std::string turnSecret;
  // The desktop build GET /api/v1/desktop/linux announces. With a package file set, the double
  // serves that file at /downloads/<file>, where the manifest points.
  struct DesktopBuild {
    std::string version = "0.0.86+25";
    std::string file = "plimochat_0.0.86_amd64.deb";
    std::string sha256;
    std::string package;
  } desktopBuild;
};

}  // namespace plimo::dev
