// The report, block and delete-account flows and the blocked screen over a real application state,
// against the service double on 127.0.0.1, in the real root view under Xvfb: what reaches the server,
// what the dialogs allow while a request runs or after a refusal, and what the user is told.

#include <gtest/gtest.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/api/avatar_book.h"
#include "app/controls/avatar_view.h"
#include "app/appearance/plimo_palette.h"
#include "app/appearance/theme_store.h"
#include "app/controls/paced_loop.h"
#include "app/controls/theme_bootstrap.h"
#include "app/plimo_chat_app.h"
#include "app/screens/report/blocked_screen.h"
#include "app/screens/report/report_flow.h"
#include "app/state/people/people_state.h"
#include "tests/app/state/app_state_fixture.h"
#include "tests/support/gtk/widget_probe.h"
#include "toolkit/page_route.h"

namespace plimo::testing {
namespace {

// Whether a label under `root` shows exactly `text`.
bool showsText(Gtk::Widget& root, const std::string& text) {
  // The label has to match the whole text and be mapped, so one that is in the tree but not on
  // screen does not count.
  return findWidget(root, [&](Gtk::Widget& widget) {
           auto* label = dynamic_cast<Gtk::Label*>(&widget);
           return label != nullptr && label->get_text() == text && label->get_mapped();
         }) != nullptr;
}

// Each test gets a signed-in Anna, a second account Bob and the root view in an 800 by 640 window,
// with an empty page pushed on it. That page, `screen`, is the context the flows start from. A
// test stores its flow in `running`, then alternates clicks with until(), which lets the flow, GTK
// and the virtual clock move on.
class FlowTest : public StateTest {
 protected:
  // GTK has to be ready before the fixture is built, since `window` is a member and is constructed
  // ahead of the constructor's body.
  static void SetUpTestSuite() { initGtk(); }

  FlowTest() {
    bob = service.createAccount("bob", "Bob");
    signIn();
    themes = startThemes(std::make_unique<MemoryThemeStore>(),
                         std::make_unique<FixedPlatformBrightness>(Brightness::dark));
    root = std::make_unique<PlimoChatApp>(*state, themes->controller(), beat);
    window.set_default_size(800, 640);
    window.add(*root);
    window.show_all();
    // An EXPECT because a fatal assertion cannot be used in a constructor. Waiting for the full
    // width means the page is pushed into a view that already has its size.
    EXPECT_TRUE(until([&] { return window.get_mapped() && root->get_allocated_width() == 800; }));
    auto page = std::make_unique<Gtk::Box>();
    // The raw pointer is taken before the page moves into the route, which owns it from then on;
    // `screen` is valid only as long as that route keeps the page.
    screen = page.get();
    root->navigator().push(std::make_unique<toolkit::PageRoute>(std::move(page)), false);
    pump();
  }
  // The order matters: the flow goes first because it refers to the page and the state, then the
  // window lets go of the root view before that is destroyed, and the last pump runs what the
  // teardown left queued.
  ~FlowTest() override {
    running.reset();
    window.remove();
    root.reset();
    pump();
  }

  // Runs GTK and the state's loop (moving the virtual clock a frame at a time, for transitions and
  // toasts) until `done` holds.
  bool until(const std::function<bool()>& done) {
    // The condition is asked before the clock moves, so one that already holds does not wait for a
    // frame. The 400 rounds of 16 ms bound the frames to 6.4 s of virtual time, after which a
    // condition that never holds gives false instead of hanging.
    for (int round = 0; round < 400; ++round) {
      pump();
      if (done()) return true;
      clock.runUntil(done, Millis(0), Millis(15), Millis(5));
      if (done()) return true;
      clock.advance(Millis(16));
    }
    // Asked once more, because the last advance may have made it true.
    return done();
  }
  // A missing key records a failure and hands back the empty page, so the reference is valid and
  // the test goes on. Casting that page to a label or an entry by reference then throws
  // std::bad_cast.
  Gtk::Widget& key(const std::string& name) {
    Gtk::Widget* found = findByKey(*root, name);
    EXPECT_NE(found, nullptr) << name;
    return found ? *found : *screen;
  }
  // Unlike key(), this records no failure and wants the widget mapped, which makes it fit for
  // waiting and for checking that something is absent.
  bool present(const std::string& name) {
    Gtk::Widget* found = findByKey(*root, name);
    return found != nullptr && found->get_mapped();
  }
  // The report is about Bob and message 12 whatever `blockId` is, so only the offer to block
  // changes between calls. Storing the new flow destroys the one `running` held before, so an
  // earlier flow should be over by then.
  void openReport(std::optional<int64_t> blockId) {
    running = std::make_unique<async::Task<void>>(
        reportFlow(*screen, *state, blockId, "Bob", "Báo cáo Bob", ReportTarget{bob.id, bob.id, 12}));
    ASSERT_TRUE(until([&] { return present("report-send"); }));
    // The popup's entrance, so that pictures show it.
    clock.advance(Millis(200));
    pump();
  }
  void writeNote(const std::string& text) {
    auto* view = dynamic_cast<Gtk::TextView*>(&key("report-note"));
    ASSERT_NE(view, nullptr);
    view->get_buffer()->set_text(text);
  }

