// The quick sign-in offer and the flow that turns it on, in a real window: the sheet's texts and icon
// per method, every way of putting the offer off, and the flow's answers (on at once, the password
// asked for, refused, cancelled, other failures) scripted through the calls; then the real calls over
// a state signed in at the service double, on this device without a quick sign-in method.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/api_exception.h"
#include "app/controls/bottom_sheet.h"
#include "app/records/quick_key.h"
#include "app/screens/bots/quick_offer.h"
#include "app/screens/bots/quick_password_dialog.h"
#include "app/state/quick/quick_state.h"
#include "tests/app/screens/settings/settings_window.h"

namespace plimo::testing {
namespace {

// One answer of enableQuick to the password it was given: true/false, or it throws.
using QuickAnswer = std::function<bool(const std::optional<std::string>&)>;

// Answers in place of the service: the n-th enableQuick() gets the n-th scripted answer, and the
// passwords and offer marks are kept for the test to compare. Tests with several cases replace the
// whole object for each, so these lists start empty.
class ScriptedQuick : public QuickCalls {
 public:
  std::string quickName() const override { return name; }
  bool quickNeedsPassword() const override { return needsPassword; }
  async::Task<bool> enableQuick(std::optional<std::string> password) override {
    // The password is stored first, so size() - 1 is this call's place: 0 for the first. A call
    // beyond the script makes at() throw instead of passing unseen.
    passwords.push_back(password);
    QuickAnswer answer = answers.at(passwords.size() - 1);
    // An answer that throws does so inside the coroutine, so the exception reaches whoever awaits
    // the task, as a failed call would.
    co_return answer(password);
  }
  // Here true marks the offer as made and false as put off.
  async::Task<void> answerQuickOffer(bool yes) override {
    offers.push_back(yes);
    co_return;
  }
  sigc::signal<void()>& signalChanged() override { return changed; }

  std::string name = "Face ID";
  bool needsPassword = false;
  std::vector<QuickAnswer> answers;
  std::vector<std::optional<std::string>> passwords;
  std::vector<bool> offers;
  sigc::signal<void()> changed;
};

QuickAnswer on() {
  return [](const std::optional<std::string>&) { return true; };
}
// A plain false isn't an error: with needsPassword set the flow asks for the password, otherwise
// it ends without a word.
QuickAnswer off() {
  return [](const std::optional<std::string>&) { return false; };
}
// The code decides what follows: password_wrong brings up the dialog with its error, while
// server_busy ends the flow with the text as notice.
QuickAnswer fails(std::string code, std::string text) {
  return [code, text](const std::optional<std::string>&) -> bool {
    throw ApiException(403, text, std::nullopt, false, false, code);
  };
}

// Works over a state that is booted and signed in before the window is shown. offer() starts the
// flow and returns while the sheet is up; a test then acts on the sheet and the dialog, and
// finished() runs the loop until the flow has its result in done.
class QuickOfferTest : public SettingsWindowTest {
 protected:
  QuickOfferTest() {
    runStep(state->boot());
    signIn();
    showWindow(420, 720);
  }

  void offer() {
    done = beginStep(offerQuickSheet(*homePage, calls));
    settle();
  }
  bool sheetShown() { return showsKey("quick-offer-sheet"); }
  // Settles first, so a dialog about to open or close has done so; null means that none is on
  // view.
  QuickPasswordDialog* dialog() {
    settle();
    auto* found = dynamic_cast<QuickPasswordDialog*>(key("quick-password-dialog"));
    return found != nullptr && shown(found) ? found : nullptr;
  }
  void type(const std::string& text) {
    ASSERT_NE(dialog(), nullptr);
    dialog()->field().field().set_text(text);
    click("quick-password-continue");
    settle();
  }
  bool finished() {
    return pump([&] {
      settle();
      return done->done;
    });
  }

