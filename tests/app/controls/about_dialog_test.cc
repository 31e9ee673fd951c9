// The about-text dialog over a real state against the service double: the counter in code points and
// the 140 cap, an empty text saved, the server's refusal and a failure that is not the server's shown
// inline with the dialog open, and Escape closing at once, but not while a save runs; in both palettes.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "app/api/account_api.h"
#include "app/controls/about_dialog.h"
#include "tests/app/screens/settings/settings_window.h"

namespace plimo::testing {
namespace {

async::Task<void> putAboutOn(Api& api, std::string text) { co_await AccountApi::putAbout(api, std::move(text)); }

async::Task<void> failLocally(std::string) {
  throw std::runtime_error("no route");
  co_return;
}

class AboutDialogTest : public SettingsWindowTest {
 protected:
  AboutDialogTest() {
    runStep(state->boot());
    signIn();
    showWindow(560, 700);
  }

  void open(std::string initial, std::function<async::Task<void>(std::string)> save = {}) {
    if (!save) save = [this](std::string text) { return putAboutOn(state->api(), std::move(text)); };
    saved = openAboutDialog(*homePage, std::move(initial), std::move(save));
    waiting = begin(saved.wait());
    settle();
    dialog = dynamic_cast<AboutDialog*>(key("about-dialog"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(pump([&] { return dialog->get_mapped(); }));
  }
  void saveAndSettle() {
    dialog->save();
    ASSERT_TRUE(pump([&] { return !dialog->saving(); }));
  }
  // The popped dialog's answer, once it has one.
  std::optional<bool> answer() {
    if (!waiting || !waiting->done) return std::nullopt;
    return waiting->get();
  }
  // Closes the open dialog with "Huỷ" so that another can open.
  void cancel() {
    click("about-cancel");
    settle();
  }

  async::Deferred<bool> saved;
  std::shared_ptr<Outcome<bool>> waiting;
  AboutDialog* dialog = nullptr;
};

TEST_F(AboutDialogTest, TheCounterCountsCodePointsAndTypingStopsAt140) {
  open("Xin chào \U0001F600");
  EXPECT_EQ(dialog->counterText(), "10/140") << "an emoji of one code point counts 1";
  auto buffer = dialog->field().textView().get_buffer();
  buffer->set_text("");
  buffer->insert_at_cursor(std::string(150, 'a'));
  idle();
  EXPECT_EQ(dialog->field().text(), std::string(140, 'a'));
  EXPECT_EQ(dialog->counterText(), "140/140");
  picture("about_dialog_vi");
  theme.controller.choose(AppTheme::light);
  settle();
  picture("about_dialog_light_vi");
}

TEST_F(AboutDialogTest, AnEmptyTextIsSavedAndClosesTheDialog) {
  open("Old words");
  dialog->field().textView().get_buffer()->set_text("");
  saveAndSettle();
  ASSERT_TRUE(pump([&] { return answer().has_value(); }));
  EXPECT_TRUE(*answer());
  auto sent = service.requestsTo("PUT", "/api/v1/me/about");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json().value("about", "?"), "");
  settle();
  EXPECT_EQ(navigator.depth(), 1u);
}

TEST_F(AboutDialogTest, FailuresShowInlineAndKeepTheDialogOpen) {
  service.failNext("PUT", "/api/v1/me/about", 400, {}, {{"error", "Giới thiệu quá dài."}});
  open("Hello");
  saveAndSettle();
  EXPECT_EQ(dialog->errorText().value_or(""), "Giới thiệu quá dài.");
  EXPECT_TRUE(showsKey("about-error"));
  EXPECT_FALSE(answer().has_value());
  EXPECT_EQ(dialog->field().text(), "Hello");
  picture("about_dialog_error_vi");
  cancel();

  open("Hello", failLocally);
  saveAndSettle();
  EXPECT_EQ(dialog->errorText().value_or(""), "Không kết nối được máy chủ.");
  EXPECT_FALSE(answer().has_value());
}

// Escape and Back take the same road: at once, without asking; but not while a save runs.
TEST_F(AboutDialogTest, EscapeClosesAtOnceWithoutAskingButNotWhileASaveRuns) {
  open("Typed but not saved");
  EXPECT_TRUE(navigator.maybePop());
  ASSERT_TRUE(pump([&] { return answer().has_value(); }));
  EXPECT_FALSE(*answer());
  settle();
  EXPECT_EQ(navigator.depth(), 1u);
  EXPECT_TRUE(service.requestsTo("PUT", "/api/v1/me/about").empty());

  open("Being saved");
  service.holdNext("PUT", "/api/v1/me/about");
  dialog->save();
  ASSERT_TRUE(pump([&] { return !service.held().empty(); }));
  EXPECT_FALSE(keyed<Gtk::Button>("about-cancel").is_sensitive());
  EXPECT_TRUE(navigator.maybePop());
  settle();
  EXPECT_FALSE(answer().has_value()) << "a running save keeps the dialog";
  EXPECT_EQ(navigator.depth(), 2u);
  service.release();
  ASSERT_TRUE(pump([&] { return answer().has_value(); }));
  EXPECT_TRUE(*answer());
}

}  // namespace
}  // namespace plimo::testing