  DevService::Account bob;
  // `root` is built on both `beat` and `themes` and is declared after them: members are destroyed
  // in reverse order, so neither goes before it.
  PacedBeat beat{clock};
  std::unique_ptr<Themes> themes;
  std::unique_ptr<PlimoChatApp> root;
  Gtk::Window window;
  Gtk::Widget* screen = nullptr;
  std::unique_ptr<async::Task<void>> running;
};

TEST_F(FlowTest, AReportSendsTheReasonAndTheTrimmedNoteThenTheTickedBlock) {
  openReport(bob.id);
  saveScreenshot(window, "report-dialog");
  // No reason is chosen when the dialog opens, and without one the report cannot be sent.
  EXPECT_FALSE(key("report-send").get_sensitive());
  click(key("reason-abuse"));
  EXPECT_TRUE(key("report-send").get_sensitive());
  writeNote("  keeps sending threats \n");
  click(key("report-block"));
  EXPECT_TRUE(dynamic_cast<Gtk::CheckButton&>(key("report-block")).get_active());
  click(key("report-send"));
  // Both conditions are needed: the block follows the report, and the dialog closes only when the
  // flow has what it wants. If the wait fails, the dialog's own error text is printed.
  ASSERT_TRUE(until([&] { return state->people().isBlocked(bob.id) && !present("report-send"); }))
      << (present("report-error") ? dynamic_cast<Gtk::Label&>(key("report-error")).get_text() : "no error");
  const auto reports = service.requestsTo("POST", "/api/v1/reports");
  ASSERT_EQ(reports.size(), 1u);
  // The whole object is compared, so an extra or missing field fails as well as a wrong one. The
  // note arrives without its outer spaces and line break.
  EXPECT_EQ(reports[0].json(), (nlohmann::json{{"reason", "abuse"}, {"chat_id", bob.id}, {"message_id", 12},
                                               {"account_id", bob.id}, {"note", "keeps sending threats"}}));
  EXPECT_TRUE(until([&] {
    return showsText(*root, "Đã gửi báo cáo và chặn. Quản trị viên sẽ xem xét trong 24 giờ.");
  }));
  EXPECT_TRUE(running->done());
}

// Pixels of the note field near the muted colour the hint is drawn in.
int mutedInk(Gtk::Window& window, Gtk::Widget& view) {
  Cairo::RefPtr<Cairo::ImageSurface> surface = drawWindow(window);
  // Cairo may still hold drawing back; the flush has to come before the pixels are read directly.
  surface->flush();
  int left = 0, top = 0;
  // Gives the field's corner in window coordinates. The loops below clip the field to the surface,
  // so a field that reaches past an edge reads no memory outside the image.
  view.translate_coordinates(window, 0, 0, left, top);
  const uint32_t muted = PlimoPalette::current().muted;
  int count = 0;
  for (int y = std::max(0, top); y < std::min(surface->get_height(), top + view.get_allocated_height()); ++y) {
    // The stride is a row's length in bytes and may be more than its pixels take, so the row is
    // found by byte offset before it is read as 32-bit pixels.
    const auto* row = reinterpret_cast<const uint32_t*>(surface->get_data() + y * surface->get_stride());
    for (int x = std::max(0, left); x < std::min(surface->get_width(), left + view.get_allocated_width()); ++x) {
      bool near = true;
      // Compares the three low bytes one by one and ignores the top one. Each may differ by 24, so
      // a muted value of 128 accepts 104 to 152, which takes in slightly blended glyph edges but
      // not clearly different colours.
      for (int shift : {0, 8, 16}) near = near && std::abs(int((row[x] >> shift) & 0xFF) - int((muted >> shift) & 0xFF)) <= 24;
      count += near ? 1 : 0;
    }
  }
  return count;
}

TEST_F(FlowTest, TheNoteFieldDrawsItsHintUntilANoteIsWritten) {
  openReport(bob.id);
  Gtk::Widget& note = key("report-note");
  // The empty field gives the baseline. It must exceed 20, so the quarter used below is at least 5
  // and the second check cannot pass just because nothing was drawn.
  const int empty = mutedInk(window, note);
  EXPECT_GT(empty, 20) << "the hint is drawn in the empty field";
  writeNote("ghi chú");
  pump();
  // A quarter and not zero, as the edges of the written letters can blend into a similar shade:
  // with 200 pixels before, fewer than 50 may remain.
  EXPECT_LT(mutedInk(window, note), empty / 4) << "a written note takes the hint's place";
}

TEST_F(FlowTest, WithoutABlockTargetOrWithItAlreadyBlockedThereIsNoBlockBoxAndTheNoticeSaysOnlySent) {
  // Blocked through the state beforehand, so that the second turn has a target and still nothing
  // to offer.
  runStep(state->people().block(bob.id))->get();
  for (std::optional<int64_t> target : {std::optional<int64_t>{}, std::optional<int64_t>{bob.id}}) {
    SCOPED_TRACE(target ? "already blocked" : "no target");
    openReport(target);
    EXPECT_FALSE(present("report-block"));
    click(key("reason-spam"));
    click(key("report-send"));
    ASSERT_TRUE(until([&] { return !present("report-send"); }))
        << service.requestsTo("POST", "/api/v1/reports").size() << " sensitive "
        << key("report-send").get_sensitive();
    EXPECT_TRUE(until([&] { return showsText(*root, "Đã gửi báo cáo. Quản trị viên sẽ xem xét trong 24 giờ."); }));
    // An untouched note is sent as an empty string, not left out. The log grows over both turns,
    // so back() is the report of this one.
    EXPECT_EQ(service.requestsTo("POST", "/api/v1/reports").back().json()["note"], "");
  }
  // The one request is the block made at the start; neither report added another.
  EXPECT_EQ(service.requestsTo("PUT", "/api/v1/blocks/" + std::to_string(bob.id)).size(), 1u);
}

TEST_F(FlowTest, ARefusedBlockAfterAnAcceptedReportStaysInTheDialogAndSendingAgainSendsTheReportAgain) {
  // An account the server does not know: the report goes through, the block is refused.
  running = std::make_unique<async::Task<void>>(
      reportFlow(*screen, *state, 987654, "Ghost", "Báo cáo Ghost", ReportTarget{987654, 0, 0}));
  // Started by hand because openReport() is tied to Bob; the 200 ms below are the same wait for
  // the popup's entrance.
  ASSERT_TRUE(until([&] { return present("report-send"); }));
  clock.advance(Millis(200));
  pump();
  click(key("reason-other"));
  click(key("report-block"));
  click(key("report-send"));
  ASSERT_TRUE(until([&] { return present("report-error"); }));
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(key("report-error")).get_text(), "Không tìm thấy tài khoản.");
  // After the refusal the user can try again or leave: both buttons work, the tick is kept, and
  // the flow is not done while its dialog is open.
  EXPECT_TRUE(key("report-send").get_sensitive());
  EXPECT_TRUE(key("report-cancel").get_sensitive());
  EXPECT_TRUE(dynamic_cast<Gtk::CheckButton&>(key("report-block")).get_active());
  EXPECT_FALSE(running->done());

