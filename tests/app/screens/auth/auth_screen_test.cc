// The sign-in screen in a real window over a real application state against the service double: the
// body it chooses (form, list of remembered accounts, one card), what a submit sends or refuses to
// send, the server's error under the form, and forgetting a remembered account. Pictures of each
// body in Vietnamese and English go to <build>/screenshots/screens.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/appearance/plimo_palette.h"
#include "app/controls/avatar_view.h"
#include "app/localisation/localisation.h"
#include "app/screens/auth/auth_screen.h"
#include "app/state/remembered/remembered_state.h"
#include "tests/app/screens/state_window.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"

namespace plimo::testing {
namespace {

// Drives the sign-in screen through its widget keys and checks the result against both the
// application state and the service double's request log. A test first prepares what is
// remembered, then open() boots the state and puts a fresh screen at the navigator's root;
// click(), field() and submitAndSettle() then act on it, and errorBox() and authRequests() read
// the outcome. The navigator's page owns the screen, so the raw pointer used for lookups is good
// from show() until closeScreen(). Sign-ins finish asynchronously and are awaited with pump(),
// while the confirmation dialog is moved along by advancing the fixture's clock.
class AuthScreenTest : public StateWindowTest {
 protected:
  AuthScreenTest() {
    // The language is a global setting and the tests compare Vietnamese texts, so it is set before
    // a screen is built.
    setCurrentLanguage("vi");
    _window.set_default_size(560, 820);
    _window.add(_navigator);
  }
  // Detaches the navigator while both it and the window are still alive. Vietnamese is put back
  // because EnglishPictures leaves the global language at "en", which would outlast its fixture.
  ~AuthScreenTest() override {
    _window.remove();
    setCurrentLanguage("vi");
  }

  // Boots before the screen is built, so the screen picks its first body from the remembered
  // accounts already loaded.
  void open() {
    runStep(state->boot());
    show();
  }
  // The screen as the navigator's root page, as the root view shows it.
  void show() {
    // The plain pointer is taken before the page is moved into the route, which owns it from then
    // on.
    auto page = std::make_unique<AuthScreen>(*state);
    screen = page.get();
    _navigator.replaceAll(std::make_unique<toolkit::PageRoute>(std::move(page), /*swipeBack=*/false));
    _window.show_all();
    // Waits for both window and screen to be mapped, since focus, typed keys and snapshots need
    // widgets that are really on display.
    pump([&] { return _window.get_mapped() && screen->get_mapped(); });
  }
  // Drops the screen, as the root view does when an account signs in.
  void closeScreen() {
    // An empty label takes the root place, so the navigator still has a page to show. Clearing the
    // pointer matters to submitAndSettle(), which counts a vanished screen as settled.
    _navigator.replaceAll(std::make_unique<toolkit::PageRoute>(std::make_unique<Gtk::Label>(""), false));
    screen = nullptr;
  }
  // Answers the shared confirmation over the screen by its button.
  void answer(const std::string& button) {
    // Searches from the navigator and not from the screen, because the confirmation lies over the
    // page and is not one of its children.
    auto* found = dynamic_cast<Gtk::Button*>(findKey(&_navigator, button));
    ASSERT_NE(found, nullptr) << button;
    found->clicked();
    // Moves the virtual clock past the dialog's closing time, then lets the main loop handle what
    // that released.
    clock.advance(std::chrono::milliseconds(400));
    idle();
  }

