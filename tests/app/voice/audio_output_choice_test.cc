// Which audio outputs a new player tries: PipeWire's own first only where its server's socket is
// there, found as the PipeWire client finds it.

#include "app/voice/audio_output_choice.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

namespace plimo::voice {
namespace {

// A listening socket at `path`, closed with the object.
struct Listening {
  explicit Listening(const std::filesystem::path& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // The chain stops at the first failure, so bind never sees a bad descriptor. The result is
    // kept in ok because a constructor has no return value for the test to check.
    ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
  }
  // Closing the descriptor does not delete the socket's name from the folder.
  ~Listening() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  bool ok = false;
};

TEST(AudioOutputChoiceTest, PipewireComesFirstOnlyWhereItsServersSocketIsThere) {
  plimo::testing::TempHome home;
  const std::filesystem::path runtime = home.root() / "run", own = home.root() / "own";
  std::filesystem::create_directories(runtime);
  std::filesystem::create_directories(own);
  Listening server(runtime / "pipewire-0");
  Listening named(own / "studio");
  // A socket that could not be set up would otherwise look like a wrong answer from pipewireRuns.
  ASSERT_TRUE(server.ok && named.ok);
  // This file has the default socket's name but is not a socket. With it, the case that names both
  // folders must answer false although a real socket waits in the user's folder, so there is no
  // falling back from one to the other.
  std::ofstream(own / "pipewire-0") << "not a socket";

  struct Case {
    const char* what;
    PipewirePlace place;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"the default socket in the user's runtime folder", {std::nullopt, std::nullopt, runtime.string()}, true},
      {"PipeWire's own runtime folder wins over the user's", {std::nullopt, own.string(), runtime.string()}, false},
      {"a socket name of its own", {"studio", own.string(), std::nullopt}, true},
      {"a socket given by its path", {(own / "studio").string(), std::nullopt, std::nullopt}, true},
      {"a plain file is no server", {std::nullopt, std::nullopt, own.string()}, false},
      {"nothing there", {std::nullopt, std::nullopt, (home.root() / "none").string()}, false},
      {"no folder known", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pipewireRuns(c.place), c.runs) << c.what;
  }
  // The flag only puts pipewire in front; the rest of the list and its order stay the same.
  EXPECT_EQ(audioOutputs(true), "pipewire,pulse,alsa,null");
  EXPECT_EQ(audioOutputs(false), "pulse,alsa,null");
}

}  // namespace
}  // namespace plimo::voice
