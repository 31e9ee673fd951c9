/*
 * Covers what happens when a command or a mention inside a message is activated. A command is
 * resolved against the bots known for the chat, giving either the text to send or nothing. A
 * mention is resolved by user name to opening a chat, looking the name up or doing nothing. Both
 * tests read the same set of chats from chats(), whose members and command lists are chosen so
 * that a command can have no owner, one owner or two.
 */
#include "app/composer/message_tokens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plimo::composer {
namespace {

constexpr int64_t kBot = 10, kAlpha = 21, kBeta = 22, kGamma = 23, kGroup = -1000000000042;

// Descriptions stay empty because only the command names take part in these cases.
BotInfo bot(int64_t id, std::string username, std::vector<std::string> commands) {
  BotInfo info{.id = id, .username = std::move(username)};
  for (std::string& command : commands) info.commands.push_back({std::move(command), ""});
  return info;
}

Member botMember(int64_t id, std::string username) {
  return Member{.id = id, .username = std::move(username), .name = "", .isBot = true};
}

// A bot chat, and a group with three bots: two know "report", one is not known at all.
KnownChats chats() {
  KnownChats known;
  known[kBot] = bot(kBot, "WeatherBot", {"Start", "forecast"});
  known[kAlpha] = bot(kAlpha, "alpha_bot", {"report", "ping"});
  known[kBeta] = bot(kBeta, "beta_bot", {"report"});
  BotInfo group{.id = kGroup, .username = "team", .isGroup = true};
  // gamma_bot is a member without an entry of its own in known, so its commands are unknown and a
  // command addressed to it resolves to nothing. Lan is a person among the bots.
  group.members = {botMember(kAlpha, "alpha_bot"), Member{.id = 5, .username = "lan", .name = "Lan"},
                   botMember(kBeta, "beta_bot"), botMember(kGamma, "gamma_bot")};
  known[kGroup] = group;
  return known;
}

// Without a sender the message carries no author, as in the bot chat; group rows pass one to tell
// which bot or person wrote it.
ChatMessage message(int64_t chat, bool fromOther, std::optional<int64_t> sender = std::nullopt) {
  ChatMessage m{.id = 1, .botId = chat, .fromBot = fromOther, .text = ""};
  if (sender) m.from = MessageSender{.id = *sender, .username = "s"};
  return m;
}

TEST(MessageTokensTest, ACommandTokenResolvesToTheTextItSends) {
  const KnownChats known = chats();
  struct Case {
    const char* what;
    int64_t chat;
    bool blocked;
    ChatMessage inMessage;
    std::string command;
    std::optional<std::string> target;
    // An empty value means that the token sends nothing.
    std::optional<std::string> expected;
  };
  // The command takes the bot's spelling, so "START" becomes "/Start", but a written target keeps
  // the user's spelling, as in "/report@Beta_Bot". In a group a sole owner is added by name:
  // "ping" gives "/ping@alpha_bot". With two owners of "report" the message's author decides if it
  // is one of them; otherwise the command goes out without a name.
  const std::vector<Case> cases = {
      {"as the bot lists it, any case", kBot, false, message(kBot, true), "START", {}, "/Start"},
      {"addressed to the chat's own bot", kBot, false, message(kBot, true), "forecast", "weatherbot",
       "/forecast@weatherbot"},
      {"addressed to another username", kBot, false, message(kBot, true), "forecast", "other", {}},
      {"a command the bot does not list", kBot, false, message(kBot, true), "help", {}, {}},
      {"a blocked bot", kBot, true, message(kBot, true), "Start", {}, {}},
      {"an unknown chat", 999, false, message(999, true), "Start", {}, {}},
      {"one bot of the group knows it", kGroup, false, message(kGroup, false), "ping", {}, "/ping@alpha_bot"},
      {"two know it, the message is from one", kGroup, false, message(kGroup, true, kBeta), "report", {},
       "/report@beta_bot"},
      {"two know it, the user's own message", kGroup, false, message(kGroup, false), "report", {}, "/report"},
      {"two know it, from a person", kGroup, false, message(kGroup, true, 5), "report", {}, "/report"},
      {"no bot of the group knows it", kGroup, false, message(kGroup, false), "forecast", {}, {}},
      {"addressed to a bot that knows it", kGroup, false, message(kGroup, false), "report", "Beta_Bot",
       "/report@Beta_Bot"},
      {"addressed to a bot that does not", kGroup, false, message(kGroup, false), "ping", "beta_bot", {}},
      {"addressed to an unknown bot", kGroup, false, message(kGroup, false), "report", "gamma_bot", {}},
      {"a group is never blocked", kGroup, true, message(kGroup, false), "ping", {}, "/ping@alpha_bot"},
  };
  for (const Case& c : cases) {
    // The context holds only a pointer to known, which therefore has to outlive it.
    const CommandContext context{.chatId = c.chat, .blocked = c.blocked, .known = &known};
    std::optional<std::string_view> target;
    // The view refers to the string inside cases, which lives through the whole loop.
    if (c.target) target = *c.target;
    EXPECT_EQ(commandFor(context, c.inMessage, c.command, target), c.expected) << c.what;
  }
}

TEST(MessageTokensTest, AMentionOpensAKnownChatOrLooksUpOnce) {
  const KnownChats known = chats();
  struct Case {
    const char* what;
    int64_t open;
    std::string name;
    bool lookingUp;
    MentionStep step;
    // Stays 0 unless the step is Open, since only then is there a chat to go to.
    int64_t chat;
  };
  const std::vector<Case> cases = {
      {"the open chat itself", kBot, "weatherBOT", false, MentionStep::Nothing, 0},
      {"a known chat, any case", kBot, "ALPHA_bot", false, MentionStep::Open, kAlpha},
      {"a known chat while a look-up runs", kGroup, "beta_bot", true, MentionStep::Open, kBeta},
      {"unknown: look it up", kBot, "stranger", false, MentionStep::LookUp, 0},
      {"unknown while a look-up runs: ignored", kBot, "stranger", true, MentionStep::Nothing, 0},
  };
  for (const Case& c : cases) {
    // The running look-up matters only for names not found among the known chats: "beta_bot" still
    // opens during one, while "stranger" is ignored so that a second look-up does not start.
    const MentionAction action = mentionAction(c.open, known, c.name, c.lookingUp);
    EXPECT_EQ(action.step, c.step) << c.what;
    EXPECT_EQ(action.chatId, c.chat) << c.what;
  }
}

}  // namespace
}  // namespace plimo::composer
