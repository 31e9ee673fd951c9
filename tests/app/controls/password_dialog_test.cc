// The change-password dialog over a real state against the service double, as a popup on a navigator:
// the new password's local checks send nothing, a refusal of the server shows its text and keeps the
// fields, an accepted change pops the dialog with true, and leaving asks first (the in-app
// confirmation) only when something was typed, whichever way the leaving was asked for.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "app/controls/password_dialog.h"
#include "tests/app/screens/settings/settings_window.h"

namespace plimo::testing {
namespace {

// Each test signs in, opens the dialog over the home page and then drives it through its fields,
// its own methods or the navigator. open() starts waiting for the dialog's result at once, and
// answer() reads that result without blocking, so a test can tell "still open" from "closed with
// false". Requests are counted at the service double, which shows whether a refusal was made
// locally or by the server. open() has to come before the fields or the dialog pointer are used,
// and may be called again once the dialog has closed.
class PasswordDialogTest : public SettingsWindowTest {
 protected:
  PasswordDialogTest() {
    runStep(state->boot());
    signIn();
    showWindow(560, 700);
  }

  void open() {
    changed = openChangePassword(*homePage, *state);
    waiting = begin(changed.wait());
    settle();
    dialog = dynamic_cast<PasswordDialog*>(key("password-dialog"));
    ASSERT_NE(dialog, nullptr);
  }
  // The popped dialog's answer, once it has one.
  std::optional<bool> answer() {
    // Empty both before open() and while the dialog is still up; false is a real answer, the one
    // given by leaving without a change.
    if (!waiting || !waiting->done) return std::nullopt;
    return waiting->get();
  }
  Gtk::Entry& field(const std::string& name) { return keyed<Gtk::Entry>(name); }
  void fill(const std::string& current, const std::string& fresh, const std::string& again) {
    field("pw-current").set_text(current);
    field("pw-new").set_text(fresh);
    field("pw-again").set_text(again);
  }
  size_t sent() { return service.requestsTo("POST", "/api/v1/password").size(); }

  async::Deferred<bool> changed;
  std::shared_ptr<Outcome<bool>> waiting;
  // A plain pointer to the dialog that the last open() found, null before the first one.
  PasswordDialog* dialog = nullptr;
};

TEST_F(PasswordDialogTest, ANewPasswordThatIsShortOrNotRepeatedIsRefusedWithoutARequest) {
  struct Case {
    const char* fresh;
    const char* again;
    const char* error;
  };
  // Three emoji take 12 bytes in UTF-8 and are still too short, so the length is not counted in
  // bytes. The empty pair matches and gets the length message, and a trailing space makes the two
  // entries differ, so nothing is trimmed.
  const Case cases[] = {
      {"1234567", "1234567", "Mật khẩu mới cần ít nhất 8 ký tự."},
      {"", "", "Mật khẩu mới cần ít nhất 8 ký tự."},
      {"\U0001F600\U0001F601\U0001F602", "\U0001F600\U0001F601\U0001F602", "Mật khẩu mới cần ít nhất 8 ký tự."},
      {"12345678", "12345679", "Hai lần nhập mật khẩu mới không khớp."},
      {"12345678", "12345678 ", "Hai lần nhập mật khẩu mới không khớp."},
  };
  open();
  EXPECT_TRUE(pump([&] { return field("pw-current").is_focus(); })) << "the current password takes the focus";
  for (const auto& c : cases) {
    fill("secret123", c.fresh, c.again);
    dialog->save();
    // A local refusal needs no reply from the service, so there is no condition to wait for here.
    idle();
    EXPECT_EQ(dialog->errorText().value_or(""), c.error) << c.fresh << " / " << c.again;
    EXPECT_TRUE(showsKey("pw-error"));
    EXPECT_FALSE(dialog->saving());
    EXPECT_EQ(field("pw-new").get_text(), c.fresh) << "the fields keep their text";
  }
  EXPECT_EQ(sent(), 0u);
  EXPECT_FALSE(answer().has_value());
  picture("password_dialog_error_vi");
}

TEST_F(PasswordDialogTest, TheServersRefusalShowsItsTextAndAnAcceptedChangeEndsWithTrue) {
  open();
  // Eight spaces pass the local checks, so this attempt reaches the server and fails there on the
  // current password.
  fill("not-the-password", "        ", "        ");
  dialog->save();
  ASSERT_TRUE(pump([&] { return !dialog->saving(); }));
  EXPECT_EQ(dialog->errorText().value_or(""), "Mật khẩu không đúng.");
  EXPECT_FALSE(answer().has_value());
  EXPECT_EQ(field("pw-current").get_text(), "not-the-password");

  // Only this field is set again; the second request takes the new password from the fields that
  // the refusal left alone.
  field("pw-current").set_text("secret123");
  dialog->save();
  ASSERT_TRUE(pump([&] { return answer().has_value(); }));
  EXPECT_TRUE(*answer());
  auto requests = service.requestsTo("POST", "/api/v1/password");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].json().value("new", ""), "        ") << "sent exactly as typed";
  EXPECT_NE(state->user(), nullptr) << "a refused current password never signs out";
}