  click(key("report-send"));
  // The second report is awaited first. The error and the enabled button of the first attempt
  // could otherwise satisfy the next wait before anything was sent again.
  ASSERT_TRUE(until([&] { return service.requestsTo("POST", "/api/v1/reports").size() == 2; }));
  ASSERT_TRUE(until([&] { return present("report-error") && key("report-send").get_sensitive(); }));
  click(key("report-cancel"));
  ASSERT_TRUE(until([&] { return running->done(); }));
  // Leaving after a refused block must not claim that the block was made, although the reports
  // themselves were accepted.
  EXPECT_FALSE(showsText(*root, "Đã gửi báo cáo và chặn. Quản trị viên sẽ xem xét trong 24 giờ."));
}

TEST_F(FlowTest, AWrongPasswordKeepsTheDeleteDialogOpenWithTheServersTextAndTheUserSignedIn) {
  // Empty while the flow runs, then its answer. It is shared because `running` belongs to the
  // fixture and can outlive this test's locals.
  auto deleted = std::make_shared<std::optional<bool>>();
  // Captures nothing and takes all it needs as parameters: a coroutine keeps its parameters in its
  // own frame, while captures live in the lambda object, which is gone once the test body ends.
  auto flow = [](Gtk::Widget& context, AppState& state, std::shared_ptr<std::optional<bool>> out) -> async::Task<void> {
    *out = co_await deleteAccountFlow(context, state);
  };
  running = std::make_unique<async::Task<void>>(flow(*screen, *state, deleted));
  ASSERT_TRUE(until([&] { return present("delete-confirm"); }));
  clock.advance(Millis(200));
  pump();
  EXPECT_TRUE(showsText(*root, "Tài khoản @anna và mọi dữ liệu dưới đây bị xoá hẳn khỏi mọi máy chủ PLIMO Chat, ngay lập tức:"));
  EXPECT_FALSE(key("delete-confirm").get_sensitive());
  auto& password = dynamic_cast<Gtk::Entry&>(key("delete-password"));
  // One letter is enough to enable the button; whether the password is right is left to the
  // server.
  password.set_text("w");
  EXPECT_TRUE(key("delete-confirm").get_sensitive());
  password.set_text("wrong-one");
  click(key("delete-confirm"));
  ASSERT_TRUE(until([&] { return present("delete-error"); }));
  saveScreenshot(window, "delete-account-refused");
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(key("delete-error")).get_text(), "Mật khẩu không đúng.");
  EXPECT_TRUE(key("delete-confirm").get_sensitive());
  EXPECT_TRUE(key("delete-cancel").get_sensitive());
  EXPECT_EQ(password.get_text(), "wrong-one");
  EXPECT_NE(state->user(), nullptr);
  // A wrong password is no answer of the flow: the result stays empty, not false, until the dialog
  // is over.
  EXPECT_FALSE(deleted->has_value());

