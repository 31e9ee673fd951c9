// Message rows in real windows: how they look at a wide and a narrow window (pictures saved under
// <build>/shots for a person to look at), the widths they take, the failed-send actions, and links
// that open at once or ask first when clicked.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>
#include <vector>

#include "app/async/virtual_clock.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/message_list/text_segments.h"
#include "app/screens/chat/rows/message_bubble.h"
#include "app/screens/chat/rows/rich_text_view.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/support/gtk/spoken.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

using chat::BubbleInput;
using chat::MessageBubble;
using message_list::LiveSpan;

// 14:05 local time on some day.
Instant at(int hour, int minute) {
  // Built as local time and then turned into epoch seconds, so a message set to 14:05 falls at
  // 14:05 on the wall clock in whatever time zone the machine runs.
  const Glib::DateTime local = Glib::DateTime::create_local(2026, 12, 17, hour, minute, 0);
  return *instantFromSeconds(local.to_unix());
}

// The tests give negative ids to messages still being sent and also set `pending` on them by hand;
// the id alone does not do it here. All messages share one date, so rows differ only by what a
// test sets.
ChatMessage message(int64_t id, bool incoming, std::string text) {
  return ChatMessage{.id = id, .botId = 5, .fromBot = incoming, .text = std::move(text), .date = at(14, 5)};
}

// The id matters beyond the data: the tests find a file's widget by it, as in `file-d1` for id
// `d1` and `photo-p0` for id `p0`.
ChatFile file(std::string id, std::string kind, std::string name, int64_t size, std::string mime = "") {
  return ChatFile{.botId = 5, .id = std::move(id), .kind = std::move(kind), .name = std::move(name), .mime = std::move(mime),
                  .size = size};
}

class MessageBubbleTest : public ::testing::Test {
 protected:
  // GTK must be up before `show` builds a widget, and the language is fixed because the tests
  // compare labels with their Vietnamese wording.
  MessageBubbleTest() {
    initGtk();
    setCurrentLanguage("vi");
  }
  // Members are destroyed in reverse order of declaration, which would end the theme while the
  // rows still stood. Dropping the window here takes the rows down first, with the theme and the
  // clock they were built with still alive.
  ~MessageBubbleTest() override {
    window.reset();
  }

