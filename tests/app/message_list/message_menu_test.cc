/*
 * Checks which entries a message menu offers for a set of facts, their order, texts and marks, and
 * when an open menu has to close. The tests start from everyCallback(), change the few facts that
 * matter to the case, and compare the result of menuEntries. The closing rules are checked
 * separately through menuClosesOn.
 */
#include "app/message_list/message_menu.h"

#include <gtest/gtest.h>

#include "app/localisation/localisation.h"

namespace plimo::message_list {
namespace {

std::vector<std::string> values(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const MenuEntry& e : entries) out.push_back(e.value);
  return out;
}

// The baseline permits every action, so an entry missing from an expected list is left out because
// of the row's own facts. Facts not named here, such as own, pinned and liveFiles, keep their
// defaults.
MenuFacts everyCallback() {
  return MenuFacts{.canSelect = true, .canReply = true, .canSpeak = true, .canSaveToSaved = true, .hasCopyText = true,
                   .canPin = true, .canRemember = true, .canEdit = true, .canDelete = true};
}

TEST(MessageMenuTest, EntriesFollowTheRowInTheirFixedOrder) {
  struct Case {
    const char* row;
    MenuFacts facts;
    std::vector<std::string> want;
  };
  MenuFacts botText = everyCallback();
  MenuFacts botTextPinned = botText;
  // Pinning turns "pin" into "unpin" and brings in "remember", which the unpinned row lacks
  // although canRemember is set there too.
  botTextPinned.pinned = true;
  botTextPinned.remembered = true;
  MenuFacts ownPending = everyCallback();
  ownPending.own = true;
  // A pending message loses "save", "pin" and "seen" even though the facts would allow them.
  ownPending.anyPending = true;
  ownPending.canReply = false;  // a staged message cannot be answered yet
  ownPending.groupChat = true;
  ownPending.seenByOffered = true;
  MenuFacts ownGroup = everyCallback();
  ownGroup.own = true;
  ownGroup.groupChat = true;
  ownGroup.seenByOffered = true;
  ownGroup.canEdit = false;  // groups give no edit callback
  MenuFacts pictures = everyCallback();
  pictures.liveFiles = 3;
  pictures.liveFileWithId = true;
  pictures.inAlbum = true;
  pictures.shareLinksOn = true;
  pictures.hasCopyText = false;
  pictures.canSpeak = false;
  pictures.messages = 3;
  MenuFacts ownVoice = everyCallback();
  ownVoice.own = true;
  ownVoice.oneVoice = true;
  // A ready transcript gives "copy-words" and "edit-words"; plain "copy" is absent because
  // hasCopyText is false.
  ownVoice.transcriptReady = true;
  ownVoice.hasCopyText = false;
  const Case cases[] = {
      {"incoming bot text", botText, {"select", "reply", "speak", "save", "copy", "pin", "delete", "report"}},
      {"incoming bot text, pinned",
       botTextPinned,
       {"select", "reply", "speak", "save", "copy", "unpin", "remember", "delete", "report"}},
      {"own pending message", ownPending, {"select", "speak", "copy", "delete"}},
      {"own group text", ownGroup, {"select", "reply", "seen", "speak", "save", "copy", "pin", "delete"}},
      {"three pictures",
       pictures,
       {"select", "reply", "download", "share", "share-album", "download-all", "save", "pin", "delete", "report"}},
      {"own voice in a bot chat",
       ownVoice,
       {"select", "reply", "speak", "save", "copy-words", "edit-words", "pin", "delete"}},
  };
  // Comparing whole lists checks the order and also that no further entry appears. "report" stands
  // in the incoming rows and in none of the own ones.
  for (const Case& c : cases) EXPECT_EQ(values(menuEntries(c.facts)), c.want) << c.row;
}

TEST(MessageMenuTest, TextsKeysAndMarksOfTheEntries) {
  // The labels compared below are Vietnamese, so the language is fixed first.
  setCurrentLanguage("vi");
  MenuFacts pictures = everyCallback();
  pictures.liveFiles = 3;
  pictures.pinned = true;
  pictures.remembered = true;
  for (const MenuEntry& e : menuEntries(pictures)) {
    EXPECT_EQ(e.key, "bubble-" + e.value);
    EXPECT_EQ(e.danger, e.value == "delete" || e.value == "report") << e.value;
    // `checked` is empty for entries that are not toggles, which differs from a toggle that is
    // off.
    EXPECT_EQ(e.checked.has_value(), e.value == "remember") << e.value;
    if (e.value == "download-all") EXPECT_EQ(e.label, "Tải tất cả (3)");
    if (e.value == "remember") EXPECT_EQ(e.checked, true);
    if (e.value == "delete") EXPECT_EQ(e.label, "Xoá");
  }
}

TEST(MessageMenuTest, ShareEntriesNeedLinksOnAndAreRefusedToABannedAccount) {
  MenuFacts f = everyCallback();
  f.liveFiles = 1;
  f.liveFileWithId = true;
  f.inAlbum = true;
  f.shareLinksOn = true;
  f.personChat = true;
  EXPECT_EQ(values(menuEntries(f)).at(2), "download") ;
  // Select, reply and download take places 0 to 2, so a share entry would stand at 3.
  EXPECT_NE(values(menuEntries(f)).at(3), "share") << "not in a person chat";
  f.personChat = false;
  f.shareBanned = true;
  const std::vector<MenuEntry> entries = menuEntries(f);
  // A ban leaves the entries in place but disabled, and the label gives the reason. The assertion
  // stops the test before the places are read if the order differs.
  ASSERT_EQ(entries.at(3).value, "share");
  EXPECT_FALSE(entries[3].enabled);
  EXPECT_FALSE(entries[4].enabled);
  EXPECT_EQ(entries[3].label, "Tài khoản đã bị cấm tạo liên kết");
}

TEST(MessageMenuTest, AnOpenMenuClosesWhenItsMessagesOrItsChatGo) {
  const std::vector<int64_t> row = {40, 41, 42};
  struct Case {
    DeletedMessages deleted;
    bool closes;
  };
  // One deleted message of the row is enough to close the menu, but only in the same chat. upTo is
  // inclusive: 40 reaches the row's first id, 39 reaches none.
  const Case cases[] = {
      {{.chat = 7, .ids = {41}}, true},
      {{.chat = 7, .ids = {43, 44}}, false},
      {{.chat = 8, .ids = {41}}, false},
      {{.chat = 7, .upTo = 40}, true},
      {{.chat = 7, .upTo = 39}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(menuClosesOn(7, row, c.deleted), c.closes);
  EXPECT_TRUE(menuClosesOn(7, ChatGone{.chatId = 7}));
  EXPECT_FALSE(menuClosesOn(7, ChatGone{.chatId = 9}));
}

}  // namespace
}  // namespace plimo::message_list