  std::shared_ptr<ScriptedQuick> calls = std::make_shared<ScriptedQuick>();
  std::shared_ptr<Outcome<bool>> done;
};

TEST_F(QuickOfferTest, TheSheetNamesTheMethodWithItsIconAndCountsAsOfferedAtOnce) {
  struct Case {
    const char* name;
    const char* icon;
  };
  // The third name is neither of the first two and gets the fingerprint icon.
  const Case cases[] = {{"Face ID", "face"}, {"Touch ID", "fingerprint"}, {"khuôn mặt hoặc vân tay", "fingerprint"}};
  for (const Case& c : cases) {
    calls = std::make_shared<ScriptedQuick>();
    calls->name = c.name;
    offer();
    ASSERT_TRUE(sheetShown()) << c.name;
    EXPECT_EQ(calls->offers, std::vector<bool>{true}) << "recorded as made before any answer";
    auto& sheet = keyed<QuickOfferSheet>("quick-offer");
    EXPECT_EQ(sheet.iconName(), c.icon) << c.name;
    EXPECT_EQ(keyed<Gtk::Label>("quick-offer-title").get_text(), std::string("Lần sau vào bằng ") + c.name + "?");
    EXPECT_EQ(keyed<Gtk::Label>("quick-offer-text").get_text(),
              std::string("Mở PLIMO Chat bằng ") + c.name +
                  ", không cần gõ mật khẩu. Ảnh khuôn mặt và vân tay không rời máy này.");
    EXPECT_GE(keyed<Gtk::Button>("quick-offer-later").get_allocated_height(), 44);
    if (std::string(c.name) == "Face ID") picture("quick_offer_sheet_face");
    if (std::string(c.name) == "Touch ID") picture("quick_offer_sheet_touch");
    click("quick-offer-later");
    ASSERT_TRUE(finished());
  }
}

TEST_F(QuickOfferTest, EveryEndWithoutTurningOnPutsTheOfferOff) {
  const std::vector<std::pair<std::string, std::function<void()>>> ends = {
      {"later", [this] { click("quick-offer-later"); }},
      {"scrim", [this] {
         // The event lives on the stack with its other fields zero, which will do because event()
         // has handled it by the time it returns.
         GdkEventButton event{};
         event.type = GDK_BUTTON_RELEASE;
         event.button = 1;
         keyed<Gtk::EventBox>("quick-offer-scrim").event(reinterpret_cast<GdkEvent*>(&event));
       }},
      {"escape", [this] {
         GdkEventKey event{};
         event.type = GDK_KEY_PRESS;
         event.keyval = GDK_KEY_Escape;
         event.window = window.get_window()->gobj();
         keyed<Gtk::EventBox>("quick-offer-sheet").event(reinterpret_cast<GdkEvent*>(&event));
       }},
      {"drag down", [this] {
         auto* card = key("quick-offer-sheet");
         ASSERT_NE(card, nullptr);
         auto topOf = [&] {
           int x = 0, y = 0;
           card->translate_coordinates(host, 0, 0, x, y);
           return y;
         };
         const int top = topOf();
         // The sheet follows the drag and comes back when let go early; far enough down, it goes.
         BottomSheet* sheet = BottomSheet::current();
         ASSERT_NE(sheet, nullptr);
         // 30 px let go at no speed is too little, so the sheet returns; 70 px from the same place
         // is enough to dismiss it.
         sheet->dragBy(30);
         idle();
         EXPECT_EQ(topOf(), top + 30) << "follows the drag";
         sheet->dragEnd(0);
         idle();
         EXPECT_EQ(topOf(), top) << "back in place";
         EXPECT_TRUE(sheetShown());
         sheet->dragBy(70);
         sheet->dragEnd(0);
       }},
      {"back", [this] { navigator.maybePop(); }},
  };
  for (const auto& [name, end] : ends) {
    calls = std::make_shared<ScriptedQuick>();
    offer();
    ASSERT_TRUE(sheetShown()) << name;
    end();
    ASSERT_TRUE(finished()) << name;
    EXPECT_FALSE(sheetShown()) << name;
    // The true comes when the sheet appears and the false when it is put off; whichever way it
    // ended, both marks must be there.
    EXPECT_EQ(calls->offers, (std::vector<bool>{true, false})) << name;
    EXPECT_TRUE(calls->passwords.empty()) << name << ": nothing turned on";
  }
  EXPECT_EQ(navigator.depth(), 1u) << "Back closed the sheet, not the page";
}

// Each case scripts the answers, what is typed into each dialog and whether that dialog shows an
// error. In "refused, then right" the first call has no password and gets false, "nope" gets
// password_wrong and opens the dialog again with its error, and "secret123" gets true: three
// calls, two dialogs, and the offer isn't put off.
TEST_F(QuickOfferTest, TurningOnAsksForThePasswordAsLongAsTheServiceWantsIt) {
  struct Case {
    const char* name;
    bool needsPassword;
    std::vector<QuickAnswer> answers;
    std::vector<std::string> typed;  // "" cancels the dialog
    std::vector<bool> wrongShown;    // the dialog's error line, each time it shows
    bool on;
    std::string notice;
  };
  // Two cases are easy to miss: a false after a typed password counts as a wrong one though no
  // code came, and password_wrong on the call without a password opens the dialog with its error
  // already showing, even with needsPassword unset.
  const Case cases[] = {
      {"on at once", false, {on()}, {}, {}, true, "Đã bật đăng nhập bằng Face ID."},
      {"password asked", true, {off(), on()}, {"secret123"}, {false}, true, "Đã bật đăng nhập bằng Face ID."},
      {"refused, then right", true, {off(), fails("password_wrong", "Sai"), on()}, {"nope", "secret123"},
       {false, true}, true, "Đã bật đăng nhập bằng Face ID."},
      {"asked again without a code", true, {off(), off(), on()}, {"a", "b"}, {false, true}, true,
       "Đã bật đăng nhập bằng Face ID."},
      {"cancelled", true, {off()}, {""}, {false}, false, ""},
      {"refused at once, cancelled", false, {fails("password_wrong", "Sai")}, {""}, {true}, false, ""},
      {"not offered", false, {off()}, {}, {}, false, ""},
      {"service error", false, {fails("server_busy", "Máy chủ đang bận, thử lại sau.")}, {}, {}, false,
       "Máy chủ đang bận, thử lại sau."},
      {"device key",
       false,
       {[](const std::optional<std::string>&) -> bool { throw QuickKeyError(QuickFailure::failed, "tpm"); }},
       {},
       {},
       false,
       "Không bật được, thử lại sau."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A notice left by the case before would otherwise be read as this one's, above all where none
    // is expected.
    TopNotice::clear();
    calls = std::make_shared<ScriptedQuick>();
    calls->needsPassword = c.needsPassword;
    calls->answers = c.answers;
    offer();
    click("quick-offer-on");
    // One dialog is expected for each typed entry, and answering it is what brings the next, so
    // the loop keeps step with the flow.
    for (size_t i = 0; i < c.typed.size(); ++i) {
      QuickPasswordDialog* shownDialog = dialog();
      ASSERT_NE(shownDialog, nullptr) << "dialog " << i;
      EXPECT_EQ(shownDialog->field().errorText().has_value(), c.wrongShown[i]) << "dialog " << i;
      if (c.wrongShown[i]) {
        EXPECT_EQ(*shownDialog->field().errorText(), "Mật khẩu không đúng.");
        picture("quick_password_wrong");
      } else if (i == 0) {
        picture("quick_password_dialog");
      }
      if (c.typed[i].empty()) {
        click("quick-password-cancel");
        settle();
      } else {
        type(c.typed[i]);
      }
    }
    ASSERT_TRUE(finished());
    EXPECT_EQ(dialog(), nullptr);
    // The flow tries once without a password before it asks, so the list opens with nullopt; a
    // cancelled dialog adds no call.
    std::vector<std::optional<std::string>> given{std::nullopt};
    for (const std::string& t : c.typed) {
      if (!t.empty()) given.push_back(t);
    }
    EXPECT_EQ(calls->passwords, given);
    EXPECT_EQ(calls->offers, (c.on ? std::vector<bool>{true} : std::vector<bool>{true, false}))
        << "put off unless it ended up on";
    EXPECT_EQ(noticeText(), c.notice);
  }
}

TEST_F(QuickOfferTest, ContinueWithAnEmptyFieldKeepsTheDialog) {
  calls->needsPassword = true;
  calls->answers = {off(), on()};
  offer();
  click("quick-offer-on");
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(keyed<Gtk::Entry>("quick-password").get_visibility(), false) << "hidden characters";
  // An empty field must make no call, or it would use up the on() meant for the password entered
  // below.
  click("quick-password-continue");
  settle();
  EXPECT_NE(dialog(), nullptr) << "nothing happens";
  // Submitting the field with the keyboard is the same as "Tiếp tục".
  keyed<Gtk::Entry>("quick-password").set_text("secret123");
  keyed<Gtk::Entry>("quick-password").activate();
  ASSERT_TRUE(finished());
  EXPECT_EQ(calls->passwords.back(), std::optional<std::string>("secret123"));
}

TEST_F(QuickOfferTest, AFlowWhoseScreenWentShowsNothing) {
  auto page = std::make_unique<Gtk::Label>("page");
  Gtk::Label* raw = page.get();
  navigator.push(std::make_unique<toolkit::PageRoute>(std::move(page)), false);
  idle();
  calls->needsPassword = true;
  calls->answers = {off()};
  // The flow is tied to the label on the pushed page, so popping that page takes its widget away.
  // A false with needsPassword set would normally open the dialog; here the flow has to end as not
  // turned on.
  auto flow = begin(enableQuickFlow(*raw, calls));
  // The screen goes before the service answers.
  navigator.pop();
  settle();
  ASSERT_TRUE(pump([&] {
    settle();
    return flow->done;
  }));
  EXPECT_FALSE(flow->get());
  EXPECT_EQ(dialog(), nullptr) << "no dialog over another screen";
}

// The real calls: this device has no quick sign-in method, so turning on ends false without a request
// and the offer is recorded as put off on the device.
TEST_F(QuickOfferTest, OverTheStateTurningOnFailsQuietlyAndTheOfferIsPutOff) {
  // The name is empty with no method on the device, yet the sheet still opens when asked to.
  std::shared_ptr<QuickCalls> real = appQuickCalls(state->quick());
  EXPECT_EQ(real->quickName(), "");
  done = beginStep(offerQuickSheet(*homePage, real));
  settle();
  ASSERT_TRUE(sheetShown());
  click("quick-offer-on");
  ASSERT_TRUE(finished());
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_EQ(noticeText(), "");
  EXPECT_TRUE(state->quick().quickAnswered(anna.id));
  EXPECT_TRUE(state->quick().quickPutOff(anna.id));
  EXPECT_TRUE(service.requestsTo("POST", "/api/v1/quick/enroll/begin").empty());
  // The state knows at once, but the stored copy may take some turns of the loop, so it is waited
  // for.
  ASSERT_TRUE(pump([&] { return stored("plimochat.quick.later.v1").has_value(); }));
  EXPECT_NE(stored("plimochat.quick.later.v1")->find(std::to_string(anna.id)), std::string::npos);
}

}  // namespace
}  // namespace plimo::testing
