// The message list on the real two-sided list in a window: the reader's place stays put while the
// history changes (new messages below a scrolled-up list, the origin's message deleted), and a jump
// far into the history lays out only the rows around its target.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "app/async/virtual_clock.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/message_list_view.h"
#include "app/screens/chat/rows/rich_text_view.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/stranger_gate.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

using chat::MessageListView;

// Messages of random lengths (one to about eight lines at 600 px), alternating sides now and then.
std::vector<ChatMessage> history(int64_t first, int64_t last) {
  std::vector<ChatMessage> out;
  for (int64_t id = first; id <= last; ++id) {
    std::mt19937 random(static_cast<unsigned>(id * 7919));
    std::string text = "Tin " + std::to_string(id) + ":";
    const int words = std::uniform_int_distribution<int>(1, 120)(random);
    for (int w = 0; w < words; ++w) text += " chữ";
    out.push_back(ChatMessage{.id = id, .botId = 5, .fromBot = id % 3 != 0, .text = text,
                              .date = *instantFromSeconds(1765980000 + id * 60)});
  }
  return out;
}

// An album of pictures from the other side, one message a picture.
std::vector<ChatMessage> album(int64_t first, int count, bool fromStranger) {
  std::vector<ChatMessage> out;
  for (int64_t id = first; id < first + count; ++id) {
    ChatMessage m{.id = id, .botId = 5, .fromBot = true, .text = "", .date = *instantFromSeconds(1765980000 + first * 60)};
    m.album = "trip";
    ChatFile file;
    file.id = "pic-" + std::to_string(id);
    file.botId = 5;
    file.kind = "photo";
    file.name = "bien-" + std::to_string(id) + ".jpg";
    file.mime = "image/jpeg";
    file.size = 409600;
    file.width = 800;
    file.height = 600;
    file.fromStranger = fromStranger;
    m.file = file;
    out.push_back(m);
  }
  return out;
}

// The state's side of the stranger gate, with the person's standing set by the test.
struct StandingStrangerFiles : chat::StrangerFiles {
  bool held(int64_t, const ChatFile& file) const override { return file.fromStranger && stranger; }
  bool allowed(const std::string&) const override { return false; }
  void allow(const std::vector<std::string>&) override {}
  sigc::signal<void()>& allowedChanged() override { return changed; }
  bool stranger = true;
  sigc::signal<void()> changed;
};

// GTK starts before any widget of the fixture is made.
struct GtkStarted {
  GtkStarted() { initGtk(); }
};

class MessageListViewTest : public ::testing::Test, private GtkStarted {
 protected:
  MessageListViewTest() {
    setCurrentLanguage("vi");
    window.set_default_size(600, 800);
    window.add(view);
    window.show_all();
    waitFor([&] { return view.list().viewportHeight() > 700; });
  }
  ~MessageListViewTest() override {
    window.remove();
  }

  std::optional<toolkit::RowBox> box(const std::string& key) { return view.list().rowBox(key); }

  void settleList() {
    pump();
    view.list().layoutNow();
    pump();
  }

  DarkTheme theme;
  async::VirtualClock clock;
  Gtk::Window window;
  MessageListView view{clock};
};

TEST_F(MessageListViewTest, NewMessagesBelowAScrolledUpListLeaveTheOldestVisibleRowInPlace) {
  view.setHistory(history(1, 500));
  settleList();
  view.list().setOffset(4000);
  settleList();
  ASSERT_FALSE(view.list().atStart());
  const std::vector<toolkit::RowKey> visible = view.list().visibleKeys();
  ASSERT_FALSE(visible.empty());
  const toolkit::RowKey oldest = visible.back();
  const double before = box(oldest)->top;

  view.setHistory(history(1, 520));
  settleList();
  ASSERT_TRUE(box(oldest));
  EXPECT_LE(std::abs(box(oldest)->top - before), 1.0);
  EXPECT_FALSE(view.keeper().keepingLiveAnchor());
}

