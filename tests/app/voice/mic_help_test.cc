// The microphone help of this platform: a title and a sentence, no settings button.

#include "app/voice/mic_help.h"

#include "app/localisation/localisation.h"

#include <gtest/gtest.h>

namespace plimo::voice {
namespace {

// Checks the help shown when no microphone is found, once in the language the test starts with and
// once in English, so the texts must follow the language current at the call.
TEST(MicHelpTest, LinuxHelpIsATitleAndASentenceWithoutASettingsButton) {
  const MicHelp help = micHelp();
  EXPECT_EQ(help.title, std::string(tr("Không thấy micro")));
  EXPECT_EQ(help.text, std::string(tr("Cắm micro hoặc bật micro trong cài đặt của máy rồi thử lại.")));
  EXPECT_EQ(help.actionLabel, std::nullopt);
  EXPECT_EQ(help.link, std::nullopt);
  EXPECT_EQ(help.target, MicSettingsTarget::none);
  EXPECT_FALSE(help.inBrowser);

  // Copied into its own string so it outlasts the switch, and set back ahead of the expectations.
  const std::string before(currentLanguage());
  setCurrentLanguage("en");
  const MicHelp english = micHelp();
  setCurrentLanguage(before);
  EXPECT_EQ(english.title, "No microphone found");
  EXPECT_TRUE(english.text.starts_with("Plug in a microphone or turn it on")) << english.text;
}

}  // namespace
}  // namespace plimo::voice
