/*
 * Checks with tables of cases which message a reply points at and whose name the reply reference
 * shows. Both tests build their messages with msg(), run one function per row and print the row's
 * label when a check fails.
 */
#include "app/composer/composer_replies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plimo::composer {
namespace {

// No album and an empty album id are different inputs: msg(1) has none, while msg(6, true, "")
// carries an empty one that must not group it with other messages.
ChatMessage msg(int64_t id, bool fromOther = true, std::optional<std::string> album = std::nullopt) {
  ChatMessage m{.id = id, .botId = 7, .fromBot = fromOther, .text = "t" + std::to_string(id)};
  m.album = std::move(album);
  return m;
}

TEST(ComposerRepliesTest, TheReplyGoesToAReplyableMessageOrItsAlbumsFirstLoadedOne) {
  // Ids 4 and 5 share "alb", so a reply to 5 lands on 4. Nothing here belongs to "other", so
  // message 8 is its own target.
  const std::vector<ChatMessage> history{msg(1), msg(4, true, "alb"), msg(5, true, "alb"), msg(6, true, "")};
  ChatMessage pending = msg(-3);
  pending.pending = true;
  ChatMessage receipt = msg(9);
  receipt.kindHint = "receipt";
  struct Case {
    const char* what;
    ChatMessage message;
    bool blocked;
    std::optional<int64_t> target;
  };
  const std::vector<Case> cases = {
      {"a plain message", msg(1), false, 1},
      {"a photo of an album", msg(5, true, "alb"), false, 4},
      {"an album with nothing loaded", msg(8, true, "other"), false, 8},
      {"an empty album id", msg(6, true, ""), false, 6},
      {"a blocked chat", msg(1), true, std::nullopt},
      {"a staged message", pending, false, std::nullopt},
      {"a quiet line", receipt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto target = replyTarget(c.message, c.blocked, history);
    // Ends the test on a mismatch, because the next line dereferences c.target and may do so only
    // when both sides hold a value.
    ASSERT_EQ(target.has_value(), c.target.has_value()) << c.what;
    if (target) EXPECT_EQ(target->id, *c.target) << c.what;
  }
}

TEST(ComposerRepliesTest, TheReferenceIsNamedAfterWhoWroteTheMessage) {
  const BotInfo profile{.id = 7, .username = "weather", .storedName = "Thời tiết"};
  ChatMessage inGroup = msg(2);
  inGroup.from = MessageSender{.id = 5, .username = "lan", .name = "Lan"};
  struct Case {
    const char* what;
    ChatMessage message;
    const BotInfo* profile;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"a group sender", inGroup, &profile, "Lan"},
      {"the other side", msg(3), &profile, "Thời tiết"},
      {"the other side, profile unknown", msg(3), nullptr, ""},
      {"the user's own", msg(4, false), &profile, "Tôi"},
  };
  for (const Case& c : cases) {
    // A group sender's name wins over the profile's. For the other side a null profile gives an
    // empty name, not "Tôi".
    const ReplyRef ref = replyRefFor(c.message, c.profile, "Tôi");
    EXPECT_EQ(ref.name, c.name) << c.what;
    EXPECT_EQ(ref.id, c.message.id) << c.what;
  }
}

}  // namespace
}  // namespace plimo::composer