  password.set_text("secret123");
  click(key("delete-confirm"));
  ASSERT_TRUE(until([&] { return deleted->has_value(); }));
  // The first star goes through the shared pointer and the second through the optional, which the
  // wait above has shown to hold a value.
  EXPECT_TRUE(**deleted);
  EXPECT_TRUE(until([&] { return state->user() == nullptr; }));
}

TEST_F(FlowTest, BlockingAsksFirstAndUnblockingFromTheBlockedScreenAsksNothing) {
  running = std::make_unique<async::Task<void>>(toggleBlock(*screen, *state, bob.id, false, "Bob", true));
  ASSERT_TRUE(until([&] { return present("confirm-ok"); }));
  // The open question alone changes nothing; the block is made only after the confirmation.
  EXPECT_FALSE(state->people().isBlocked(bob.id));
  click(key("confirm-ok"));
  ASSERT_TRUE(until([&] { return state->people().isBlocked(bob.id); }));
  EXPECT_TRUE(until([&] { return showsText(*root, "Đã chặn Bob"); }));

  auto page = std::make_unique<BlockedScreen>(*state, AvatarSources{&state->people().avatarBook(), nullptr});
  // Taken before the page moves into its route, for the search for the notice at the end.
  BlockedScreen& blocked = *page;
  root->navigator().push(std::make_unique<toolkit::PageRoute>(std::move(page)), false);
  ASSERT_TRUE(until([&] { return present("unblock-bob"); }));
  EXPECT_FALSE(present("blocked-empty"));
  // Each row leads with the member's own avatar, following the avatar book.
  auto* avatar = dynamic_cast<Avatar*>(
      findWidget(key("blocked-bob"), [](Gtk::Widget& w) { return dynamic_cast<Avatar*>(&w) != nullptr; }));
  ASSERT_NE(avatar, nullptr);
  EXPECT_EQ(avatar->inputs().id, bob.id);
  EXPECT_EQ(avatar->inputs().name, "Bob");
  EXPECT_EQ(avatar->inputs().size, 40);
  EXPECT_TRUE(avatar->inputs().live);
  EXPECT_FALSE(avatar->inputs().group);
  EXPECT_EQ(avatar->get_allocated_width(), 40);
  // `avatar` was found before the book learns the new picture, so the widget already on screen has
  // to change; a replacement in a rebuilt row would not satisfy this check.
  state->people().avatarBook().learn(bob.id, "p-fox");
  EXPECT_TRUE(until([&] { return avatar->shownAvatar() == "p-fox"; }));
  saveScreenshot(window, "blocked-screen");
  click(key("unblock-bob"));
  ASSERT_TRUE(until([&] { return !state->people().isBlocked(bob.id); }));
  // The unblocking came from the single click above, with no confirmation left open behind it.
  EXPECT_FALSE(present("confirm-ok"));
  EXPECT_TRUE(until([&] { return !present("blocked-bob") && present("blocked-empty"); }));
  EXPECT_TRUE(until([&] { return showsText(blocked, "Đã bỏ chặn Bob") || showsText(*root, "Đã bỏ chặn Bob"); }));
}