  // A window of `width` holding the rows one under the other on the chat background.
  void show(int width, std::vector<BubbleInput> inputs, int height = -1) {
    // Replacing the window destroys the previous one with its managed rows, so pointers a test
    // took from an earlier `show` are dead from here on. `bubbles` is emptied below for the same
    // reason.
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(width, height > 0 ? height : 200);
    auto* page = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, PlimoPalette::current().chatBg,
                                                     message_list::Corners{0, 0, 0, 0});
    page->set_margin_start(0);
    auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    rows->set_margin_start(12);
    rows->set_margin_end(12);
    rows->set_margin_top(12);
    rows->set_margin_bottom(8);
    bubbles.clear();
    for (BubbleInput& input : inputs) {
      // Set here for each row, over anything the caller put in, so a row lays itself out for the
      // same width that the tests pass to `bubbleWidths`.
      input.windowWidth = width;
      // The container owns the managed row; `bubbles` only borrows it. The row runs on the virtual
      // clock, so its timed changes happen when a test advances that clock.
      auto* row = Gtk::make_managed<MessageBubble>(clock, std::move(input));
      bubbles.push_back(row);
      rows->pack_start(*row, Gtk::PACK_SHRINK);
    }
    page->pack_start(*rows, Gtk::PACK_SHRINK);
    // With a height, the page scrolls up and down inside a fixed area, so a long text does not
    // stretch the window. Without one, the window starts at 200 and grows to what its rows need.
    if (height > 0) {
      scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
      scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
      scroller->set_size_request(width, height);
      scroller->add(*page);
      window->add(*scroller);
    } else {
      window->add(*page);
    }
    window->show_all();
    // The window gets its size from the window system some time after `show_all`. Positions and
    // widths read before that would belong to an unfinished layout.
    waitFor([&] { return window->get_allocated_width() == width; });
    pump();
  }

  // One row of each look, in a fixed order: formatted text, own reply, forward, group message,
  // album, document, pending and failed. The widths test reads row 3, the short group message, by
  // index, and looks up parts by their keys, so a new row belongs at the end.
  std::vector<BubbleInput> gallery() {
    std::vector<BubbleInput> rows;
    rows.push_back({.messages = {message(1, true, "Chào bạn! Đây là **chữ đậm**, `mã ngắn` và https://plimo.vn/tro-giup.")}});
    BubbleInput own{.messages = {message(2, false, "Cảm ơn, mình đọc rồi. [Trang chủ](https://plimo.vn) nhé @someone")}};
    own.reply = ReplyRef{.id = 1, .fromBot = true, .name = "Lan", .text = "Chào bạn! Đây là chữ đậm"};
    own.replyAuthor = "Lan";
    own.read = true;
    own.tickChat.person = true;
    rows.push_back(std::move(own));
    ChatMessage forwarded = message(3, true, "Tin được chuyển tiếp từ một nhóm khác.");
    forwarded.forwardFrom = ForwardFrom{.id = 9, .name = "Nhóm Đọc Sách"};
    rows.push_back({.messages = {forwarded}});
    rows.push_back({.messages = {message(4, true, "Mình là thành viên của nhóm.")}, .groupChat = true,
                    .senderName = std::string("Nguyễn Minh Anh")});
    // Three messages with the same `album` value go into one input and so make one row. Only the
    // last carries text, which serves as the caption of the whole album.
    std::vector<ChatMessage> album;
    for (int i = 0; i < 3; ++i) {
      ChatMessage photo = message(10 + i, false, i == 2 ? "Ba tấm ảnh chuyến đi" : "");
      photo.album = "trip";
      photo.file = file("p" + std::to_string(i), "photo", "anh-" + std::to_string(i + 1) + ".jpg", 240000 + i * 1000,
                        "image/jpeg");
      album.push_back(photo);
    }
    rows.push_back({.messages = album});
    ChatMessage document = message(20, true, "");
    // 3 × 1 048 576 + 400 000 is 3 545 728 bytes, about 3.4 MiB, so the size shown is not a whole
    // number of units.
    document.file = file("d1", "document", "bao-cao-quy-4.pdf", 3 * 1048576 + 400000, "application/pdf");
    rows.push_back({.messages = {document}});
    ChatMessage pending = message(-1, false, "Tin này đang gửi…");
    pending.pending = true;
    rows.push_back({.messages = {pending}});
    ChatMessage failed = message(-2, false, "Tin này không gửi được.");
    failed.pending = true;  // a failed send stays staged
    // This row and the one before it are both `pending`; the problem text is what tells a failed
    // send from one still under way.
    rows.push_back({.messages = {failed},
                    .sendProblem = std::string("Không gửi được: mất kết nối.")});
    return rows;
  }

  // A long text in three segments: it opens with a bold sentence longer than an opening piece, so
  // its head is not cut finer.
  std::vector<BubbleInput> longText() {
    std::string text = "**Bản ghi dài";
    while (text.size() < 900) text += " rất dài";
    text += "**\n\n";
    // Here the length is counted in UTF-16 units, unlike the byte count above. The numbered
    // sentences make each stretch of text different, and the loop ends with the first sentence
    // that reaches 9000.
    for (int i = 0; kit::utf16Length(text) < 9000; ++i) {
      text += "Đoạn " + std::to_string(i) + " của một bản ghi rất dài. ";
    }
    const message_list::Segments segments = cache.segmentsFor(30, std::nullopt, icu::UnicodeString::fromUTF8(text));
    std::vector<BubbleInput> rows;
    for (size_t s = 0; s < segments->size(); ++s) {
      // Each row carries the whole message and the same segment list; only `segment` says which
      // part it draws. The rows must stay in this order, since the test compares each with the one
      // above it.
      rows.push_back({.messages = {message(30, true, text)},
                      .segment = static_cast<int>(s),
                      .segments = static_cast<int>(segments->size()),
                      .segmentList = segments});
    }
    return rows;
  }

  // A point of the window inside the first character of `word` in the label's text.
  std::pair<int, int> pointOn(Gtk::Label& label, const std::string& word) { return pointOnText(*window, label, word); }

  async::VirtualClock clock;
  message_list::SegmentCache cache;
  std::unique_ptr<Gtk::Window> window;
  std::vector<MessageBubble*> bubbles;
  // Set only by a `show` that is given a height, and owned by that window. Use it only after such
  // a call and before the next `show`.
  Gtk::ScrolledWindow* scroller = nullptr;
  DarkTheme theme;
};