TEST_F(MessageListViewTest, DeletingTheOriginMessageMovesTheOriginWithoutMovingTheRows) {
  view.setHistory(history(1, 500));
  settleList();
  ASSERT_TRUE(view.jumpTo(300));
  settleList();
  view.list().setOffset(view.list().offset() - 150);  // the origin row and a newer one on screen
  settleList();
  std::map<toolkit::RowKey, double> tops;
  for (const toolkit::RowKey& key : view.list().visibleKeys()) tops[key] = box(key)->top;
  ASSERT_GE(tops.size(), 2u);

  std::vector<ChatMessage> without = history(1, 500);
  without.erase(without.begin() + 299);
  view.setHistory(without);
  settleList();
  ASSERT_TRUE(view.keeper().origin());
  EXPECT_NE(view.keeper().origin()->messageId, 300);
  const toolkit::RowKey originKey = view.keyOf(view.keeper().origin()->messageId);
  ASSERT_TRUE(tops.contains(originKey));
  ASSERT_TRUE(box(originKey));
  EXPECT_LE(std::abs(box(originKey)->top - tops[originKey]), 1.0);
  for (const auto& [key, top] : tops) {
    if (key == "group:300:0" || !box(key)) continue;
    const double moved = box(key)->top - top;
    // Rows older than the deleted one close the gap; the rest stay.
    if (box(key)->top <= tops[originKey]) continue;
    EXPECT_LE(std::abs(moved), 1.0) << key;
  }
}

TEST_F(MessageListViewTest, AJumpEightHundredRowsAwayEndsInViewWithFewRowsBuilt) {
  view.setHistory(history(1, 1000));
  settleList();
  ASSERT_TRUE(view.list().atStart());
  ASSERT_TRUE(view.jumpTo(200));
  settleList();
  const std::optional<toolkit::RowBox> target = box(view.keyOf(200));
  ASSERT_TRUE(target);
  EXPECT_GE(target->bottom, 0);
  EXPECT_LE(target->top, view.list().viewportHeight());
  EXPECT_NEAR(target->bottom, view.list().viewportHeight(), 1.0);
  const size_t alive = view.list().aliveRowCount();
  EXPECT_LE(alive, view.list().rowsInReach());
  EXPECT_LT(alive, 60u);
  RecordProperty("live_rows_after_jump", static_cast<int>(alive));
  std::printf("live row widgets after the jump: %zu of 1001 items (%zu in reach)\n", alive, view.list().rowsInReach());
  saveScreenshot(window, "message-list-after-jump");
}

TEST_F(MessageListViewTest, AnEditedMessageRedrawsOnlyItsOwnRow) {
  std::vector<ChatMessage> messages = history(1, 30);
  view.setHistory(messages);
  settleList();
  chat::MessageBubble* edited = view.bubbleOf(30);
  chat::MessageBubble* other = view.bubbleOf(29);
  ASSERT_NE(edited, nullptr);
  ASSERT_NE(other, nullptr);
  Gtk::Widget* slot = view.list().rowWidget(view.keyOf(30));
  bool editedGone = false;
  edited->add_destroy_notify_callback(&editedGone, [](void* data) -> void* {
    *static_cast<bool*>(data) = true;
    return nullptr;
  });

  messages.back().text = "Tin 30 đã sửa lại";
  messages.back().edited = true;
  messages.back().editDate = 1765990000;
  messages.back().reaction = "👍";
  view.setHistory(messages);
  settleList();
  EXPECT_EQ(view.list().rowWidget(view.keyOf(30)), slot) << "the row keeps its place in the list";
  chat::MessageBubble* now = view.bubbleOf(30);
  ASSERT_NE(now, nullptr);
  ASSERT_NE(now->text(), nullptr);
  EXPECT_EQ(now->text()->paragraphs().at(0)->get_text(), "Tin 30 đã sửa lại");
  EXPECT_EQ(view.bubbleOf(29), other) << "an unchanged row keeps its bubble";
  EXPECT_TRUE(editedGone) << "the replaced bubble is freed, not left behind";
}

// What a view's wrap put a row in; counts how many went.
struct RowWrap : Gtk::Box {
  RowWrap(Gtk::Widget& bubble, MessageListView::RowInfo row, int& gone) : info(std::move(row)), _gone(gone) {
    pack_start(bubble, Gtk::PACK_EXPAND_WIDGET);
  }
  ~RowWrap() override { ++_gone; }
  MessageListView::RowInfo info;
  int& _gone;
};

