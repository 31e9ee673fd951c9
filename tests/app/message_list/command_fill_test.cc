/*
 * Checks how a picked command is merged into the text already in the composer, and where the caret
 * lands. Leading blanks are dropped, then a complete leading command with the blanks after it, and
 * what is left follows the picked one.
 */
#include "app/message_list/command_fill.h"

#include <gtest/gtest.h>

namespace plimo::message_list {
namespace {

// A picked command goes first; a command the text began with goes, anything else stays after it.
TEST(CommandFillTest, ThePickedCommandReplacesALeadingCommandAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const std::string longName(64, 'a');
  // A leading command is replaced when its name has at most 64 characters, may carry an @bot, and
  // ends at white space or the end of the text. Otherwise it is kept as ordinary words.
  const Case cases[] = {
      {"empty composer", "", "/help "},
      {"plain text kept", "đi Đà Lạt", "/help đi Đà Lạt"},
      {"leading blanks dropped", "  \t đi", "/help đi"},
      {"a command alone", "/plan", "/help "},
      {"a command and its words", "/plan đi Huế", "/help đi Huế"},
      {"a command addressed to a bot", "  /plan@guide_bot   mai", "/help mai"},
      {"a slash inside a word stays", "/plan/x", "/help /plan/x"},
      {"a name that runs into other letters stays", "/planĐà", "/help /planĐà"},
      {"a bare slash", "/ mai", "/help mai"},
      {"a name of 64 characters", "/" + longName + " x", "/help x"},
      {"a name of 65 characters stays", "/" + longName + "b x", "/help /" + longName + "b x"},
      {"a line break ends the command", "/plan\nmai", "/help mai"},
  };
  for (const Case& c : cases) {
    const CommandFill filled = fillCommand(c.text, "/help ");
    EXPECT_EQ(filled.text, c.want) << c.name;
  }
}

TEST(CommandFillTest, TheCaretEndsTheTextInUtf16Units) {
  EXPECT_EQ(fillCommand("", "/help ").caret, 6u);
  // 3 + 2 + 1 + 2 = 8 units, where the same text takes 12 bytes in UTF-8; a caret counted in bytes
  // would land past the end.
  EXPECT_EQ(fillCommand("Đà 😀", "/a ").caret, 3u + 2u + 1u + 2u) << "the emoji is two units";
}

}  // namespace
}  // namespace plimo::message_list