  Gtk::Widget* key(const std::string& name) { return findKey(screen, name); }
  // The shown field of that name (the card's hidden user name shares the key).
  Gtk::Entry& field(const std::string& name) {
    // EXPECT is used because gtest's ASSERT macros cannot return from a function that has a
    // result. The caller must therefore be on a body that has this field.
    auto* found = dynamic_cast<Gtk::Entry*>(key(name));
    EXPECT_TRUE(found != nullptr && shown(found)) << name;
    return *found;
  }
  // Emits the signal directly instead of sending a pointer event. The button must be shown but may
  // be insensitive, which the busy test uses to reach the screen's own guard. A failed ASSERT
  // leaves this helper, not the calling test.
  void click(const std::string& name) {
    auto* button = dynamic_cast<Gtk::Button*>(key(name));
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(shown(button)) << name;
    button->clicked();
  }
  // Also fits a submit that the screen refuses: it is then not busy and the wait ends without a
  // request.
  void submitAndSettle() {
    click("submit");
    ASSERT_TRUE(pump([&] { return screen == nullptr || !screen->busy(); }));
  }
  // The label is read only when shown, so an error that is absent or hidden reads as an empty
  // string.
  std::string errorBox() {
    auto* label = dynamic_cast<Gtk::Label*>(key("auth-error"));
    return shown(label) ? std::string(label->get_text()) : "";
  }
  // Adds up both endpoints, so a zero proves that neither sign-in nor sign-up reached the service.
  size_t authRequests() {
    return service.requestsTo("POST", "/api/v1/login").size() + service.requestsTo("POST", "/api/v1/register").size();
  }
  // Leaves `username` remembered on this device and signs out, as a run before this one would.
  void rememberAccount(const std::string& username) {
    if (username != "anna") service.createAccount(username, "B " + username);
    runStep(state->boot());
    signIn(username);
    runStep(state->signOut());
  }
  // The one-argument name hides the base's version, so the call has to be qualified.
  void picture(const std::string& name) { StateWindowTest::picture(_window, name); }

