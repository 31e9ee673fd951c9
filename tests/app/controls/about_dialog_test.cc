// The about-text dialog over a real state against the service double: the counter in code points and
// the 140 cap, an empty text saved, the server's refusal and a failure that is not the server's shown
// inline with the dialog open, and Escape closing at once.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "app/api/account_api.h"
#include "app/controls/about_dialog.h"
#include "tests/app/screens/state_window.h"

namespace plimo::testing {
namespace {

async::Task<void> putAboutOn(Api& api, std::string text) { co_await AccountApi::putAbout(api, std::move(text)); }

async::Task<void> failLocally(std::string) {
  throw std::runtime_error("no route");
  co_return;
}

class AboutDialogTest : public StateWindowTest {
 protected:
  AboutDialogTest() {
    runStep(state->boot());
    signIn();
  }
  ~AboutDialogTest() override { dialog.reset(); }

  void open(std::string initial, std::function<async::Task<void>(std::string)> save = {}) {
    if (!save) save = [this](std::string text) { return putAboutOn(state->api(), std::move(text)); };
    dialog = std::make_unique<AboutDialog>(std::move(initial), std::move(save), [this] { ++done; });
    pump([&] { return dialog->get_mapped(); });
  }
  void saveAndSettle() {
    dialog->save();
    ASSERT_TRUE(pump([&] { return !dialog->saving(); }));
  }

  std::unique_ptr<AboutDialog> dialog;
  int done = 0;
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
  picture(*dialog, "about_dialog_vi");
}

TEST_F(AboutDialogTest, AnEmptyTextIsSavedAndClosesTheDialog) {
  open("Old words");
  dialog->field().textView().get_buffer()->set_text("");
  saveAndSettle();
  EXPECT_EQ(done, 1);
  auto sent = service.requestsTo("PUT", "/api/v1/me/about");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json().value("about", "?"), "");
}

TEST_F(AboutDialogTest, FailuresShowInlineAndKeepTheDialogOpen) {
  service.failNext("PUT", "/api/v1/me/about", 400, {}, {{"error", "Giới thiệu quá dài."}});
  open("Hello");
  saveAndSettle();
  EXPECT_EQ(dialog->errorText().value_or(""), "Giới thiệu quá dài.");
  EXPECT_EQ(done, 0);
  EXPECT_EQ(dialog->field().text(), "Hello");

  dialog.reset();
  open("Hello", failLocally);
  saveAndSettle();
  EXPECT_EQ(dialog->errorText().value_or(""), "Không kết nối được máy chủ.");
  EXPECT_EQ(done, 0);
}

TEST_F(AboutDialogTest, EscapeClosesAtOnceWithoutAsking) {
  open("Typed but not saved");
  GdkEventAny event{};
  event.type = GDK_DELETE;
  gtk_widget_event(GTK_WIDGET(dialog->gobj()), reinterpret_cast<GdkEvent*>(&event));
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(service.requestsTo("PUT", "/api/v1/me/about").empty());
}

}  // namespace
}  // namespace plimo::testing
