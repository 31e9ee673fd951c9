// The download button, ring and share mark in the real root view: the percentage, cancelling a small
// download at once and asking first for a large one, the check mark after a finished download, and
// pictures of each look (under <build>/shots/download-button-*.png).

#include <gtest/gtest.h>
#include <gtkmm/box.h>

#include <memory>

#include "app/controls/download_button.h"
#include "app/controls/share_mark.h"
#include "app/localisation/localisation.h"
#include "tests/app/controls/root_fixture.h"
#include "tests/support/loop_until.h"
#include "toolkit/control_key.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

// Drives a button, a ring and a mark that sit in one row, with the button and the ring fed by one
// shared progress notifier. The fixture makes the notifier, hands it to a new page and keeps its
// own pointer, so a test changes the state through that pointer and then reads the page's counters
// or the button's state. Each opening replaces the notifier, so a later change reaches the newest
// page only. Time is the fixture's clock, moved by hand, which lets the two-second look be checked
// without waiting for it.
class ButtonPage : public Gtk::Box {
 public:
  ButtonPage(async::Clock& clock, std::shared_ptr<DownloadProgressNotifier> progress, int64_t size)
      : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16),
        button(clock, progress, size, [this] { ++downloads; }, [this] { ++cancels; }),
        ring(progress, 0xFFFFFFFF),
        mark([this] { ++marks; }, 0xFF5EEAD4) {
    toolkit::setControlKey(button, "download-button");
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    pack_start(button, Gtk::PACK_SHRINK);
    pack_start(ring, Gtk::PACK_SHRINK);
    pack_start(mark, Gtk::PACK_SHRINK);
    show_all();
  }
  DownloadButton button;
  DownloadRing ring;
  ShareMark mark;
  // Members initialise in declaration order, so the counters become zero after the three controls
  // are built; a callback run from a control's constructor would not be counted.
  int downloads = 0;
  int cancels = 0;
  int marks = 0;
};

class DownloadButtonTest : public RootFixture {
 protected:
  // The label and tooltip checks compare Vietnamese text, so the language is set before a page is
  // built.
  void SetUp() override { setCurrentLanguage("vi"); }
  // The first state is in the notifier before the button exists, so the button meets it as a
  // starting value and not as a change.
  ButtonPage& open(int64_t size, DownloadProgress first) {
    progress = std::make_shared<DownloadProgressNotifier>(first);
    return pushPage(std::make_unique<ButtonPage>(clock, progress, size));
  }
  bool dialogShown() { return navigator().top() != nullptr && navigator().top()->isPopup(); }
  std::shared_ptr<DownloadProgressNotifier> progress;
};

// 125 of 1000 is 12.5 and rounds up to 13, while 994 of 1000 is 99.4 and stays at 99. The waiting
// row would give 50 by its numbers, yet has no text.
TEST(DownloadPercentTest, NearestWholePercentOnlyWhileTheTotalIsKnownAndNotWaiting) {
  struct Case {
    DownloadProgress progress;
    std::optional<std::string> text;
  } cases[] = {
      {{DownloadPhase::running, 125, 1000, ""}, "13%"},
      {{DownloadPhase::running, 994, 1000, ""}, "99%"},
      {{DownloadPhase::running, 500, 0, ""}, std::nullopt},
      {{DownloadPhase::waiting, 500, 1000, ""}, std::nullopt},
      {{DownloadPhase::done, 1000, 1000, ""}, "100%"},
  };
  for (const Case& c : cases) EXPECT_EQ(downloadPercent(c.progress), c.text) << c.progress.received;
  EXPECT_EQ(downloadPercent(std::nullopt), std::nullopt);
}

TEST_F(DownloadButtonTest, ASmallDownloadIsCancelledByOneTapAndALargeOneAsksFirst) {
  // The size passed here, not the total of 1000 in the progress, decides whether a tap asks: the
  // large page below has the same progress.
  ButtonPage& small = open(2'000'000, {DownloadPhase::running, 125, 1000, ""});
  saveScreenshot(window, "download-button-13-percent");
  EXPECT_EQ(small.button.label(), "Huỷ tải");
  click(small.button);
  EXPECT_EQ(small.cancels, 1);
  EXPECT_FALSE(dialogShown());
  // The small page is popped here, so its reference must not be used below.
  navigator().pop(false);
  pump();

  ButtonPage& large = open(60'000'000, {DownloadPhase::running, 125, 1000, ""});
  click(large.button);
  ASSERT_TRUE(waitFor([&] { return dialogShown(); }, &clock));
  advance(clock, 300ms);
  saveScreenshot(window, "download-button-asks");
  EXPECT_EQ(large.cancels, 0);
  EXPECT_TRUE(large.button.asking());
  large.button.tap();  // a second tap while the question is open does nothing
  EXPECT_EQ(large.cancels, 0);
  click(*findByKey(*root, "confirm-ok"));
  ASSERT_TRUE(waitFor([&] { return large.cancels == 1; }, &clock));
  EXPECT_FALSE(large.button.asking());
}

