// A player of the media playback module on a machine where no PipeWire server runs: listing its
// output devices writes nothing of PipeWire to stderr, and it plays through PulseAudio or ALSA. A
// process of its own: the PipeWire client reads its settings once per process.

#include "app/voice/mpv_module.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/context_scope.h"
#include "tests/support/temp_home.h"

namespace plimo::voice {
namespace {

// What the process writes to stderr while `run` runs.
template <class F>
std::string stderrOf(const std::filesystem::path& file, F run) {
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int into = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(into, 2);
  ::close(into);
  run();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(QuietOutputsTest, WithoutAPipewireServerListingDevicesWritesNothingOfPipewire) {
  plimo::testing::ContextScope scope;
  plimo::testing::TempHome home;
  const std::filesystem::path runtime = home.root() / "run";
  std::filesystem::create_directories(runtime);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::unsetenv("PIPEWIRE_RUNTIME_DIR");
  ::unsetenv("PIPEWIRE_REMOTE");
  ::unsetenv("PIPEWIRE_DEBUG");
  std::string outputs;
  const std::string written = stderrOf(home.root() / "stderr.txt", [&] {
    // Each player lists the devices as it starts, and again when asked: the device lists' own
    // player with no sound output first, as the application makes it, then playing ones.
    for (const MpvOptions& options : {MpvOptions{{"ao", "null"}}, MpvOptions{}, MpvOptions{}}) {
      std::unique_ptr<MpvPlayer> player = mpvModuleFactory()(options);
      EXPECT_FALSE(player->outputDevices().empty());
      outputs = player->getProperty("ao").value_or("");
    }
  });
  EXPECT_EQ(written.find("pw."), std::string::npos) << written;
  EXPECT_EQ(outputs, "pulse,alsa,null");
}

}  // namespace
}  // namespace plimo::voice