// A row whose name or text holds bytes that are not UTF-8 still gets its stamp, so the list draws it
// and everything after it; the bad bytes stand as U+FFFD.
TEST_F(MessageBubbleTest, ARowWithBytesThatAreNotUtf8StillGetsItsStamp) {
  ChatMessage staged = message(-5, false, "caf\xe9");
  // The escapes end at the `o`, which is not a hex digit, so each is the single byte 0xE1. In
  // UTF-8 that byte opens a three-byte character, and the letter after it cannot continue one.
  staged.file = file("", "document", "b\xe1o c\xe1o.pdf", 1200, "application/pdf");
  staged.pending = true;
  std::string stamp;
  ASSERT_NO_THROW(stamp = chat::bubbleStamp({.messages = {staged}, .senderName = std::string("L\xea")}));
  EXPECT_TRUE(g_utf8_validate(stamp.data(), static_cast<gssize>(stamp.size()), nullptr));
  // Each bad byte is replaced by exactly one U+FFFD and the letters around it stay, so the file
  // name can still be recognised in the stamp.
  EXPECT_NE(stamp.find("b\uFFFDo c\uFFFDo.pdf"), std::string::npos) << stamp;
}

TEST_F(MessageBubbleTest, RowsAtAWideAndANarrowWindowKeepTheirWidths) {
  for (int width : {1200, 300}) {
    SCOPED_TRACE(width);
    show(width, gallery());
    const message_list::BubbleWidths w = message_list::bubbleWidths(width);
    int segmentRows = 0;
    for (MessageBubble* row : bubbles) {
      const int bubbleWidth = row->bubble().get_allocated_width();
      int requested = 0;
      int unused = 0;
      row->bubble().get_size_request(requested, unused);
      // GTK reports -1 for a width that was not set, so a positive number marks a row with a fixed
      // width, as segments have. The gallery holds no segments, which is why the count must end at
      // 0.
      if (requested > 0) {
        ++segmentRows;
        EXPECT_EQ(bubbleWidth, static_cast<int>(w.max)) << "segments take all of W";
      } else {
        // The cast drops any fraction, so one pixel is allowed: with a limit of 419.6 the cast
        // gives 419, and a bubble rounded up to 420 still passes.
        EXPECT_LE(bubbleWidth, static_cast<int>(w.max) + 1);
      }
      EXPECT_EQ(row->bubble().get_halign(), row->own() ? Gtk::ALIGN_END : Gtk::ALIGN_START);
    }
    EXPECT_EQ(segmentRows, 0);
    // The short incoming text shrinks to its content.
    EXPECT_LT(bubbles[3]->bubble().get_allocated_width(), static_cast<int>(w.max));
    Gtk::Widget* tile = findByKey(*window, "file-d1");
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->get_allocated_width(), static_cast<int>(w.media));
    EXPECT_NE(findByKey(*window, "reply-quote"), nullptr);
    EXPECT_NE(findByKey(*window, "forward-from"), nullptr);
    EXPECT_NE(findByKey(*window, "sender-name"), nullptr);
    EXPECT_NE(findByKey(*window, "pending-mark"), nullptr);
    EXPECT_NE(findByKey(*window, "send-failed-mark"), nullptr);
    // Read aloud as words, not as the marks' symbols.
    EXPECT_EQ(spokenName(*findByKey(*window, "pending-mark")), "Đang gửi");
    EXPECT_EQ(spokenName(*findByKey(*window, "send-failed-mark")), "Chưa gửi được");
    EXPECT_EQ(findAllByKey(*window, "photo-p0").size() + findAllByKey(*window, "photo-p1").size() +
                  findAllByKey(*window, "photo-p2").size(),
              3u);
    saveScreenshot(*window, "message-rows-" + std::to_string(width));
  }
}

