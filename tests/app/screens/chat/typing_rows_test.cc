// The typing row at the newest end of a bot or group chat, in a window on the virtual clock: the
// dots while someone types, the working card with its ticking time, status and job list (compact
// from six jobs), and what it is read as. Pictures go to <build>/shots.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/async/virtual_clock.h"
#include "app/controls/paced_loop.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/job_list.h"
#include "app/screens/chat/rows/typing_rows.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/support/gtk/hidden_window.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using chat::TypingBubble;
using chat::TypingInputs;

// Shows a TypingBubble with chosen inputs and checks its header, spoken text, job rows and timers
// as virtual time moves. GtkStarted is a base of the fixture, so GTK starts before the fixture's
// window and box are constructed. show() replaces the bubble, and now() and ago() turn the virtual
// clock into the instants it measures from. Advancing that clock therefore moves both the timers
// and the elapsed times on the card.
struct GtkStarted {
  GtkStarted() { initGtk(); }
};

class TypingRowsTest : public ::testing::Test, private GtkStarted {
 public:
  TypingRowsTest() {
    setCurrentLanguage("vi");
    box.set_margin_start(16);
    box.set_margin_top(16);
    box.set_margin_end(16);
    window.add(box);
    window.set_default_size(560, 420);
  }
  ~TypingRowsTest() override { window.remove(); }

  // The plan's clock, moved with the virtual clock.
  Instant now() const { return start + std::chrono::milliseconds(clock.monotonicMs() - startMs); }
  // The result is a fixed instant, so time worked grows from there: ago(58) followed by an advance
  // of 1000 ms reads as 59 seconds.
  Instant ago(int64_t seconds) const { return now() - std::chrono::seconds(seconds); }

  // The old bubble leaves the box before it is destroyed, so a reference from an earlier call is
  // dead after the next one. Taps on jobs are collected by title in `tapped`.
  TypingBubble& show(TypingInputs inputs) {
    if (bubble) box.remove(*bubble);
    bubble = std::make_unique<TypingBubble>(clock, [this] { return now(); }, std::move(inputs),
                                            [this](const WorkJob& job) { tapped.push_back(job.title); });
    box.pack_start(*bubble, Gtk::PACK_SHRINK);
    window.show_all();
    // GTK gives a widget a width of 1 until it is laid out, so a larger width means the bubble has
    // its real size.
    waitFor([&] { return bubble->get_allocated_width() > 1; });
    return *bubble;
  }
  // Titles count from 1 while the row keys count from 0, so "job-hit-2" belongs to "Việc 3". All
  // jobs share the same status and start; without a start they have no running time.
  static std::vector<WorkJob> jobs(size_t n, const std::string& status = "", std::optional<Instant> startedAt = {}) {
    std::vector<WorkJob> out;
    for (size_t i = 0; i < n; ++i) {
      WorkJob job;
      job.title = "Việc " + std::to_string(i + 1);
      job.status = status;
      job.startedAt = startedAt;
      out.push_back(job);
    }
    return out;
  }

  DarkTheme theme;
  // Comes before beat, startMs and bubble because they are set up from it; being destroyed after
  // them, it is still there when the bubble goes.
  async::VirtualClock clock;
  PacedBeat beat{clock};  // the shared tickers and loops of the views
  const int64_t startMs = clock.monotonicMs();
  const Instant start = Instant(std::chrono::milliseconds(1'700'000'000'000));
  Gtk::Window window;
  Gtk::Box box{Gtk::ORIENTATION_VERTICAL};
  std::unique_ptr<TypingBubble> bubble;
  std::vector<std::string> tapped;
};

