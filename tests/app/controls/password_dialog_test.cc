// The change-password dialog over a real state against the service double: the new password's local
// checks send nothing, a refusal of the server shows its text and keeps the fields, an accepted
// change closes with true and the notice text, and leaving asks first only when something was typed.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "app/controls/password_dialog.h"
#include "tests/app/screens/state_window.h"

namespace plimo::testing {
namespace {

class PasswordDialogTest : public StateWindowTest {
 protected:
  PasswordDialogTest() {
    runStep(state->boot());
    signIn();
  }
  ~PasswordDialogTest() override { dialog.reset(); }

  void open() {
    dialog = std::make_unique<PasswordDialog>(*state, [this](bool changed) { result = changed; });
    pump([&] { return dialog->get_mapped(); });
  }
  Gtk::Entry& field(const std::string& key) { return *dynamic_cast<Gtk::Entry*>(findKey(dialog.get(), key)); }
  void fill(const std::string& current, const std::string& fresh, const std::string& again) {
    field("pw-current").set_text(current);
    field("pw-new").set_text(fresh);
    field("pw-again").set_text(again);
  }
  size_t sent() { return service.requestsTo("POST", "/api/v1/password").size(); }

  std::unique_ptr<PasswordDialog> dialog;
  std::optional<bool> result;
};

TEST_F(PasswordDialogTest, ANewPasswordThatIsShortOrNotRepeatedIsRefusedWithoutARequest) {
  struct Case {
    const char* fresh;
    const char* again;
    const char* error;
  };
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
    idle();
    EXPECT_EQ(dialog->errorText().value_or(""), c.error) << c.fresh << " / " << c.again;
    EXPECT_FALSE(dialog->saving());
    EXPECT_EQ(field("pw-new").get_text(), c.fresh) << "the fields keep their text";
  }
  EXPECT_EQ(sent(), 0u);
  EXPECT_FALSE(result.has_value());
  picture(*dialog, "password_dialog_error_vi");
}

TEST_F(PasswordDialogTest, TheServersRefusalShowsItsTextAndAnAcceptedChangeEndsWithTrue) {
  open();
  fill("not-the-password", "        ", "        ");
  dialog->save();
  ASSERT_TRUE(pump([&] { return !dialog->saving(); }));
  EXPECT_EQ(dialog->errorText().value_or(""), "Mật khẩu không đúng.");
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(field("pw-current").get_text(), "not-the-password");

  field("pw-current").set_text("secret123");
  dialog->save();
  ASSERT_TRUE(pump([&] { return result.has_value(); }));
  EXPECT_TRUE(*result);
  auto requests = service.requestsTo("POST", "/api/v1/password");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].json().value("new", ""), "        ") << "sent exactly as typed";
  EXPECT_NE(state->user(), nullptr) << "a refused current password never signs out";
}

TEST_F(PasswordDialogTest, LeavingWithNothingTypedClosesAtOnceAndWithTextAsksFirst) {
  open();
  dialog->requestClose();
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(*result);

  result.reset();
  open();
  field("pw-again").set_text("x");
  dialog->requestClose();
  ASSERT_NE(dialog->discardQuestion(), nullptr);
  Gtk::MessageDialog* question = dialog->discardQuestion();
  dialog->requestClose();
  EXPECT_EQ(dialog->discardQuestion(), question) << "a second close while asking does nothing";
  question->response(Gtk::RESPONSE_CANCEL);
  idle();
  EXPECT_FALSE(result.has_value()) << "\"Ở lại\" keeps the dialog";
  EXPECT_EQ(field("pw-again").get_text(), "x");

  // Escape and the window's close button take the same road.
  GdkEventAny event{};
  event.type = GDK_DELETE;
  gtk_widget_event(GTK_WIDGET(dialog->gobj()), reinterpret_cast<GdkEvent*>(&event));
  ASSERT_NE(dialog->discardQuestion(), nullptr);
  dialog->discardQuestion()->response(Gtk::RESPONSE_ACCEPT);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(*result);
  EXPECT_EQ(sent(), 0u);
}

TEST_F(PasswordDialogTest, TheShownDialogHandsTheNoticeTextOnSuccessOnly) {
  Gtk::Window parent;
  std::vector<std::string> notices;
  showChangePassword(parent, *state, [&](const std::string& text) { notices.push_back(text); });
  PasswordDialog* shownDialog = nullptr;
  ASSERT_TRUE(pump([&] {
    for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
      if (auto* d = dynamic_cast<PasswordDialog*>(w); d != nullptr && d->get_visible()) shownDialog = d;
    }
    return shownDialog != nullptr;
  }));
  dynamic_cast<Gtk::Entry*>(findKey(shownDialog, "pw-current"))->set_text("secret123");
  dynamic_cast<Gtk::Entry*>(findKey(shownDialog, "pw-new"))->set_text("brand-new-1");
  dynamic_cast<Gtk::Entry*>(findKey(shownDialog, "pw-again"))->set_text("brand-new-1");
  dynamic_cast<Gtk::Button*>(findKey(shownDialog, "pw-save"))->clicked();
  ASSERT_TRUE(pump([&] { return !notices.empty(); }));
  EXPECT_EQ(notices, std::vector<std::string>{"Đã đổi mật khẩu. Các thiết bị khác đã được đăng xuất."});
  idle();
}

}  // namespace
}  // namespace plimo::testing