TEST_F(MessageBubbleTest, ALongTextDrawsAsSegmentsJoinedEdgeToEdge) {
  for (int width : {1200, 300}) {
    SCOPED_TRACE(width);
    show(width, longText(), 900);
    // Stops the test here if the text was cut otherwise, because the seam below is measured
    // between the first two rows.
    ASSERT_EQ(bubbles.size(), 3u);
    const int w = static_cast<int>(message_list::bubbleWidths(width).max);
    for (size_t i = 0; i < bubbles.size(); ++i) {
      Gtk::Allocation box = bubbles[i]->bubble().get_allocation();
      EXPECT_EQ(box.get_width(), w) << i;
      if (i == 0) continue;
      int top = 0;
      int previousBottom = 0;
      int unused = 0;
      // The bubbles sit in different rows, so both edges are turned into window coordinates before
      // they are compared. If the bubble above starts at 12 and is 500 high, this one must start
      // at 512; any gap or overlap breaks the equality.
      bubbles[i]->bubble().translate_coordinates(*window, 0, 0, unused, top);
      Gtk::Widget& previous = bubbles[i - 1]->bubble();
      previous.translate_coordinates(*window, 0, previous.get_allocated_height(), unused, previousBottom);
      EXPECT_EQ(top, previousBottom) << "segment " << i << " joins the one above";
    }
    // Show the first seam in the middle of the picture.
    int seam = 0;
    int unused = 0;
    bubbles[1]->bubble().translate_coordinates(*bubbles[0], 0, 0, unused, seam);
    // 450 is half of the 900 pixel height. A seam at 1200 scrolls to 750 and lands mid-window; a
    // seam nearer the top than 450 would give a negative value, so it is held at 0.
    scroller->get_vadjustment()->set_value(std::max(0, seam - 450));
    pump();
    saveScreenshot(*window, "message-long-text-" + std::to_string(width));
  }
}

TEST_F(MessageBubbleTest, AFailedSendOffersRetryAndDiscard) {
  // The callbacks hold references to these locals, while the rows live on in the fixture's window.
  // Nothing may click them once the test body has returned.
  int retried = 0;
  int discarded = 0;
  ChatMessage failed = message(-2, false, "Không tới nơi.");
  failed.pending = true;
  show(800, {{.messages = {failed},
              .sendProblem = std::string("Không gửi được."),
              .onRetry = [&] { ++retried; },
              .onDiscard = [&] { ++discarded; }}});
  auto* retry = dynamic_cast<Gtk::Button*>(findByKey(*window, "send-retry"));
  auto* discard = dynamic_cast<Gtk::Button*>(findByKey(*window, "send-discard"));
  ASSERT_NE(retry, nullptr);
  ASSERT_NE(discard, nullptr);
  EXPECT_EQ(chat::textButtonLabel(*retry), "Gửi lại");
  EXPECT_EQ(chat::textButtonLabel(*discard), "Xoá");
  click(*retry);
  EXPECT_EQ(retried, 1);
  EXPECT_EQ(discarded, 0);
  click(*discard);
  EXPECT_EQ(discarded, 1);
  EXPECT_EQ(findByKey(*window, "sent-ticks"), nullptr) << "no ticks while the send failed";
}

TEST_F(MessageBubbleTest, ClickedLinksReportWhetherTheyOpenAtOnce) {
  std::vector<LiveSpan> taps;
  // The first link's label is its own address, so the reader sees where it leads and it opens at
  // once. The second shows other words over its address, so it must report that it has to ask.
  show(800, {{.messages = {message(1, true, "[https://a.vn](https://a.vn) hay [bấm vào](https://b.vn)")},
              .onTap = [&](const LiveSpan& span) { taps.push_back(span); }}});
  chat::RichTextView* text = bubbles[0]->text();
  ASSERT_NE(text, nullptr);
  Gtk::Label& label = *text->paragraphs().at(0);
  // Clicks through the X server at the middle of each link's first character.
  for (const char* word : {"https://a.vn", "bấm vào"}) {
    const auto [x, y] = pointOn(label, word);
    clickAt(*window, x, y);
  }
  ASSERT_EQ(taps.size(), 2u);
  EXPECT_EQ(taps[0].target, "https://a.vn");
  EXPECT_TRUE(taps[0].opensAtOnce);
  EXPECT_EQ(taps[1].target, "https://b.vn");
  EXPECT_FALSE(taps[1].opensAtOnce);
}

