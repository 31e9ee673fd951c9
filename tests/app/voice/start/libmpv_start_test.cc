// libmpv stays out of the process until the first audio engine is made: the start path never pays
// for it. A process of its own, since any earlier engine would have loaded it already.

#include "app/voice/mpv_audio.h"
#include "app/voice/mpv_module.h"
#include "tests/support/context_scope.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace plimo::voice {
namespace {

bool mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(library) != std::string::npos) return true;
  }
  return false;
}

TEST(LibmpvStartTest, LibmpvIsMappedOnlyOnceTheFirstEngineIsMade) {
  plimo::testing::ContextScope scope;
  EXPECT_FALSE(mapped("libmpv.so"));
  EXPECT_FALSE(mpvModuleLoaded());
  MpvAudio::Options options;
  options.playerOptions = {{"ao", "null"}};
  MpvAudio audio(std::move(options));
  EXPECT_TRUE(mpvModuleLoaded());
  EXPECT_TRUE(mapped("libmpv.so"));
}

}  // namespace
}  // namespace plimo::voice
