/*
 * Follows a suggestion row from the typed text to its effect on the composer. The text and a
 * source of commands or members give the rows, an index picks one of them, and the picked row
 * either completes the text or is sent. The two sources built here are the shared data, and the
 * order of their entries matters because several tests pick a row by its position.
 */
#include "app/composer/composer_suggestions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plimo::composer {
namespace {

SuggestionSource botChat() {
  return SuggestionSource{.commands = {{"start", "Bắt đầu"}, {"help", "Trợ giúp"}, {"stats", "Số liệu"}}};
}

SuggestionSource group() {
  // The entries make user name and name disagree: "ab" finds abby by user name, zed through the
  // name "Abraham Lê" and ABC_bot regardless of case, but not helper. The last value marks a bot,
  // which shows as "· bot" in the row's detail.
  return SuggestionSource{.isGroup = true,
                          .members = {{"abby", "Zoe", false},
                                      {"zed", "Abraham Lê", false},
                                      {"helper", "Trợ lý", true},
                                      {"ABC_bot", "Máy", true}}};
}

// Reduces rows to their labels, so one comparison covers which rows came back and in what order.
std::vector<std::string> labels(const std::vector<Hint>& hints) {
  std::vector<std::string> out;
  for (const Hint& hint : hints) out.push_back(hint.label);
  return out;
}

struct SuggestionCase {
  const char* what;
  bool inGroup;
  std::string text;
  std::vector<std::string> expected;
};

TEST(ComposerSuggestionsTest, TheTextListsTheRightRowsInTheListsOrder) {
  const std::vector<SuggestionCase> cases = {
      {"a lone slash lists every command", false, "/", {"/start", "/help", "/stats"}},
      {"upper case matches the lower-case commands", false, "/ST", {"/start", "/stats"}},
      {"a space ends listing", false, "/st ", {}},
      {"a line break ends listing", false, "/st\nx", {}},
      {"no command matches", false, "/zz", {}},
      {"plain text lists nothing", false, "hello", {}},
      {"mentions only in groups", false, "@ab", {}},
      {"by user name or name prefix, any case", true, "hi @Ab", {"@abby", "@zed", "@ABC_bot"}},
      {"a bare at sign lists every member", true, "@", {"@abby", "@zed", "@helper", "@ABC_bot"}},
      {"the last word counts after a line break", true, "x\n@he", {"@helper"}},
      {"a text ending in a space lists none", true, "@ab ", {}},
      {"a second at sign lists none", true, "@a@b", {}},
      {"the at sign must begin the word", true, "mail@ab", {}},
      {"a slash token never yields mentions", true, "/@ab", {}},
      {"a name matches by its first letters only", true, "@lê", {}},
  };
  for (const SuggestionCase& c : cases) {
    // The same text can give different rows by chat kind: "@ab" lists nothing in the bot chat, yet
    // "hi @Ab" lists three members in the group.
    SuggestionSource source = c.inGroup ? group() : botChat();
    EXPECT_EQ(labels(suggestionsFor(c.text, source)), c.expected) << c.what;
  }
}

TEST(ComposerSuggestionsTest, RowsCarryTheirDetailAndWhatTheyDo) {
  const auto commands = suggestionsFor("/he", botChat());
  // An assertion rather than an expectation, since the lines below index the first row.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].detail, "Trợ giúp");
  EXPECT_TRUE(commands[0].runs());

  const auto mentions = suggestionsFor("@he", group());
  ASSERT_EQ(mentions.size(), 1u);
  EXPECT_EQ(mentions[0].detail, "Trợ lý · bot");
  EXPECT_FALSE(mentions[0].runs());
}

TEST(ComposerSuggestionsTest, TheHighlightWrapsBothWaysAndIsClampedToTheRows) {
  struct Case {
    std::size_t pick;
    int step;
    std::size_t count;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {0, -1, 3, 2},  // up on the first row goes to the last
      {2, +1, 3, 0},  // down on the last goes to the first
      {0, +1, 3, 1},
      {7, -1, 3, 1},  // a stale index is clamped before it moves
      {7, +1, 3, 0},
      {0, -1, 1, 0},
      {4, +1, 0, 4},  // no rows: nothing happens
  };
  for (const Case& c : cases) {
    // The index is clamped before the step: pick 7 of 3 rows becomes 2, so a step up gives 1 and a
    // step down wraps to 0.
    EXPECT_EQ(movePick(c.pick, c.step, c.count), c.expected) << c.pick << " " << c.step << " " << c.count;
  }
  EXPECT_EQ(clampedPick(9, 3), 2u);
  // With no rows clampedPick gives 0, whereas movePick hands back the index it was given, as the
  // row {4, +1, 0, 4} shows.
  EXPECT_EQ(clampedPick(9, 0), 0u);
}

TEST(ComposerSuggestionsTest, CompletingFillsTheComposerWithTheCaretAtTheEnd) {
  // "/sta" matches start and then stats, so row 1 is "/stats".
  const auto command = suggestionsFor("/sta", botChat()).at(1);
  EXPECT_EQ(completeHint("/sta", command), (ComposerValue{"/stats ", 7, 7}));

  // The mention replaces only the trailing token; the caret counts characters, not bytes.
  const std::string text = "chào @ab";
  const auto mention = suggestionsFor(text, group()).at(1);
  // "chào " and "@zed " are five characters each, which puts both ends of the selection at 10. A
  // byte count would be larger because "à" takes more than one byte in UTF-8.
  EXPECT_EQ(completeHint(text, mention), (ComposerValue{"chào @zed ", 10, 10}));
}

TEST(ComposerSuggestionsTest, RunningACommandSendsItAndAMentionOnlyCompletes) {
  // A lone slash lists the whole source, so the last row is "/stats".
  const auto command = suggestionsFor("/", botChat()).back();
  const HintRun sent = runHint("/", command);
  EXPECT_EQ(sent.send, "/stats");
  // A run fills either send or complete, and the other stays empty: commands are sent, mentions
  // only change the text.
  EXPECT_FALSE(sent.complete);

  const auto mention = suggestionsFor("@hel", group()).front();
  const HintRun completed = runHint("@hel", mention);
  EXPECT_FALSE(completed.send);
  EXPECT_EQ(completed.complete, ComposerValue::caretAtEnd("@helper "));
}

}  // namespace
}  // namespace plimo::composer