TEST_F(MessageBubbleTest, TheReplyButtonShowsWhileTheMouseIsOverTheBubbleOrTheButton) {
  int replies = 0;
  show(800, {{.messages = {message(1, true, "Một tin để trả lời.")}, .onReply = [&] { ++replies; }},
             {.messages = {message(2, false, "Tin của mình.")}, .onReply = [&] { ++replies; }}});
  auto* button = dynamic_cast<Gtk::Button*>(findByKey(*bubbles[0], "bubble-reply-hover"));
  ASSERT_NE(button, nullptr);
  // A hidden button is judged by opacity and sensitivity, not by GTK's visible flag, so it counts
  // as hidden even while it keeps its place in the layout.
  auto shown = [&] { return button->get_opacity() == 1.0 && button->get_sensitive(); };
  // The pointer may be anywhere when the test starts, perhaps over a row. Moving it away first
  // gives a known hidden state to begin from.
  movePointer(*window, 400, window->get_allocated_height() - 5);  // below both rows
  EXPECT_TRUE(waitFor([&] { return !shown(); }));
  // The incoming row's button stands right of its bubble, the own row's left of it.
  int bubbleX = 0;
  int buttonX = 0;
  int y = 0;
  bubbles[0]->bubble().translate_coordinates(*window, 0, 0, bubbleX, y);
  button->translate_coordinates(*window, 0, 0, buttonX, y);
  EXPECT_GT(buttonX, bubbleX);
  Gtk::Widget* mine = findByKey(*bubbles[1], "bubble-reply-hover");
  bubbles[1]->bubble().translate_coordinates(*window, 0, 0, bubbleX, y);
  mine->translate_coordinates(*window, 0, 0, buttonX, y);
  EXPECT_LT(buttonX, bubbleX);

  pointAt(bubbles[0]->bubble());
  ASSERT_TRUE(waitFor(shown));
  saveScreenshot(*window, "message-reply-hover");
  // No waiting for the button to come back: it has to be shown still after the pointer has left
  // the bubble, or it would vanish just as the user reaches for it.
  pointAt(*button);  // from the bubble straight onto the button
  pump();
  EXPECT_TRUE(shown());
  click(*button);
  EXPECT_EQ(replies, 1);
  // In a window 800 wide the rows end at 788 and begin 12 from the top, so the point 790, 5 lies
  // in the margins.
  movePointer(*window, 790, 5);  // off both
  EXPECT_TRUE(waitFor([&] { return !shown(); }));
}

TEST_F(MessageBubbleTest, ACodeBlockCopiesItsCodeAndSaysSoForTwoSeconds) {
  show(800, {{.messages = {message(1, true, "Chạy lệnh:\n```bash\nmake -j 6   \n```\nxong.")}}});
  auto* copy = dynamic_cast<Gtk::Button*>(findByKey(*window, "code-copy"));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(chat::textButtonLabel(*copy), "Chép");
  // A known value goes in first, so text left on the clipboard by an earlier copy cannot pass for
  // this one.
  Gtk::Clipboard::get()->set_text("before");
  click(*copy);
  // The code line was typed with three spaces at its end; the copy comes without them, and without
  // the fence or its language name.
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), "make -j 6");
  EXPECT_EQ(chat::textButtonLabel(*copy), "Đã chép");
  saveScreenshot(*window, "message-code-block");
  // 1900 ms is just short of the two seconds, and 200 more makes 2100, just past them. The virtual
  // clock makes both steps without real waiting.
  advance(clock, std::chrono::milliseconds(1900));
  EXPECT_EQ(chat::textButtonLabel(*copy), "Đã chép");
  advance(clock, std::chrono::milliseconds(200));
  EXPECT_EQ(chat::textButtonLabel(*copy), "Chép");
}