TEST_F(MessageListViewTest, AWrappedRowShowsItsBubbleInItsWrapperWhichGoesOnlyWithItsBubble) {
  int wraps = 0;
  int gone = 0;
  MessageListView wrapped(clock, {}, [&](Gtk::Widget& bubble, const MessageListView::RowInfo& row) -> Gtk::Widget* {
    ++wraps;
    return Gtk::make_managed<RowWrap>(bubble, row, gone);
  });
  Gtk::Window other;
  other.set_default_size(600, 800);
  other.add(wrapped);
  other.show_all();
  waitFor([&] { return wrapped.list().viewportHeight() > 700; });
  // Few short rows, all of them in reach, so that the list keeps every row it built.
  std::vector<ChatMessage> messages = history(26, 30);
  for (ChatMessage& m : messages) m.text = "Tin " + std::to_string(m.id);
  wrapped.setHistory(messages);
  pump();
  wrapped.list().layoutNow();
  pump();
  auto wrapOf = [&](int64_t id) { return dynamic_cast<RowWrap*>(wrapped.bubbleOf(id)->get_parent()); };
  ASSERT_NE(wrapped.bubbleOf(30), nullptr);
  RowWrap* newest = wrapOf(30);
  RowWrap* before = wrapOf(29);
  ASSERT_NE(newest, nullptr);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(newest->info.firstId, 30);
  EXPECT_EQ(newest->info.seg, 0);
  EXPECT_EQ(newest->info.ids, std::vector<int64_t>{30});
  EXPECT_EQ(wraps, 5) << "one wrap a message row, none for the edge";
  EXPECT_EQ(gone, 0);
  EXPECT_GT(newest->get_allocated_height(), 0) << "the wrapper is what the row shows";

  // The same history again wraps nothing anew; an edit wraps its own row's new bubble only.
  const int built = wraps;
  bool bubbleGone = false;
  wrapped.bubbleOf(30)->add_destroy_notify_callback(&bubbleGone, [](void* data) -> void* {
    *static_cast<bool*>(data) = true;
    return nullptr;
  });
  wrapped.setHistory(messages);
  pump();
  EXPECT_EQ(wraps, built);
  messages.back().text = "Tin 30 đã sửa lại";
  messages.back().edited = true;
  messages.back().editDate = 1765990000;
  wrapped.setHistory(messages);
  pump();
  wrapped.list().layoutNow();
  pump();
  EXPECT_EQ(wraps, built + 1);
  EXPECT_EQ(gone, 1) << "the old wrapper went with its bubble";
  EXPECT_TRUE(bubbleGone) << "the old bubble went with its wrapper";
  ASSERT_NE(wrapOf(30), nullptr);
  EXPECT_EQ(wrapOf(30)->info.ids, std::vector<int64_t>{30});
  EXPECT_EQ(wrapOf(29), before);
  other.remove();
}

TEST_F(MessageListViewTest, TheHistoryEdgeShowsLoadingThenWhyNothingOlderShows) {
  view.setHistory(history(1, 3));
  settleList();
  auto edgeText = [&]() -> std::string {
    Gtk::Widget* edge = findByKey(view, "history-edge");
    if (edge == nullptr) return "<none>";
    Gtk::Widget* found = findWidget(*edge, [](Gtk::Widget& w) { return dynamic_cast<Gtk::Label*>(&w) != nullptr; });
    if (found != nullptr) return static_cast<Gtk::Label*>(found)->get_text();
    return findWidget(*edge, [](Gtk::Widget& w) { return dynamic_cast<Gtk::Spinner*>(&w) != nullptr; }) ? "<spinner>"
                                                                                                          : "<empty>";
  };
  EXPECT_EQ(edgeText(), "Đầu cuộc trò chuyện");
  view.setEdge({.loadingOlder = true, .reachedOldest = false});
  EXPECT_EQ(edgeText(), "<spinner>");
  view.setEdge({.olderNeedsNetwork = true, .reachedOldest = true});
  settleList();
  EXPECT_EQ(edgeText(), "Cần kết nối mạng để xem tin cũ hơn");
  saveScreenshot(window, "message-list-edge");
}

TEST_F(MessageListViewTest, InAGroupTheSenderAvatarStandsOnceAtTheBottomOfARun) {
  std::vector<ChatMessage> messages = history(1, 6);
  const int64_t senders[] = {7, 7, 7, 8, 0, 7};  // 0: an own message
  for (size_t i = 0; i < messages.size(); ++i) {
    messages[i].fromBot = senders[i] != 0;
    if (senders[i] != 0) messages[i].from = MessageSender{.id = senders[i], .username = "u", .name = "Người " + std::to_string(senders[i])};
  }
  view.setGroupChat(true);
  view.setHistory(messages);
  settleList();
  std::vector<bool> avatars;
  for (int64_t id = 1; id <= 6; ++id) avatars.push_back(findByKey(view, "writer-" + std::to_string(id)) != nullptr);
  EXPECT_EQ(avatars, (std::vector<bool>{false, false, true, true, false, true}));
  EXPECT_EQ(findAllByKey(view, "sender-name").size(), 5u);
  saveScreenshot(window, "message-list-group");
}