TEST_F(FlowTest, TheBlockedScreenRebuildsForThePeoplesChangesOnly) {
  const DevService::Account carol = service.createAccount("carol", "Carol");
  // Blocked before the page is built, so that the list starts with the one row watched below.
  runStep(state->people().block(bob.id))->get();
  root->navigator().push(std::make_unique<toolkit::PageRoute>(std::make_unique<BlockedScreen>(
                             *state, AvatarSources{&state->people().avatarBook(), nullptr})),
                         false);
  ASSERT_TRUE(until([&] { return present("blocked-bob"); }));
  // A rebuild takes every row out of the list.
  int rowsTakenOut = 0;
  // The signal fires when this row leaves its parent, so it counts removals of the row that exists
  // now; a row built later for Bob is another widget and is not counted.
  sigc::connection taken = key("blocked-bob").signal_parent_changed().connect([&](Gtk::Widget*) { ++rowsTakenOut; });
  state->notifyListeners();
  // Checked right after the notification, with no pump between, so it covers what the listeners do
  // during the call itself.
  EXPECT_EQ(rowsTakenOut, 0) << "a change of the chats or the history keeps the list as it is";
  runStep(state->people().block(carol.id))->get();
  // Disconnected before more turns run, so that nothing later adds to the count, which the handler
  // holds by reference.
  taken.disconnect();
  EXPECT_EQ(rowsTakenOut, 1) << "a new blocked list rebuilds it";
  EXPECT_TRUE(until([&] { return present("blocked-bob") && present("blocked-carol"); }));
}

TEST_F(FlowTest, ARefusedBlockIsToldAsAToastWithTheServersText) {
  // An account the server does not know: the block is refused.
  running = std::make_unique<async::Task<void>>(toggleBlock(*screen, *state, 987654, true, "Helper"));
  ASSERT_TRUE(until([&] { return present("confirm-ok"); }));
  click(key("confirm-ok"));
  // The flow is over before the checks below, so the missing success notice is not just one that
  // has yet to come.
  ASSERT_TRUE(until([&] { return running->done(); }));
  // The refusal is handled inside the flow, which tells the user and ends normally; the error does
  // not escape through the task.
  EXPECT_FALSE(running->failed());
  EXPECT_FALSE(state->people().isBlocked(987654));
  EXPECT_TRUE(until([&] { return showsText(*root, "Không tìm thấy tài khoản."); }));
  EXPECT_FALSE(showsText(*root, "Đã chặn Helper"));
}

}  // namespace
}  // namespace plimo::testing