TEST_F(MessageBubbleTest, ARightClickOnALiveSpanOpensItsOwnMenu) {
  // Stands in for the chat's known commands: `help` is answered with the text to send, and any
  // other command with nothing.
  const message_list::TokenSupport tokens{[](const std::string& command, const std::optional<std::string>&) {
    return command == "help" ? std::optional<std::string>("/help") : std::nullopt;
  }};
  struct Case {
    const char* text;
    const char* word;
    const char* openKey;
    const char* openLabel;
    const char* copyKey;
    const char* copyLabel;
    const char* copied;
    const char* notice;
    const char* opens;  // the tapped span's target
  };
  // What is copied and what a tap reports can differ: a mention is copied as `@someone`, but its
  // target is `someone`. A link copies its address, not the words shown, and a command is the same
  // in both.
  const Case cases[] = {
      {"xem [bấm vào](https://b.vn/x) nhé", "bấm", "link-open", "Mở liên kết", "link-copy", "Sao chép liên kết",
       "https://b.vn/x", "Đã sao chép liên kết", "https://b.vn/x"},
      {"hỏi @someone nhé", "@someone", "token-open", "Mở cuộc trò chuyện", "token-copy", "Sao chép tên", "@someone",
       "Đã sao chép @someone", "someone"},
      {"gõ /help đi", "/help", "token-open", "Gửi lệnh", "token-copy", "Sao chép lệnh", "/help", "Đã sao chép /help",
       "/help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<LiveSpan> taps;
    std::vector<std::string> notices;
    show(800, {{.messages = {message(1, true, c.text)},
                .tokens = &tokens,
                .onTap = [&](const LiveSpan& span) { taps.push_back(span); }}});
    chat::RichTextView* text = bubbles[0]->text();
    ASSERT_NE(text, nullptr);
    text->setNotice([&](const std::string& notice) { notices.push_back(notice); });
    const auto [x, y] = pointOn(*text->paragraphs().at(0), c.word);
    Gtk::Clipboard::get()->set_text("before");
    clickAt(*window, x, y, 3);
    // The menu is null until a right click asks for it and may appear a little later, so the
    // pointer is tested before its visibility.
    ASSERT_TRUE(waitFor([&] { return text->spanMenu() != nullptr && text->spanMenu()->get_visible(); }));
    EXPECT_TRUE(taps.empty()) << "a right click acts on nothing by itself";
    auto* open = dynamic_cast<Gtk::MenuItem*>(findByKey(*text->spanMenu(), c.openKey));
    auto* copy = dynamic_cast<Gtk::MenuItem*>(findByKey(*text->spanMenu(), c.copyKey));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(open->get_label(), c.openLabel);
    EXPECT_EQ(copy->get_label(), c.copyLabel);
    // Copy comes before open, so the single tap counted further down shows that copying did not
    // open anything. Activating the item runs its action without a real click on the popup.
    copy->activate();
    EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), c.copied);
    EXPECT_EQ(notices, std::vector<std::string>{c.notice});
    open->activate();
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_EQ(taps[0].target, c.opens);
    text->spanMenu()->popdown();
  }
}

TEST_F(MessageBubbleTest, ARightClickOnTheBubbleAsksForTheRowsMenuButNotOnALink) {
  std::vector<std::pair<int, int>> asked;
  show(800, {{.messages = {message(1, true, "một tin có [liên kết](https://b.vn/x) ở giữa")},
              .onMenu = [&](Gtk::Widget&, int x, int y) { asked.emplace_back(x, y); }}});
  chat::RichTextView* text = bubbles[0]->text();
  ASSERT_NE(text, nullptr);
  const auto [lx, ly] = pointOn(*text->paragraphs().at(0), "liên");
  clickAt(*window, lx, ly, 3);
  ASSERT_TRUE(waitFor([&] { return text->spanMenu() != nullptr && text->spanMenu()->get_visible(); }));
  EXPECT_TRUE(asked.empty()) << "the link's own menu, not the row's";
  // An open GTK menu grabs the pointer, so it must be closed, and the closing carried through,
  // before the next click can reach the bubble.
  text->spanMenu()->popdown();
  pump();
  const auto [wx, wy] = pointOn(*text->paragraphs().at(0), "một");
  clickAt(*window, wx, wy, 3);
  ASSERT_TRUE(waitFor([&] { return !asked.empty(); }));
  int bx = 0;
  int by = 0;
  // The click was made in window coordinates but the callback reports them relative to the bubble.
  // Converting the same point gives the exact pair to expect.
  ASSERT_TRUE(window->translate_coordinates(bubbles[0]->bubble(), wx, wy, bx, by));
  EXPECT_EQ(asked.front(), std::make_pair(bx, by)) << "at the click, in the bubble's coordinates";
  clickAt(*window, wx, wy, 1);
  pump();
  EXPECT_EQ(asked.size(), 1u) << "a primary click is not a menu";
}

TEST_F(MessageBubbleTest, MarkupInATextShowsAsTyped) {
  const std::string text = R"(<b>x</b> & <a href="http://evil">y</a>)";
  show(800, {{.messages = {message(1, true, text)}}});
  chat::RichTextView* view = bubbles[0]->text();
  ASSERT_NE(view, nullptr);
  // Had the tags been read as markup, the label's text would have lost them. Equality with the
  // typed string shows that they were kept as plain characters.
  EXPECT_EQ(view->paragraphs().at(0)->get_text(), text);
  EXPECT_FALSE(view->paragraphs().at(0)->get_use_markup());
}