TEST_F(MessageListViewTest, AJumpFlashesItsRowAndTheFlashFades) {
  view.setHistory(history(1, 1000));
  settleList();
  ASSERT_TRUE(view.jumpTo(200));
  settleList();
  ASSERT_EQ(view.flashing(), 200);
  chat::MessageBubble* row = view.bubbleOf(200);
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(row->bubble().outline());
  EXPECT_EQ(*row->bubble().outline() >> 24, 0xFFu);
  // The outline is on screen: the bubble's left edge shows the accent.
  int x = 0;
  int y = 0;
  row->bubble().translate_coordinates(window, 1, row->bubble().get_allocated_height() / 2, x, y);
  EXPECT_EQ(pixelAt(window, x, y), PlimoPalette::current().teal & 0xFFFFFF);
  saveScreenshot(window, "message-list-flash");

  advance(clock, std::chrono::milliseconds(800));
  EXPECT_NEAR(view.flashAlpha(), 0.5, 0.05);
  ASSERT_TRUE(row->bubble().outline());
  EXPECT_NEAR(static_cast<double>(*row->bubble().outline() >> 24), 128, 16);

  // A second jump restarts the flash on its own row and ends the first one.
  ASSERT_TRUE(view.jumpTo(190));
  settleList();
  EXPECT_EQ(view.flashing(), 190);
  advance(clock, std::chrono::milliseconds(1700));
  EXPECT_EQ(view.flashing(), std::nullopt);
  EXPECT_EQ(view.flashAlpha(), 0);
  chat::MessageBubble* later = view.bubbleOf(190);
  ASSERT_NE(later, nullptr);
  EXPECT_FALSE(later->bubble().outline());
}


// A second list in its own window, built from rows that the test decorates.
class DecoratedListTest : public MessageListViewTest {
 protected:
  void show(MessageListView::Decorate decorate) {
    decorated = std::make_unique<MessageListView>(clock, std::move(decorate));
    other.set_default_size(600, 800);
    other.add(*decorated);
    other.show_all();
    waitFor([&] { return decorated->list().viewportHeight() > 700; });
  }
  void settle() {
    pump();
    decorated->list().layoutNow();
    pump();
  }
  ~DecoratedListTest() override {
    if (decorated) other.remove();
  }
  Gtk::Window other;
  std::unique_ptr<MessageListView> decorated;
};

// Whether a stranger's pictures wait behind the placeholder follows the person, whom the state may
// learn (or learn again) while the row stands: the row draws again each time.
TEST_F(DecoratedListTest, ARowWhoseFilesAreHeldOrLetGoDrawsAgain) {
  StandingStrangerFiles files;
  show([&](chat::BubbleInput& input) {
    input.strangerFiles = &files;
    input.chat = 5;
  });
  std::vector<ChatMessage> messages = history(1, 3);
  for (ChatMessage& m : messages) m.text = "Tin " + std::to_string(m.id);
  const std::vector<ChatMessage> pictures = album(4, 2, true);
  messages.insert(messages.end(), pictures.begin(), pictures.end());
  decorated->setHistory(messages);
  settle();
  ASSERT_NE(findByKey(*decorated, "stranger-load-pic-4"), nullptr);
  EXPECT_EQ(findByKey(*decorated, "photo-pic-5"), nullptr);
  chat::MessageBubble* text = decorated->bubbleOf(3);
  ASSERT_NE(text, nullptr);

  files.stranger = false;  // the person turned out to be a contact
  decorated->setHistory(messages);
  settle();
  EXPECT_EQ(findByKey(*decorated, "stranger-load-pic-4"), nullptr);
  EXPECT_NE(findByKey(*decorated, "photo-pic-5"), nullptr);
  EXPECT_EQ(decorated->bubbleOf(3), text) << "rows without files stay as they were";

  files.stranger = true;
  decorated->setHistory(messages);
  settle();
  EXPECT_NE(findByKey(*decorated, "stranger-load-pic-4"), nullptr);
}