TEST_F(TypingRowsTest, TheCardReadsWhatTheBotIsDoing) {
  struct Case {
    const char* name;
    // A function rather than a value, so ago() reads the fixture's clock when the case is run.
    std::function<TypingInputs(TypingRowsTest&)> inputs;
    bool working;
    std::string header;
    std::string spoken;
    std::optional<async::Millis> ticks;
  };
  // A start time or a status makes it a working card, but time ticks only with a start: every
  // second during the turn, every minute after it. 3725 s is 1 hour, 2 minutes and 5 seconds; the
  // seconds are dropped, and the minutes are padded to "02" while the turn runs but not
  // afterwards.
  const std::vector<Case> cases = {
      {"someone types", [](TypingRowsTest&) { return TypingInputs{}; }, false, "", "Bot đang soạn…", std::nullopt},
      {"a photo goes", [](TypingRowsTest&) { return TypingInputs{.kind = "upload_photo"}; }, false, "",
       "Bot đang gửi ảnh…", std::nullopt},
      {"59 s of work", [](TypingRowsTest& t) { return TypingInputs{.since = t.ago(59)}; }, true,
       "Đang làm việc · 59 giây", "Bot đang làm việc · 59 giây", async::Millis(1000)},
      {"3725 s of work with a status",
       [](TypingRowsTest& t) { return TypingInputs{.status = "Đọc tệp", .since = t.ago(3725)}; }, true,
       "Đang làm việc · 1 giờ 02 phút", "Bot đang làm việc · 1 giờ 02 phút: Đọc tệp", async::Millis(1000)},
      {"after the turn",
       [](TypingRowsTest& t) {
         // Once the turn is over, the spoken text leaves the status out and names the independent
         // job instead, whose 125 s are still read to the second as 2 minutes 05.
         return TypingInputs{.status = "Đọc tệp", .since = t.ago(3725), .jobs = jobs(1, "", t.ago(125)),
                             .turnRunning = false};
       },
       true, "Đang làm việc · 1 giờ 2 phút", "Bot đang làm việc · 1 giờ 2 phút. Làm độc lập: Việc 1, đã chạy 2 phút 05 giây",
       async::Millis(60000)},
      {"a status alone", [](TypingRowsTest&) { return TypingInputs{.status = "Tìm kiếm"}; }, true, "Đang làm việc",
       "Bot đang làm việc: Tìm kiếm", std::nullopt},
  };
  for (const Case& c : cases) {
    TypingBubble& shown = show(c.inputs(*this));
    EXPECT_EQ(shown.working(), c.working) << c.name;
    EXPECT_EQ(shown.header(), c.header) << c.name;
    EXPECT_EQ(shown.spoken(), c.spoken) << c.name;
    EXPECT_EQ(shown.tickPeriod(), c.ticks) << c.name;
    EXPECT_NE(findByKey(shown, "typing-bubble"), nullptr) << c.name;
  }
  // The last case left a working card on screen, so the dots are put back for the picture.
  show(TypingInputs{});
  saveScreenshot(window, "typing-row-dots");
}

TEST_F(TypingRowsTest, TheWorkingTimeTicksEverySecondWhileTheTurnRuns) {
  TypingBubble& shown = show(TypingInputs{.since = ago(58), .jobs = jobs(1, "", ago(10))});
  EXPECT_EQ(shown.header(), "Đang làm việc · 58 giây");
  // The list and the row are kept by address, to see that a tick updates them in place.
  chat::JobList* list = shown.jobList();
  Gtk::Widget* row = findByKey(shown, "job-hit-0");
  advance(clock, 1000ms);
  EXPECT_EQ(shown.header(), "Đang làm việc · 59 giây");
  auto* header = dynamic_cast<Gtk::Label*>(findByKey(shown, "typing-header"));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->get_text(), "Đang làm việc · 59 giây");
  EXPECT_EQ(shown.jobList(), list) << "a tick changes the times, not the rows (a hovered row stays lit)";
  EXPECT_EQ(findByKey(shown, "job-hit-0"), row);
  EXPECT_EQ(row->get_accessible()->get_name(), "Việc 1, 11 giây");
  // The turn has now run 58 + 1 + 66 = 125 s, or 2 minutes 05, and the job 10 + 1 + 66 = 77 s, or
  // 1 minute 17.
  advance(clock, 66000ms);
  EXPECT_EQ(shown.header(), "Đang làm việc · 2 phút 05 giây");
  // ago(125) at this point is the same start as before, so what changes is the end of the turn and
  // the job's missing start time. It takes effect with setInputs() below.
  TypingInputs ended{.since = ago(125), .jobs = jobs(1), .turnRunning = false};
  EXPECT_EQ(shown.spoken(), "Bot đang làm việc · 2 phút 05 giây. Làm độc lập: Việc 1, đã chạy 1 phút 17 giây");
  shown.setInputs(ended);
  EXPECT_EQ(shown.header(), "Đang làm việc · 2 phút");
  // By now 184 s have passed, over 3 minutes, yet the header still says 2: the minute's tick
  // counts from setInputs(). One more second completes the 60 s and brings 185 s, shown as 3
  // minutes.
  advance(clock, 59000ms);
  EXPECT_EQ(shown.header(), "Đang làm việc · 2 phút") << "once a minute after the turn";
  advance(clock, 1000ms);
  EXPECT_EQ(shown.header(), "Đang làm việc · 3 phút");
}