  Gtk::Window _window;
  toolkit::Navigator _navigator{clock};
  // Not owned; null before show() and after closeScreen().
  AuthScreen* screen = nullptr;
};

// ---- The body ----------------------------------------------------------------------------------

TEST_F(AuthScreenTest, WithNothingRememberedTheFormSignsInWithTheBoxTicked) {
  open();
  EXPECT_EQ(screen->body(), AuthScreen::Body::form);
  EXPECT_FALSE(screen->signUpMode());
  auto* remember = dynamic_cast<Gtk::CheckButton*>(key("remember-me"));
  ASSERT_TRUE(shown(remember));
  EXPECT_TRUE(remember->get_active());
  EXPECT_FALSE(shown(key("name")));
  EXPECT_FALSE(shown(key("agree-terms")));
  EXPECT_FALSE(shown(key("other-account")));
  EXPECT_EQ(toolkit::controlKey(*key("submit")), "submit");
  picture("auth_sign_in_vi");
  // The same screen changes mode in place: the name field and the agreement box, hidden a moment
  // ago, now belong to the form.
  click("switch-mode");
  EXPECT_TRUE(shown(key("name")));
  EXPECT_TRUE(shown(key("agree-terms")));
  picture("auth_sign_up_vi");
}

TEST_F(AuthScreenTest, OneRememberedAccountOpensItsCardWithoutABackArrow) {
  rememberAccount("anna");
  ASSERT_EQ(state->rememberedState().remembered().size(), 1u);
  open();
  EXPECT_EQ(screen->body(), AuthScreen::Body::card);
  EXPECT_TRUE(shown(key("account-card-" + std::to_string(anna.id))));
  EXPECT_FALSE(shown(key("cards-back")));
  EXPECT_FALSE(shown(key("remember-me"))) << "the card has no remember box";
  EXPECT_TRUE(shown(key("other-account")));
  picture("auth_card_vi");
  // The card's avatar is the remembered account's, drawn by the avatar view (its letter tile here).
  auto* face = dynamic_cast<Avatar*>(key("avatar-letter-" + std::to_string(anna.id)));
  ASSERT_NE(face, nullptr);
  EXPECT_TRUE(shown(face));
  EXPECT_EQ(face->inputs().size, 48);
  EXPECT_FALSE(face->inputs().live);

  // From the card: the remembered name and the typed password; the account stays remembered.
  field("password").set_text("secret123");
  submitAndSettle();
  ASSERT_NE(state->user(), nullptr);
  EXPECT_EQ(state->user()->id, anna.id);
  EXPECT_TRUE(state->rememberedState().rememberMe());
  EXPECT_EQ(state->rememberedState().remembered().size(), 1u);
}

TEST_F(AuthScreenTest, SeveralRememberedAccountsShowTheListAndBackClearsThePassword) {
  rememberAccount("anna");
  restart();
  rememberAccount("binh");
  ASSERT_EQ(state->rememberedState().remembered().size(), 2u);
  open();
  EXPECT_EQ(screen->body(), AuthScreen::Body::list);
  EXPECT_FALSE(shown(key("password")));
  picture("auth_cards_vi");

  click("account-card-" + std::to_string(anna.id));
  EXPECT_EQ(screen->body(), AuthScreen::Body::card);
  ASSERT_TRUE(shown(key("cards-back")));
  field("password").set_text("typed");
  click("cards-back");
  EXPECT_EQ(screen->body(), AuthScreen::Body::list);
  click("account-card-" + std::to_string(anna.id));
  EXPECT_EQ(field("password").get_text(), "") << "the password goes with the card it was typed for";

  // Another account leads to the full form for the rest of the screen's life.
  click("other-account");
  EXPECT_EQ(screen->body(), AuthScreen::Body::form);
  state->notifyListeners();
  EXPECT_EQ(screen->body(), AuthScreen::Body::form);
}

// ---- The keyboard ------------------------------------------------------------------------------

// What is typed on the window goes to the focused field.
void typeOnWindow(Gtk::Window& window, const std::string& text) {
  for (char c : text) typeCharacter(window, static_cast<gunichar>(c));
}


// The page takes the keyboard where the user would start: the first empty field of the body shown.
TEST_F(AuthScreenTest, TheFirstKeysTypedGoIntoTheFirstEmptyField) {
  open();
  ASSERT_EQ(screen->body(), AuthScreen::Body::form);
  // Nothing was clicked or focused before this, so the letters can reach the user name only if the
  // page took the focus itself.
  typeOnWindow(_window, "demo");
  EXPECT_EQ(field("username").get_text(), "demo");
  EXPECT_EQ(field("password").get_text(), "");

  // The remembered account's card asks only for its password.
  closeScreen();
  rememberAccount("anna");
  restart();
  open();
  ASSERT_EQ(screen->body(), AuthScreen::Body::card);
  typeOnWindow(_window, "secret");
  EXPECT_EQ(field("password").get_text(), "secret");
}

// From the list the card takes the keyboard into its password; back on the list the keyboard is on
// the card it came from, and another account's form starts at the user name.
TEST_F(AuthScreenTest, TheKeyboardFollowsTheBodyFromTheListToTheCardAndBack) {
  rememberAccount("anna");
  restart();
  rememberAccount("binh");
  open();
  ASSERT_EQ(screen->body(), AuthScreen::Body::list);
  Gtk::Widget* card = key("account-card-" + std::to_string(anna.id));
  ASSERT_NE(card, nullptr);
  // Opens the card with Return instead of a click, so the whole path from list to password is
  // walked on the keyboard.
  card->grab_focus();
  pressWindowKey(_window, GDK_KEY_Return);
  idle();
  ASSERT_EQ(screen->body(), AuthScreen::Body::card);
  EXPECT_EQ(_window.get_focus(), &field("password"));
  typeOnWindow(_window, "typed");
  EXPECT_EQ(field("password").get_text(), "typed");

  click("cards-back");
  ASSERT_EQ(screen->body(), AuthScreen::Body::list);
  // Looked up again instead of reusing the earlier pointer, so the check holds whether or not the
  // list rebuilt its cards.
  EXPECT_EQ(_window.get_focus(), key("account-card-" + std::to_string(anna.id)));

  click("other-account");
  ASSERT_EQ(screen->body(), AuthScreen::Body::form);
  EXPECT_EQ(_window.get_focus(), &field("username"));
}

// The card opened from the list draws its back arrow, in the muted colour of either theme: the
// button is not an empty gap.
TEST_F(AuthScreenTest, TheCardOpenedFromTheListDrawsItsBackArrowInBothThemes) {
  rememberAccount("anna");
  restart();
  rememberAccount("binh");
  open();
  click("account-card-" + std::to_string(anna.id));
  ASSERT_EQ(screen->body(), AuthScreen::Body::card);
  auto* back = dynamic_cast<Gtk::Button*>(key("cards-back"));
  ASSERT_TRUE(shown(back));
  for (const AppTheme choice : {AppTheme::dark, AppTheme::light}) {
    const bool dark = choice == AppTheme::dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    theme.controller.choose(choice);
    idle();
    picture(dark ? "auth_card_back_dark_vi" : "auth_card_back_light_vi");
    // Read after the theme change has settled, because the current palette differs between dark
    // and light.
    const uint32_t muted = PlimoPalette::current().muted;
    auto shot = snapshot(*back);
    int inked = 0;
    for (int y = 0; y < shot->get_height(); ++y) {
      // A tolerance of 24 lets pixels slightly off the muted colour count too, such as the
      // softened edges of the glyph.
      for (int x = 0; x < shot->get_width(); ++x) inked += near(pixelAt(shot, x, y), muted, 24) ? 1 : 0;
    }
    EXPECT_GE(inked, 20) << "the arrow's glyph is drawn in the muted colour";
  }
  theme.controller.choose(AppTheme::dark);
}

TEST_F(AuthScreenTest, TheSessionEndedNoticeShowsOnTheListAndTheCardButNotOnTheForm) {
  rememberAccount("anna");
  restart();
  runStep(state->boot());
  signIn();
  // Ends the session on the service's side; the state learns of it when refreshMe() is refused.
  service.revokeSessions(anna.id);
  runStep(state->refreshMe());
  ASSERT_TRUE(state->sessionEnded());
  // Uses show() and not open(), so the state that has just recorded the ended session is displayed
  // without a second boot.
  show();
  EXPECT_EQ(screen->body(), AuthScreen::Body::card);
  EXPECT_TRUE(shown(key("session-ended")));
  click("other-account");
  EXPECT_FALSE(shown(key("session-ended")));
}

// ---- Submitting --------------------------------------------------------------------------------

TEST_F(AuthScreenTest, FieldsThatFailTheirChecksStopTheSubmitBeforeAnyRequest) {
  open();
  // Empties the log, so the zero at the end covers just the submits made here.
  service.clearLog();
  struct Case {
    const char* name;
    const char* password;
    bool signUp;
    const char* nameError;
    const char* passwordError;
  };
  const char* shape = "4–32 ký tự: chữ, số, gạch dưới; bắt đầu bằng chữ";
  const char* length = "Mật khẩu cần ít nhất 8 ký tự";
  const Case cases[] = {
      {"abc", "secret123", false, shape, ""},
      {"1abc", "secret123", false, shape, ""},
      {"anna", "1234567", false, "", length},
      {"abc", "1234567", false, shape, length},
      {"a@b.co", "secret123", true, shape, ""},
  };
  for (const auto& c : cases) {
    // The button toggles, so it is pressed only when the mode differs from the row's; here that
    // happens once, before the last row.
    if (screen->signUpMode() != c.signUp) click("switch-mode");
    field("username").set_text(c.name);
    field("password").set_text(c.password);
    click("submit");
    idle();
    // The message belongs to the form field that directly wraps the entry. A field without an
    // error has no text, which value_or() turns into the empty string used in the table.
    auto* nameField = dynamic_cast<AppTextFormField*>(field("username").get_parent());
    auto* passwordField = dynamic_cast<AppTextFormField*>(field("password").get_parent());
    ASSERT_NE(nameField, nullptr);
    ASSERT_NE(passwordField, nullptr);
    EXPECT_EQ(nameField->errorText().value_or(""), c.nameError) << c.name;
    EXPECT_EQ(passwordField->errorText().value_or(""), c.passwordError) << c.password;
    EXPECT_FALSE(screen->busy());
  }
  EXPECT_EQ(authRequests(), 0u);
}

TEST_F(AuthScreenTest, AWrongPasswordShowsTheServersTextAndKeepsWhatWasTyped) {
  open();
  // The spaces show that trimming applies to the request alone: "anna" is sent while the field
  // keeps "  anna ".
  field("username").set_text("  anna ");
  field("password").set_text("wrong-password");
  submitAndSettle();
  EXPECT_EQ(state->user(), nullptr);
  EXPECT_EQ(errorBox(), "Sai tên đăng nhập hoặc mật khẩu.");
  EXPECT_EQ(field("username").get_text(), "  anna ");
  EXPECT_EQ(field("password").get_text(), "wrong-password");
  auto sent = service.requestsTo("POST", "/api/v1/login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json().value("username", ""), "anna") << "the name goes trimmed";
  EXPECT_EQ(sent[0].json().value("password", ""), "wrong-password");
  picture("auth_error_vi");
  theme.controller.choose(AppTheme::light);
  picture("auth_error_light_vi");
  theme.controller.choose(AppTheme::dark);

  // The mode switch clears the error.
  click("switch-mode");
  EXPECT_EQ(errorBox(), "");
}

TEST_F(AuthScreenTest, SignUpAsksForTheAgreementFirstThenCreatesTheAccount) {
  open();
  click("switch-mode");
  field("username").set_text(" chi_01 ");
  field("name").set_text("  Chi  ");
  // Eight spaces meet the minimum length of 8 exactly, and trimming would leave nothing, so this
  // password reveals both a trimmed check and a trimmed request.
  field("password").set_text("        ");
  Gtk::Widget* submit = key("submit");
  // GTK gives a widget a width of 1 until its first layout, so the measurement waits for a larger
  // value.
  ASSERT_TRUE(pump([&] { return submit->get_mapped() && submit->get_allocated_width() > 1; }));
  const int formWidth = submit->get_allocated_width();
  EXPECT_EQ(formWidth, 420);
  submitAndSettle();
  EXPECT_EQ(errorBox(), "Cần đồng ý Điều khoản sử dụng và Chính sách quyền riêng tư để đăng ký.");
  EXPECT_EQ(authRequests(), 0u);
  Gtk::Widget* error = key("auth-error");
  ASSERT_TRUE(pump([&] { return error->get_mapped() && error->get_allocated_width() > 1; }));
  // A long error line could ask for more room than the form has; the button's unchanged width of
  // 420 shows that it did not stretch the form.
  EXPECT_EQ(submit->get_allocated_width(), formWidth) << "the form keeps its width; the error wraps within it";
  EXPECT_LE(error->get_allocated_width(), formWidth);
  picture("auth_sign_up_agreement_error_vi");

  dynamic_cast<Gtk::CheckButton*>(key("agree-terms"))->set_active(true);
  EXPECT_EQ(errorBox(), "") << "ticking the box answers the error";
  submitAndSettle();
  ASSERT_NE(state->user(), nullptr);
  auto sent = service.requestsTo("POST", "/api/v1/register");
  // One request in total: the refused attempt sent none and the accepted one was not repeated.
  ASSERT_EQ(sent.size(), 1u);
  const auto body = sent[0].json();
  EXPECT_EQ(body.value("username", ""), "chi_01");
  EXPECT_EQ(body.value("name", ""), "Chi");
  EXPECT_EQ(body.value("password", ""), "        ") << "a password is never trimmed";
}

TEST_F(AuthScreenTest, TheFormsUntickedBoxLeavesTheAccountUnremembered) {
  open();
  dynamic_cast<Gtk::CheckButton*>(key("remember-me"))->set_active(false);
  field("username").set_text("anna");
  field("password").set_text("secret123");
  submitAndSettle();
  ASSERT_NE(state->user(), nullptr);
  EXPECT_FALSE(state->rememberedState().rememberMe());
  runStep(state->signOut());
  EXPECT_TRUE(state->rememberedState().remembered().empty());
}

TEST_F(AuthScreenTest, WhileASignInRunsTheScreenIsBusyAndIgnoresTheOtherButtons) {
  open();
  // Holds back the answer to the login, which keeps the screen busy for as long as the checks
  // need. It has to be set before the submit.
  service.holdNext("POST", "/api/v1/login");
  field("username").set_text("anna");
  field("password").set_text("secret123");
  click("submit");
  ASSERT_TRUE(pump([&] { return !service.held().empty(); }));
  EXPECT_TRUE(screen->busy());
  EXPECT_FALSE(key("switch-mode")->get_sensitive());
  // These go straight to the handlers although the buttons are locked, so the screen itself must
  // ignore them.
  click("submit");
  click("switch-mode");
  EXPECT_FALSE(screen->signUpMode());
  service.release();
  ASSERT_TRUE(pump([&] { return !screen->busy(); }));
  EXPECT_NE(state->user(), nullptr);
  EXPECT_EQ(service.requestsTo("POST", "/api/v1/login").size(), 1u) << "a second submit while busy sends nothing";
}

TEST_F(AuthScreenTest, AScreenClosedWhileItsRequestRunsIsLeftAlone) {
  open();
  service.holdNext("POST", "/api/v1/login");
  field("username").set_text("anna");
  // A wrong password is chosen so that the late answer is a refusal, the case in which an open
  // screen would show its error.
  field("password").set_text("wrong-password");
  click("submit");
  ASSERT_TRUE(pump([&] { return !service.held().empty(); }));
  closeScreen();
  service.release();
  // The refusal arrives for a screen that is gone: nothing may touch it.
  ASSERT_TRUE(pump([&] { return service.requestsTo("POST", "/api/v1/login").size() == 1; }));
  // Gives the released answer a turn in the main loop, where a callback into the closed screen
  // would run.
  idle();
  EXPECT_EQ(state->user(), nullptr);
}

TEST_F(AuthScreenTest, TheEyeShowsAndHidesThePassword) {
  open();
  EXPECT_FALSE(field("password").get_visibility());
  // The tooltip names what a press will do next, so it reads "show" while the password is hidden.
  EXPECT_EQ(key("password-shown")->get_tooltip_text(), "Hiện mật khẩu");
  click("password-shown");
  EXPECT_TRUE(field("password").get_visibility());
  EXPECT_EQ(key("password-shown")->get_tooltip_text(), "Ẩn mật khẩu");
  click("password-shown");
  EXPECT_FALSE(field("password").get_visibility());
}

// ---- Forgetting --------------------------------------------------------------------------------

TEST_F(AuthScreenTest, ForgettingTheOnlyAccountLeadsToTheForm) {
  rememberAccount("anna");
  open();
  ASSERT_EQ(screen->body(), AuthScreen::Body::card);
  click("forget-account");
  clock.advance(std::chrono::milliseconds(400));
  idle();
  picture("auth_forget_question_vi");
  answer("confirm-cancel");
  EXPECT_EQ(state->rememberedState().remembered().size(), 1u) << "cancelled: nothing is forgotten";
  EXPECT_EQ(screen->body(), AuthScreen::Body::card);

  click("forget-account");
  answer("confirm-ok");
  ASSERT_TRUE(pump([&] { return screen->body() == AuthScreen::Body::form; }));
  EXPECT_TRUE(state->rememberedState().remembered().empty());
  EXPECT_TRUE(shown(key("remember-me")));
}

// ---- Language ----------------------------------------------------------------------------------

TEST_F(AuthScreenTest, EnglishPictures) {
  rememberAccount("anna");
  restart();
  rememberAccount("binh");
  // Set before open(), so the screen is built with English texts from the start.
  setCurrentLanguage("en");
  open();
  picture("auth_cards_en");
  EXPECT_EQ(dynamic_cast<Gtk::Button*>(key("other-account"))->get_label(), "Use another account");
  click("other-account");
  picture("auth_sign_in_en");
  click("switch-mode");
  picture("auth_sign_up_en");
  EXPECT_EQ(dynamic_cast<Gtk::Button*>(key("switch-mode"))->get_label(), "Already have an account? Sign in");
}

}  // namespace
}  // namespace plimo::testing