// One picture of an album deleted on screen: the album's row stays and only that picture shrinks and
// fades away; once it has gone the state hears of it, and the album draws again without it. The
// other rows keep their bubbles throughout.
TEST_F(DecoratedListTest, OnePictureVanishingOutOfAnAlbumShrinksAwayInsideItsRow) {
  show({});
  std::vector<int64_t> vanished;
  decorated->setOnVanished([&](int64_t id) { vanished.push_back(id); });
  std::vector<ChatMessage> messages = history(1, 3);
  for (ChatMessage& m : messages) m.text = "Tin " + std::to_string(m.id);
  const std::vector<ChatMessage> pictures = album(4, 3, false);
  messages.insert(messages.end(), pictures.begin(), pictures.end());
  decorated->setHistory(messages);
  settle();
  chat::MessageBubble* text = decorated->bubbleOf(3);
  const std::string albumKey = decorated->keyOf(4);
  Gtk::Widget* slot = decorated->list().rowWidget(albumKey);
  ASSERT_NE(text, nullptr);
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(decorated->keyOf(6), albumKey) << "one row for the album";
  Gtk::Widget* last = findByKey(*decorated, "photo-pic-6");
  ASSERT_NE(last, nullptr);
  const int full = last->get_allocated_height();
  const std::optional<toolkit::RowBox> before = decorated->list().rowBox(albumKey);
  ASSERT_TRUE(before.has_value());

  decorated->setHistory(messages, {6});
  settle();
  EXPECT_EQ(decorated->list().rowWidget(albumKey), slot) << "the album row stays";
  EXPECT_EQ(decorated->bubbleOf(3), text);
  ASSERT_NE(findByKey(*decorated, "vanishing-6"), nullptr);
  advance(clock, std::chrono::milliseconds(100));
  Gtk::Widget* going = findByKey(*decorated, "vanishing-6");
  ASSERT_TRUE(waitFor([&] {
    decorated->list().layoutNow();
    return going->get_allocated_height() < full - 4;
  })) << going->get_allocated_height() << " of " << full;
  EXPECT_GT(going->get_allocated_height(), 0);
  EXPECT_LT(going->get_opacity(), 1.0);
  EXPECT_NE(findByKey(*decorated, "photo-pic-4"), nullptr);
  saveScreenshot(other, "message-list-album-vanishing");
  EXPECT_TRUE(vanished.empty()) << "not before it has gone";

  advance(clock, std::chrono::milliseconds(200));
  ASSERT_TRUE(waitFor([&] { return !vanished.empty(); }));
  EXPECT_EQ(vanished, std::vector<int64_t>{6}) << "told once, for that picture alone";
  // The state drops the message: the album draws again with two pictures, nothing else changes.
  messages.pop_back();
  decorated->setHistory(messages);
  settle();
  EXPECT_EQ(findByKey(*decorated, "photo-pic-6"), nullptr);
  EXPECT_NE(findByKey(*decorated, "photo-pic-5"), nullptr);
  EXPECT_EQ(decorated->bubbleOf(3), text);
  const std::optional<toolkit::RowBox> after = decorated->list().rowBox(decorated->keyOf(4));
  ASSERT_TRUE(after.has_value());
  EXPECT_LT(after->bottom - after->top, before->bottom - before->top);
}

// A picture whose deletion is taken back while it shrinks shows again at once and nobody is told.
TEST_F(DecoratedListTest, APictureBroughtBackWhileVanishingShowsAgainAtOnce) {
  show({});
  std::vector<int64_t> vanished;
  decorated->setOnVanished([&](int64_t id) { vanished.push_back(id); });
  const std::vector<ChatMessage> messages = album(4, 3, false);
  decorated->setHistory(messages);
  settle();
  decorated->setHistory(messages, {5});
  settle();
  advance(clock, std::chrono::milliseconds(100));
  pump();
  decorated->setHistory(messages);
  settle();
  EXPECT_EQ(findByKey(*decorated, "vanishing-5"), nullptr);
  EXPECT_NE(findByKey(*decorated, "photo-pic-5"), nullptr);
  advance(clock, std::chrono::milliseconds(400));
  pump();
  EXPECT_TRUE(vanished.empty());
}