TEST_F(PasswordDialogTest, LeavingWithNothingTypedClosesAtOnceAndWithTextAsksInTheAppFirst) {
  open();
  dialog->requestClose();
  ASSERT_TRUE(pump([&] { return answer().has_value(); }));
  EXPECT_FALSE(*answer());
  settle();

  open();
  // Text in the repeat field alone is enough to count as typed.
  field("pw-again").set_text("x");
  dialog->requestClose();
  settle();
  ASSERT_TRUE(dialog->asking());
  ASSERT_TRUE(showsKey("confirm-dialog")) << "the question is a popup over the dialog, not a window";
  EXPECT_EQ(keyed<Gtk::Button>("confirm-cancel").get_label(), "Ở lại");
  EXPECT_EQ(keyed<Gtk::Button>("confirm-ok").get_label(), "Bỏ");
  // Measured with the question already open, so a second question on top would show as a greater
  // depth.
  const size_t depth = navigator.depth();
  dialog->requestClose();
  idle();
  EXPECT_EQ(navigator.depth(), depth) << "a second close while asking does nothing";
  picture("password_dialog_discard_vi");
  click("confirm-cancel");
  settle();
  EXPECT_FALSE(dialog->asking());
  EXPECT_FALSE(answer().has_value()) << "\"Ở lại\" keeps the dialog";
  EXPECT_EQ(field("pw-again").get_text(), "x");

  // Back and Escape take the same road: the route refuses and the dialog asks.
  EXPECT_TRUE(navigator.maybePop());
  settle();
  ASSERT_TRUE(dialog->asking());
  click("confirm-ok");
  ASSERT_TRUE(pump([&] { return answer().has_value(); }));
  EXPECT_FALSE(*answer());
  settle();
  // Only the page underneath is left: the question and the dialog are both gone.
  EXPECT_EQ(navigator.depth(), 1u);
  EXPECT_EQ(sent(), 0u);
}

TEST_F(PasswordDialogTest, NothingClosesTheDialogWhileASaveRuns) {
  open();
  fill("secret123", "brand-new-1", "brand-new-1");
  // The service keeps this reply back until release(), which holds the save in progress for as
  // long as the checks need.
  service.holdNext("POST", "/api/v1/password");
  dialog->save();
  // Waits until the request has reached the service, so the checks below run in the middle of the
  // save.
  ASSERT_TRUE(pump([&] { return !service.held().empty(); }));
  EXPECT_FALSE(keyed<Gtk::Button>("pw-save").is_sensitive());
  EXPECT_FALSE(keyed<Gtk::Button>("pw-cancel").is_sensitive());
  dialog->requestClose();
  EXPECT_TRUE(navigator.maybePop());
  settle();
  // The fields hold text, yet no question comes up: a running save blocks the closing before typed
  // text matters.
  EXPECT_FALSE(dialog->asking());
  EXPECT_FALSE(answer().has_value());
  service.release();
  ASSERT_TRUE(pump([&] { return answer().has_value(); }));
  // The save still ends with true, so the attempts to close did not cancel it.
  EXPECT_TRUE(*answer());
}

}  // namespace
}  // namespace plimo::testing