TEST_F(TypingRowsTest, SixJobsSwitchToTheCompactListAndEachRowOpensItsJob) {
  struct Case {
    size_t jobs;
    bool compact;
    const char* shot;
  };
  // Five and six are the two sides of the switch to the compact list.
  for (const Case& c : std::vector<Case>{{5, false, "typing-row-five-jobs"}, {6, true, "typing-row-six-jobs"}}) {
    // Taps gather over the whole test, so the earlier case's title has to go before this one is
    // compared.
    tapped.clear();
    TypingBubble& shown =
        show(TypingInputs{.status = "Đang chạy các việc song song", .since = ago(200), .jobs = jobs(c.jobs, "bước 2", ago(75))});
    ASSERT_NE(shown.jobList(), nullptr);
    EXPECT_EQ(shown.jobList()->compact(), c.compact) << c.jobs;
    for (size_t i = 0; i < c.jobs; ++i) EXPECT_NE(findByKey(shown, "job-hit-" + std::to_string(i)), nullptr) << i;
    // The 75 s show the difference: the full list says 1 minute 15 seconds, the compact one just 1
    // minute.
    EXPECT_EQ(findByKey(shown, "job-hit-1")->get_accessible()->get_name(), c.compact ? "Việc 2, 1 phút, bước 2" : "Việc 2, 1 phút 15 giây, bước 2");
    Gtk::Widget* third = findByKey(shown, "job-hit-2");
    click(*third);
    EXPECT_EQ(tapped, std::vector<std::string>{"Việc 3"}) << c.jobs;
    saveScreenshot(window, c.shot);
  }
}

TEST_F(TypingRowsTest, LongStatusesTakeOneLineFromThreeJobsAndTwoBelow) {
  std::string longStatus;
  // Long enough to overflow two lines at this window's width, so the number of lines drawn is set
  // by the label's limit and not by the text.
  for (int i = 0; i < 40; ++i) longStatus += "đang đọc trang " + std::to_string(i) + " ";
  for (size_t n : {2u, 3u}) {
    TypingBubble& shown = show(TypingInputs{.since = ago(10), .jobs = jobs(n, longStatus)});
    Gtk::Widget* row = findByKey(shown, "job-hit-0");
    ASSERT_NE(row, nullptr);
    Gtk::Label* statusLabel = dynamic_cast<Gtk::Label*>(findWidget(*row, [&](Gtk::Widget& w) {
      auto* label = dynamic_cast<Gtk::Label*>(&w);
      // get_text() gives the whole string even when the label draws it cut short, so the full
      // status can be matched.
      return label && label->get_text() == longStatus;
    }));
    ASSERT_NE(statusLabel, nullptr) << n;
    EXPECT_EQ(statusLabel->get_lines(), n > 2 ? 1 : 2) << n;
    // get_lines() is just the limit that was set; the Pango layout tells how many lines were
    // really laid out.
    EXPECT_EQ(pango_layout_get_line_count(statusLabel->get_layout()->gobj()), n > 2 ? 1 : 2) << n;
  }
  saveScreenshot(window, "typing-row-long-statuses");
}

TEST_F(TypingRowsTest, AHiddenWindowHasNothingOfTheCardOnTheClock) {
  for (HiddenHow how : {HiddenHow::minimised, HiddenHow::toTray}) {
    // A fresh bubble in each round, since the clock has moved on; ago(58) makes it start from 58
    // seconds again.
    TypingBubble& shown = show(TypingInputs{.since = ago(58)});
    EXPECT_GT(clock.pendingTimers(), 0u) << "the dots and the working time move while shown";
    EXPECT_EQ(beat.liveLoops(), 1u) << "the dots' wave";
    EXPECT_EQ(hideWindow(window, beat, clock, how), 0u) << hiddenName(how);
    EXPECT_FALSE(beat.timerArmed()) << hiddenName(how);
    // Ten seconds pass while hidden. The header is brought up to date by a timer, so an unchanged
    // text shows that none fired.
    advance(clock, 10000ms);
    EXPECT_EQ(shown.header(), "Đang làm việc · 58 giây") << hiddenName(how) << ": nothing ran while hidden";
    showWindow(window, beat, clock);
    // Back from the tray, 58 + 10 = 68 s must be there at once. For a minimised window the
    // catching up is checked after the next second, at 69 s.
    if (how == HiddenHow::toTray) {
      EXPECT_EQ(shown.header(), "Đang làm việc · 1 phút 08 giây") << "shown again, it catches up at once";
    }
    EXPECT_TRUE(beat.timerArmed()) << hiddenName(how);
    advance(clock, 1000ms);
    EXPECT_EQ(shown.header(), "Đang làm việc · 1 phút 09 giây") << hiddenName(how) << ": caught up once shown";
  }
}

TEST_F(TypingRowsTest, TheDotsBounceInTurnAndRestBetween) {
  EXPECT_DOUBLE_EQ(chat::TypingDots::lift(0.25, 0), 1.0);
  // Compared with a tolerance, as 0.43 less the delay need not be exactly 0.25 in floating point.
  EXPECT_NEAR(chat::TypingDots::lift(0.43, 1), 1.0, 1e-9);
  EXPECT_DOUBLE_EQ(chat::TypingDots::lift(0.9, 0), 0.0) << "the still range";
  EXPECT_DOUBLE_EQ(chat::TypingDots::lift(0.6, 2), std::sin(2 * M_PI * 0.24));
}

}  // namespace
}  // namespace plimo::testing