// A single message that records a call shows the call entry in place of its text: missed calls in
// rose, the entry one button when it calls back, and only a label when it cannot.
TEST_F(MessageBubbleTest, ACallLineShowsTheCallEntryInsteadOfTheText) {
  const auto callMessage = [](int64_t id, bool incoming, const char* outcome, int64_t duration) {
    ChatMessage m = message(id, incoming, "call text that must not show");
    // The call has its own id, such as `c41`, but the entry's key is built from the message id, as
    // in `call-line-41`.
    m.call = CallLine{.id = "c" + std::to_string(id), .incoming = incoming, .outcome = outcome, .duration = duration};
    return m;
  };
  int calledBack = 0;
  // Only 41 and 43 get a call-back action, and both are incoming. The last row is an ordinary
  // message that must keep its text and get no call entry.
  std::vector<BubbleInput> rows;
  rows.push_back({.messages = {callMessage(41, true, "busy", 0)}});
  rows.back().onCallAgain = [&] { ++calledBack; };
  rows.push_back({.messages = {callMessage(42, false, "answered", 65)}});
  rows.push_back({.messages = {callMessage(43, true, "answered", 3600)}});
  rows.back().onCallAgain = [&] { ++calledBack; };
  rows.push_back({.messages = {callMessage(44, false, "busy", 0)}});
  rows.push_back({.messages = {message(45, true, "Tin thường")}});
  show(420, std::move(rows));
  saveScreenshot(*window, "message-call-lines");

  Gtk::Widget* missed = findByKey(*window, "call-line-41");
  ASSERT_NE(missed, nullptr);
  EXPECT_NE(dynamic_cast<Gtk::Button*>(missed), nullptr);
  EXPECT_EQ(missed->get_accessible()->get_name(), "Cuộc gọi nhỡ. Gọi lại");
  Gtk::Widget* made = findByKey(*window, "call-line-42");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(dynamic_cast<Gtk::Button*>(made), nullptr);
  // 65 seconds read as 1:05, and 3600 as 1:00:00 with an hours part. The words for calling back
  // are added only where the row has that action.
  EXPECT_EQ(made->get_accessible()->get_name(), "Cuộc gọi đi · 1:05");
  EXPECT_EQ(findByKey(*window, "call-line-43")->get_accessible()->get_name(), "Cuộc gọi đến · 1:00:00. Gọi lại");
  // The same outcome reads differently by direction: `busy` on an incoming call is a missed call,
  // and on an outgoing one it means the other side's line was busy.
  EXPECT_EQ(findByKey(*window, "call-line-44")->get_accessible()->get_name(), "Máy bận");
  EXPECT_EQ(findByKey(*window, "call-line-45"), nullptr);
  EXPECT_EQ(bubbles[0]->text(), nullptr);
  ASSERT_NE(bubbles[4]->text(), nullptr);

  // The missed entry is drawn in rose, an outgoing busy one in the bubble's own text colour.
  const auto colourOf = [](Gtk::Widget& entry) {
    Gtk::Label* text = nullptr;
    findWidget(entry, [&](Gtk::Widget& w) {
      auto* label = dynamic_cast<Gtk::Label*>(&w);
      // The icon is a label too, so it is passed over and the search goes on to the first label
      // that holds words.
      if (label == nullptr || label->get_style_context()->has_class("plimo-icon")) return false;
      text = label;
      return true;
    });
    if (text == nullptr) return std::string();
    // The whole attribute list is compared as text, not the colour alone. Pango hands the string
    // over to the caller, so it is copied before being freed.
    char* attributes = pango_attr_list_to_string(gtk_label_get_attributes(text->gobj()));
    std::string out = attributes;
    g_free(attributes);
    return out;
  };
  EXPECT_NE(colourOf(*missed), colourOf(*findByKey(*window, "call-line-44")));

  click(*missed);
  // The entry for 42 is no button, so this click must leave the count at the one made by the
  // missed call.
  click(*made);
  EXPECT_EQ(calledBack, 1);
}

}  // namespace
}  // namespace plimo::testing