// With the desktop's animations off a removed row goes at once, and the list hears of it once, after
// the frame rather than while the history is being set.
TEST_F(DecoratedListTest, WithoutAnimationsARemovedRowGoesAtOnceAndIsToldOnceAfterTheFrame) {
  Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
  show({});
  std::vector<int64_t> vanished;
  decorated->setOnVanished([&](int64_t id) { vanished.push_back(id); });
  std::vector<ChatMessage> messages = history(1, 3);
  for (ChatMessage& m : messages) m.text = "Tin " + std::to_string(m.id);
  decorated->setHistory(messages);
  settle();
  const std::string key = decorated->keyOf(2);
  decorated->setHistory(messages, {2});
  EXPECT_TRUE(vanished.empty()) << "never during the change";
  decorated->list().layoutNow();
  const std::optional<toolkit::RowBox> box = decorated->list().rowBox(key);
  ASSERT_TRUE(box.has_value());
  EXPECT_LE(box->bottom - box->top, 1.0) << "gone at once";
  settle();
  decorated->setHistory(messages, {2});  // the same change again tells nothing more
  settle();
  EXPECT_EQ(vanished, std::vector<int64_t>{2});
  Gtk::Settings::get_default()->property_gtk_enable_animations() = true;
}

namespace choice_rows {

// A picked choice whose text is long: the body, the option listing and the picked line. The body
// is 5975 UTF-16 units of four-unit words, so the raw text is cut after unit 4000 and then on the
// blank line before the picked line (the last paragraph end within 2000 units), which leaves the
// listing at the end of a middle segment.
ChatMessage longPickedChoice(std::string& body) {
  body.clear();
  for (int w = 0; w < 1493; ++w) body += "chữ ";
  body += "chữ";
  ChatMessage m{.id = 1, .botId = 5, .fromBot = true, .text = body + "\n\n1. ⭐ Có\n2. Không\n\n✅ Đã chọn: Có",
                .date = *instantFromSeconds(1765980000)};
  ChoiceInfo choice;
  choice.options = {{"clpick:1:0", "Có"}, {"clpick:1:1", "Không"}};
  choice.recommended = 0;
  choice.state = "picked";
  choice.picked = 0;
  choice.listed = true;
  m.choice = choice;
  return m;
}

std::string withoutSpace(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\n') out += c;
  }
  return out;
}

}  // namespace choice_rows

TEST_F(MessageListViewTest, EverySegmentOfALongChoiceMessageShowsItsTextWithoutTheListing) {
  std::string body;
  view.setHistory({choice_rows::longPickedChoice(body)});
  settleList();
  const std::vector<message_list::MessageRow>& rows = view.rows();
  ASSERT_GT(rows.size(), 1u);
  const int count = rows.back().segCount;
  // The rows are visited from the newest end up; each one is read while it is built.
  std::vector<std::optional<std::string>> texts(static_cast<size_t>(count));
  bool cardsUnderLast = false;
  const auto allRead = [&] { return std::all_of(texts.begin(), texts.end(), [](const auto& t) { return t.has_value(); }); };
  for (double offset = 0; offset < 20000 && !allRead(); offset += 300) {
    view.list().setOffset(offset);
    settleList();
    for (int seg = 0; seg < count; ++seg) {
      Gtk::Widget* row = view.list().rowWidget(message_list::rowKey(1, seg));
      if (row == nullptr || texts[static_cast<size_t>(seg)]) continue;
      auto* bubble = dynamic_cast<chat::MessageBubble*>(
          findWidget(*row, [](Gtk::Widget& w) { return dynamic_cast<chat::MessageBubble*>(&w) != nullptr; }));
      ASSERT_NE(bubble, nullptr);
      EXPECT_NE(bubble->text(), nullptr) << "segment " << seg << " shows no text";
      std::string text;
      if (bubble->text() != nullptr) {
        for (Gtk::Label* label : bubble->text()->paragraphs()) text += label->get_text() + "\n";
      }
      texts[static_cast<size_t>(seg)] = text;
      if (seg == count - 1) cardsUnderLast = bubble->choicePanel() != nullptr;
      if (seg == count - 2) saveScreenshot(window, "message-list-long-choice");
    }
  }
  std::string joined;
  for (int seg = 0; seg < count; ++seg) {
    ASSERT_TRUE(texts[static_cast<size_t>(seg)]) << "segment " << seg << " never built";
    EXPECT_EQ(texts[static_cast<size_t>(seg)]->find("Không"), std::string::npos) << "segment " << seg;
    joined += *texts[static_cast<size_t>(seg)];
  }
  EXPECT_TRUE(choice_rows::withoutSpace(joined) == choice_rows::withoutSpace(body))
      << "the segments join to exactly the text above the cards";
  EXPECT_TRUE(cardsUnderLast) << "the cards stand under the last segment";
}

}  // namespace
}  // namespace plimo::testing
