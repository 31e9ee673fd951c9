// The header of the chat screen as plain values: titles, subtitles, action buttons and the bar that
// replaces the composer, for every kind of chat; the back badge; the side panel's width rule and how
// a panel opens.

#include <gtest/gtest.h>

#include "app/localisation/localisation.h"
#include "app/screens/chat/panel/chat_header_model.h"

namespace plimo::chat {
namespace {

// Equals -1000000000007. The group profile, the header inputs and the gone records all use this
// one id, because a gone record counts only when its chat id matches the page's.
constexpr int64_t kGroup = -1000000000000 - 7;

// Neither isPerson nor isGroup is set here, which leaves a plain bot. The stored name gives the
// expected title "Echo", and the username gives the subtitle "@echo_bot".
BotInfo bot() {
  BotInfo b;
  b.id = 501;
  b.username = "echo_bot";
  b.storedName = "Echo";
  return b;
}
// The name stays "Lan" even with deleted set, so the title "Tài khoản đã xoá" in the table can
// come only from the flag, not from the profile's text.
BotInfo person(bool deleted = false, bool stranger = false) {
  BotInfo b;
  b.id = 77;
  b.username = "lan";
  b.storedName = "Lan";
  b.isPerson = true;
  PersonInfo p;
  p.id = 77;
  p.name = "Lan";
  p.deleted = deleted;
  p.stranger = stranger;
  b.person = p;
  return b;
}
// The defaults describe a private group seen by an ordinary member. The count of 12 is what the
// subtitle "12 thành viên" is built from.
BotInfo group(bool isPublic = false, std::string role = "member") {
  BotInfo b;
  b.id = kGroup;
  b.storedName = "Nhóm học";
  b.isGroup = true;
  b.memberCount = 12;
  b.isPublic = isPublic;
  b.myRole = std::move(role);
  return b;
}

// Rows fill this by position, and title, subtitleText and barText are all strings, so swapping two
// of them still compiles and shows up only as a failed expectation.
struct Case {
  const char* name;
  // Holds the profile as a pointer, so the BotInfo a row names has to outlive the row.
  HeaderInputs in;
  std::string title;
  Subtitle subtitle;
  // Empty where the model gives just the kind of line, as for personLine, typing and voiceChat;
  // otherwise the exact text.
  std::string subtitleText;
  bool opensInfo;
  // Compared as a whole vector, so the order of the buttons counts as well as their presence.
  std::vector<std::string> actions;
  DockBar bar;
  std::string barText;
};

class HeaderModelTest : public ::testing::Test {
 protected:
  // The expected titles, subtitles and bar texts are Vietnamese, so the language is set before
  // each test of this fixture. The badge and panel tests below compare no translated text and do
  // without it.
  void SetUp() override { setCurrentLanguage("vi"); }
};

// Several rows set inputs that compete, to pin which one wins. The deleted person has calls on,
// yet loses "person-call"; the saved chat keeps its hint while reconnecting; an open find hides
// the bar of someone both deleted and blocked; without a profile, calls and roomCalls add no
// button, while canVoiceChat still does.
TEST_F(HeaderModelTest, EveryKindOfChatGetsItsTitleSubtitleButtonsAndBar) {
  // These profiles are named locals because the rows keep their addresses; a temporary would be
  // gone before the loop reads it.
  const BotInfo echo = bot();
  const BotInfo lan = person();
  const BotInfo gone = person(/*deleted=*/true);
  const BotInfo study = group();
  BotInfo saved = BotInfo::saved(900);
  const std::vector<Case> cases{
      {"person", {.chatId = 77, .profile = &lan, .person = true, .calls = true}, "Lan", Subtitle::personLine, "", true,
       {"chat-find-open", "person-call", "chat-menu"}, DockBar::none, ""},
      {"person without calls", {.chatId = 77, .profile = &lan, .person = true}, "Lan", Subtitle::personLine, "", true,
       {"chat-find-open", "chat-menu"}, DockBar::none, ""},
      {"bot", {.chatId = 501, .profile = &echo}, "Echo", Subtitle::username, "@echo_bot", true,
       {"chat-find-open", "chat-menu"}, DockBar::none, ""},
      {"bot with a voice chat", {.chatId = 501, .profile = &echo, .canVoiceChat = true}, "Echo", Subtitle::username,
       "@echo_bot", true, {"chat-find-open", "voice-chat-open", "chat-menu"}, DockBar::none, ""},
      {"typing bot", {.chatId = 501, .profile = &echo, .typingRow = true}, "Echo", Subtitle::typing, "", true,
       {"chat-find-open", "chat-menu"}, DockBar::none, ""},
      {"group", {.chatId = kGroup, .profile = &study, .roomCalls = true}, "Nhóm học", Subtitle::members,
       "12 thành viên", true, {"chat-find-open", "group-call"}, DockBar::none, ""},
      {"blocked group never shows the blocked bar", {.chatId = kGroup, .profile = &study, .blocked = true}, "Nhóm học",
       Subtitle::members, "12 thành viên", true, {"chat-find-open"}, DockBar::none, ""},
      {"saved", {.chatId = 900, .saved = true, .profile = &saved, .reconnecting = true, .calls = true}, "Tin nhắn lưu trữ",
       Subtitle::savedHint, "Chỉ mình anh/chị thấy", false, {"chat-find-open", "saved-menu"}, DockBar::none, ""},
      {"blocked bot", {.chatId = 501, .profile = &echo, .blocked = true}, "Echo", Subtitle::username, "@echo_bot", true,
       {"chat-find-open", "chat-menu"}, DockBar::blocked, "Anh/chị đã chặn bot này."},
      {"blocked person", {.chatId = 77, .profile = &lan, .person = true, .blocked = true}, "Lan", Subtitle::personLine, "",
       true, {"chat-find-open", "chat-menu"}, DockBar::blocked, "Anh/chị đã chặn người này."},
      {"deleted person", {.chatId = 77, .profile = &gone, .person = true, .calls = true}, "Tài khoản đã xoá",
       Subtitle::personLine, "", true, {"chat-find-open", "chat-menu"}, DockBar::deleted, "Tài khoản đã xoá"},
      {"find open hides the bars", {.chatId = 77, .profile = &gone, .person = true, .blocked = true, .findOpen = true},
       "Tài khoản đã xoá", Subtitle::personLine, "", true, {"chat-find-open", "chat-menu"}, DockBar::none, ""},
      {"no profile", {.chatId = 4242, .canVoiceChat = true, .calls = true, .roomCalls = true, .blocked = true}, "…",
       Subtitle::none, "", false, {"chat-find-open", "voice-chat-open"}, DockBar::none, ""},
      {"reconnecting page", {.chatId = 501, .profile = &echo, .reconnecting = true}, "Echo", Subtitle::reconnecting,
       "Đang kết nối lại…", true, {"chat-find-open", "chat-menu"}, DockBar::none, ""},
      {"reconnecting pane keeps its line", {.chatId = 77, .embedded = true, .profile = &lan, .person = true,
       .reconnecting = true}, "Lan", Subtitle::personLine, "", true, {"chat-find-open", "chat-menu"}, DockBar::none, ""},
      {"voice chat here", {.chatId = 501, .profile = &echo, .voiceChatHere = true}, "Echo", Subtitle::voiceChat, "", true,
       {"chat-find-open", "chat-menu"}, DockBar::none, ""},
  };
  for (const Case& c : cases) {
    // The expectations below don't stop the loop, so the row's name is needed to tell which case a
    // failure belongs to.
    SCOPED_TRACE(c.name);
    const HeaderModel m = headerModel(c.in);
    EXPECT_EQ(m.title, c.title);
    EXPECT_EQ(m.subtitle, c.subtitle);
    EXPECT_EQ(m.subtitleText, c.subtitleText);
    EXPECT_EQ(m.opensInfo, c.opensInfo);
    EXPECT_EQ(m.actions, c.actions);
    EXPECT_EQ(m.dockBar, c.bar);
    EXPECT_EQ(m.dockBarText, c.barText);
  }
}

// In a public group a plain member gets the button only once a room is live, while owner, admin
// and leader get it without one. In a private group a plain member has it at once.
TEST_F(HeaderModelTest, APublicGroupWithoutALiveRoomOffersTheCallToItsStaffOnly) {
  struct Row {
    bool isPublic;
    const char* role;
    bool live;
    bool button;
  };
  for (const Row& r : std::vector<Row>{{true, "member", false, false},
                                       {true, "owner", false, true},
                                       {true, "admin", false, true},
                                       {true, "leader", false, true},
                                       {true, "member", true, true},
                                       {false, "member", false, true}}) {
    SCOPED_TRACE(std::string(r.role) + (r.isPublic ? " public" : " private") + (r.live ? " live" : ""));
    const BotInfo g = group(r.isPublic, r.role);
    const HeaderModel m = headerModel({.chatId = kGroup, .profile = &g, .roomCalls = true, .liveRoomSession = r.live});
    // Counts the key instead of comparing the whole list: other buttons don't matter here, but a
    // doubled "group-call" would fail.
    EXPECT_EQ(std::count(m.actions.begin(), m.actions.end(), "group-call"), r.button ? 1 : 0);
  }
  // A private group's member would get the button with roomCalls on, as the last row above shows,
  // so its absence here comes from that input alone.
  const BotInfo g = group();
  EXPECT_EQ(headerModel({.chatId = kGroup, .profile = &g}).actions, std::vector<std::string>{"chat-find-open"})
      << "no room registry, no group call";
}

TEST_F(HeaderModelTest, TheStrangerBarShowsForAStrangerWhileFindIsClosedAndTheyAreNotBlocked) {
  const BotInfo stranger = person(false, /*stranger=*/true);
  // Keeps the stranger flag and adds contact, so the test shows that being a contact outweighs it.
  BotInfo contact = stranger;
  contact.person->contact = true;
  // The block is set in the person's own record here, while the check with .blocked sets it in the
  // header inputs. Either one is enough to hide the bar.
  BotInfo blockedThere = stranger;
  blockedThere.person->blocked = true;
  EXPECT_TRUE(headerModel({.chatId = 77, .profile = &stranger, .person = true}).strangerBar);
  EXPECT_FALSE(headerModel({.chatId = 77, .profile = &stranger, .person = true, .findOpen = true}).strangerBar);
  EXPECT_FALSE(headerModel({.chatId = 77, .profile = &stranger, .person = true, .blocked = true}).strangerBar);
  EXPECT_FALSE(headerModel({.chatId = 77, .profile = &blockedThere, .person = true}).strangerBar);
  EXPECT_FALSE(headerModel({.chatId = 77, .profile = &contact, .person = true}).strangerBar);
  const BotInfo known = person();
  EXPECT_FALSE(headerModel({.chatId = 77, .profile = &known, .person = true}).strangerBar);
}

// The arguments after the chat id are whether it is gone, whether it is the saved chat, and the
// announced record. An empty string and nullopt differ: a quiet record must yield a value with no
// text, whereas nullopt means there is no gone page.
TEST_F(HeaderModelTest, TheGonePageShowsOnlyForTheAnnouncedChatAndNeverForTheSavedOne) {
  const ChatGone left{.chatId = kGroup, .group = true, .reason = "left"};
  EXPECT_EQ(gonePage(kGroup, true, false, left), "Anh/chị đã rời nhóm");
  EXPECT_EQ(gonePage(kGroup, true, false, ChatGone{.chatId = kGroup, .group = true, .quiet = true}), "");
  EXPECT_EQ(gonePage(77, true, false, ChatGone{.chatId = 77}), "Chat này không còn");
  EXPECT_EQ(gonePage(kGroup, false, false, left), std::nullopt) << "not gone";
  EXPECT_EQ(gonePage(kGroup, true, false, std::nullopt), std::nullopt) << "gone without a record builds normally";
  EXPECT_EQ(gonePage(kGroup, true, false, ChatGone{.chatId = 5}), std::nullopt) << "another chat's record";
  EXPECT_EQ(gonePage(900, true, true, ChatGone{.chatId = 900}), std::nullopt) << "the saved chat is never gone";
}

// 99 is the last count written out and 100 the first to become "99+". Zero and negative counts
// give an empty text.
TEST(BackBadgeTest, CountsAreCutAtNinetyNine) {
  for (const auto& [count, text] : std::vector<std::pair<int64_t, std::string>>{
           {-3, ""}, {0, ""}, {1, "1"}, {99, "99"}, {100, "99+"}, {12345, "99+"}}) {
    EXPECT_EQ(backBadge(count), text) << count;
  }
}

// The limit is inclusive and compared with fractions: 819.9 must fail, so rounding the width to
// 820 first would break this. With nothing to show, even 1400 gives no panel.
TEST(SidePanelRuleTest, ThePanelStandsBesideTheChatFrom820PixelsOn) {
  EXPECT_TRUE(sidePanelShown(820, true));
  EXPECT_FALSE(sidePanelShown(819.9, true));
  EXPECT_FALSE(sidePanelShown(819, true));
  EXPECT_FALSE(sidePanelShown(1400, false)) << "nothing to show";
}

TEST(SidePanelRuleTest, APanelTogglesBesideAWideChatElseOpensAsADialogAPageOrASheet) {
  // host is the width that decides whether the panel stands beside the chat, window the one that
  // picks the form otherwise. open is the key of the panel now shown, if there is one.
  struct Row {
    double host, window;
    std::optional<std::string> open;
    const char* key;
    bool sheet;
    PanelPlacement placement;
  };
  // From a host of 820 the same key closes its panel, while "pins" over an open "plan" opens in
  // its place. At 819 the wide window of 1200 doesn't help and a dialog opens. A window of 640
  // still gets the dialog even with sheet set; at 639 that flag chooses between sheet and full
  // screen.
  for (const Row& r : std::vector<Row>{
           {820, 1200, std::nullopt, "pins", false, PanelPlacement::openSide},
           {820, 1200, "pins", "pins", false, PanelPlacement::closeSide},
           {900, 1200, "plan", "pins", false, PanelPlacement::openSide},
           {819, 1200, std::nullopt, "pins", false, PanelPlacement::dialog},
           {600, 640, std::nullopt, "plan", true, PanelPlacement::dialog},
           {500, 639, std::nullopt, "pins", false, PanelPlacement::fullScreen},
           {500, 639, std::nullopt, "plan", true, PanelPlacement::sheet},
       }) {
    SCOPED_TRACE(std::string(r.key) + " host " + std::to_string(r.host) + " window " + std::to_string(r.window));
    EXPECT_EQ(panelPlacement(r.host, r.window, r.open, r.key, r.sheet), r.placement);
  }
}

}  // namespace
}  // namespace plimo::chat
