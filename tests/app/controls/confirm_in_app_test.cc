// The confirm dialog over the real root view: its buttons, Enter (once, even when held; never with a
// modifier; not at all when the caller says so), and the ways of dismissing it, which answer false.

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>

#include <memory>
#include <optional>
#include <vector>

#include "app/controls/confirm_in_app.h"
#include "tests/app/controls/root_fixture.h"
#include "tests/support/loop_until.h"
#include "toolkit/control_key.h"

namespace plimo::testing {
namespace {

// A page whose button asks for a confirmation, keeping every answer.
class DeletePage : public Gtk::Box {
 public:
  explicit DeletePage(ConfirmOptions options = {}) : _options(std::move(options)) {
    toolkit::setControlKey(button, "delete");
    button.set_halign(Gtk::ALIGN_CENTER);
    button.set_valign(Gtk::ALIGN_CENTER);
    button.signal_clicked().connect([this] { ask(); });
    pack_start(button, Gtk::PACK_EXPAND_WIDGET);
    show_all();
  }
  void ask() {
    asked.push_back(confirmInApp(button, "Xoá cuộc trò chuyện?", "Tin nhắn sẽ bị xoá khỏi thiết bị này. Những người khác trong cuộc trò chuyện vẫn thấy chúng cho đến khi họ tự xoá.", "Xoá",
                                 _options));
  }
  // The answers given so far, in order.
  std::vector<bool> answers() {
    std::vector<bool> out;
    for (auto& answer : asked) {
      if (answer.settled()) out.push_back(runTask(answer.wait()));
    }
    return out;
  }
  Gtk::Button button{"Xoá"};
  std::vector<async::Deferred<bool>> asked;

 private:
  ConfirmOptions _options;
};

class ConfirmInAppTest : public RootFixture {
 protected:
  DeletePage& open(ConfirmOptions options = {}) {
    DeletePage& page = pushPage(std::make_unique<DeletePage>(std::move(options)));
    page.ask();
    clock.advance(std::chrono::milliseconds(200));
    pump();
    return page;
  }
  bool dialogShown() { return navigator().top() != nullptr && navigator().top()->isPopup(); }
};

TEST_F(ConfirmInAppTest, TheButtonsAnswerAndTheDialogGoes) {
  struct Case {
    const char* key;
    bool answer;
  };
  for (const Case& c : {Case{"confirm-ok", true}, Case{"confirm-cancel", false}}) {
    SCOPED_TRACE(c.key);
    DeletePage& page = open(ConfirmOptions{.danger = true});
    saveScreenshot(window, "confirm-dialog");
    click(*findByKey(*root, c.key));
    EXPECT_FALSE(dialogShown());
    EXPECT_EQ(page.answers(), std::vector<bool>{c.answer});
    navigator().pop();
    clock.advance(std::chrono::milliseconds(400));
  }
}

// A field that asks on Enter: the press that opened the dialog, held, must not answer it.
TEST_F(ConfirmInAppTest, AHeldEnterNeverConfirmsAndAFreshOneConfirmsOnce) {
  DeletePage& page = pushPage(std::make_unique<DeletePage>());
  Gtk::Entry field;
  field.signal_activate().connect([&] { page.ask(); });
  page.pack_start(field, Gtk::PACK_SHRINK);
  field.show();
  field.grab_focus();

  // Held: one press, repeats, one release.
  pressKey(window, GDK_KEY_Return, Gdk::ModifierType(0), false);
  ASSERT_TRUE(dialogShown());
  pressKey(window, GDK_KEY_Return, Gdk::ModifierType(0), false);
  pressKey(window, GDK_KEY_Return, Gdk::ModifierType(0), false);
  pressKey(window, GDK_KEY_Return);
  EXPECT_TRUE(dialogShown());
  EXPECT_TRUE(page.answers().empty()) << "a repeat is not a yes";

  // A fresh press confirms, once.
  pressKey(window, GDK_KEY_Return);
  EXPECT_FALSE(dialogShown());
  EXPECT_EQ(page.answers(), std::vector<bool>{true});
  EXPECT_EQ(page.asked.size(), 1u);
}

TEST_F(ConfirmInAppTest, EnterWithAModifierOrWhenNotAllowedDoesNothing) {
  DeletePage& page = open();
  pressKey(window, GDK_KEY_Return, Gdk::SHIFT_MASK);
  pressKey(window, GDK_KEY_KP_Enter, Gdk::CONTROL_MASK);
  EXPECT_TRUE(dialogShown());
  EXPECT_TRUE(page.answers().empty());
  pressKey(window, GDK_KEY_KP_Enter);
  EXPECT_EQ(page.answers(), std::vector<bool>{true}) << "the keypad's Enter confirms too";
  navigator().pop();
  clock.advance(std::chrono::milliseconds(400));

  DeletePage& strict = open(ConfirmOptions{.enterConfirms = false});
  pressKey(window, GDK_KEY_Return);
  EXPECT_TRUE(dialogShown());
  EXPECT_TRUE(strict.answers().empty());
}

TEST_F(ConfirmInAppTest, EscapeOrAPressOutsideAnswersFalse) {
  for (const bool byEscape : {true, false}) {
    SCOPED_TRACE(byEscape ? "Escape" : "press outside");
    DeletePage& page = open();
    if (byEscape) {
      pressKey(window, GDK_KEY_Escape);
    } else {
      clickAt(window, 10, 10);
    }
    EXPECT_FALSE(dialogShown());
    EXPECT_EQ(page.answers(), std::vector<bool>{false});
    EXPECT_EQ(navigator().depth(), 2u) << "the page under the dialog stays";
    navigator().pop();
    clock.advance(std::chrono::milliseconds(400));
  }
}

// A sign-out replacing every page takes the dialog with its stack: the waiting step hears no.
TEST_F(ConfirmInAppTest, ADialogTakenWithItsWholeStackAnswersFalse) {
  Gtk::Box& page = pushPage(std::make_unique<Gtk::Box>());
  auto answer = confirmInApp(page, "a", "b", "c");
  clock.advance(std::chrono::milliseconds(200));
  pump();
  ASSERT_TRUE(dialogShown());
  navigator().replaceAll(std::make_unique<toolkit::PageRoute>(std::make_unique<Gtk::Box>()));
  pump();
  ASSERT_TRUE(answer.settled());
  EXPECT_FALSE(runTask(answer.wait()));
}

TEST_F(ConfirmInAppTest, WithoutANavigatorTheAnswerIsFalseAtOnce) {
  Gtk::Button alone("x");
  auto answer = confirmInApp(alone, "a", "b", "c");
  ASSERT_TRUE(answer.settled());
  EXPECT_FALSE(runTask(answer.wait()));
}

}  // namespace
}  // namespace plimo::testing