TEST_F(DownloadButtonTest, ADownloadThatEndsWhileTheQuestionIsOpenIsNotCancelled) {
  // With a total of 0 there is no percentage, and the question still opens.
  ButtonPage& large = open(60'000'000, {DownloadPhase::running, 0, 0, ""});
  click(large.button);
  ASSERT_TRUE(waitFor([&] { return dialogShown(); }, &clock));
  progress->set({DownloadPhase::done, 10, 10, ""});
  click(*findByKey(*root, "confirm-ok"));
  // No cancel is expected, so the wait is on the question closing; the count is read after that.
  ASSERT_TRUE(waitFor([&] { return !large.button.asking(); }, &clock));
  EXPECT_EQ(large.cancels, 0);
}

TEST_F(DownloadButtonTest, AFinishedDownloadShowsTheCheckMarkFor2SecondsAndATapDownloadsAgain) {
  ButtonPage& page = open(1000, {DownloadPhase::running, 10, 100, ""});
  progress->set({DownloadPhase::done, 100, 100, ""});
  EXPECT_TRUE(page.button.justDone());
  EXPECT_EQ(page.button.label(), "Tải xuống");
  saveScreenshot(window, "download-button-done");
  advance(clock, 1500ms);
  progress->set({DownloadPhase::done, 100, 101, ""});  // the same phase does not start the 2 s again
  // 1500 + 600 = 2100 ms since the first finish but only 600 since the second, so a restarted
  // timer would still show the mark.
  advance(clock, 600ms);
  EXPECT_FALSE(page.button.justDone());
  click(page.button);
  EXPECT_EQ(page.downloads, 1);
  progress->set({DownloadPhase::waiting, 0, 0, ""});
  EXPECT_EQ(page.button.tooltip(), "Đang chờ");
  saveScreenshot(window, "download-button-waiting");
  click(page.mark);
  EXPECT_EQ(page.marks, 1);
}

TEST_F(DownloadButtonTest, AButtonThatComesOnScreenAfterADownloadShowsTheCheckMarkFirst) {
  ButtonPage& page = open(1000, {DownloadPhase::done, 100, 100, ""});
  EXPECT_TRUE(page.button.justDone());
  advance(clock, 2100ms);
  EXPECT_FALSE(page.button.justDone());
  saveScreenshot(window, "download-button-idle");
}

// Only a turning spinner keeps a frame-clock tick: a still button or ring lets the window sleep, so
// a video on screen draws no frames while nothing moves.
TEST_F(DownloadButtonTest, OnlyASpinningRingKeepsAFrameTick) {
  struct Case {
    DownloadProgress progress;
    bool spins;
  } cases[] = {
      {{DownloadPhase::done, 10, 10, ""}, false},
      {{DownloadPhase::waiting, 0, 0, ""}, true},
      {{DownloadPhase::running, 5, 10, ""}, false},  // a ring at its share does not turn
      {{DownloadPhase::running, 5, 0, ""}, true},
      {{DownloadPhase::failed, 5, 10, "x"}, false},
  };
  // One page goes through all the rows in order. From the second row on, each expected value is
  // the opposite of the one before, so both starting and stopping the tick are covered.
  ButtonPage& page = open(100, DownloadProgress{DownloadPhase::failed, 0, 0, "x"});
  EXPECT_FALSE(page.button.ticking()) << "a still button holds no tick";
  EXPECT_FALSE(page.ring.ticking());
  for (const Case& c : cases) {
    progress->set(c.progress);
    turn();
    // The total is printed because two rows share the running phase and differ in it, 10 against
    // 0.
    EXPECT_EQ(page.button.ticking(), c.spins) << int(c.progress.phase) << " " << c.progress.total;
    EXPECT_EQ(page.ring.ticking(), c.spins) << int(c.progress.phase) << " " << c.progress.total;
  }
}

}  // namespace
}  // namespace plimo::testing
