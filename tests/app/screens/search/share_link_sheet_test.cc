// The share-link sheet in a real window over a real state against the service double: a failed
// expiry change shows its text under the expiry chips only, and a link's "daily_cap" alert shows its
// banner and is reported seen once however often the link is taken again. Pictures go to
// <build>/screenshots/screens.

#include <gtest/gtest.h>

#include "app/screens/search/share_link_sheet.h"
#include "tests/app/screens/state_window.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"

namespace plimo::testing {
namespace {

Json linkJson(const std::string& alert) {
  return Json{{"id", 5},          {"url", "https://s.example/s/abc"}, {"kind", "file"}, {"title", "bao-cao.pdf"},
              {"off_reason", ""}, {"alert", alert},                 {"bot_id", 42},   {"views", 3},
              {"downloads", 1},   {"file_id", "f1"},                {"status", "active"}, {"created_at", 1704067200}};
}

class ShareLinkSheetTest : public StateWindowTest {
 protected:
  ShareLinkSheetTest() { setCurrentLanguage("vi"); }
  ~ShareLinkSheetTest() override {
    if (window.get_child() != nullptr) window.remove();
    navigator.reset();
  }

  // The sheet for a link the opener already has, open in the window.
  ShareLinkSheet* open(const std::string& alert) {
    navigator = std::make_unique<toolkit::Navigator>(clock);
    auto page = std::make_unique<Gtk::Label>("chat");
    Gtk::Label* chatPage = page.get();
    navigator->replaceAll(std::make_unique<toolkit::PageRoute>(std::move(page), false));
    window.set_default_size(900, 760);
    window.add(*navigator);
    window.show_all();
    EXPECT_TRUE(pump([&] { return window.get_mapped(); }));
    ChatFile file;
    file.botId = 42;
    file.id = "f1";
    file.name = "bao-cao.pdf";
    file.kind = "document";
    file.size = 20480;
    showing = showShareLinkSheet(*chatPage, *state,
                                 ShareSheetArgs{.file = file, .link = ShareLink::fromJson(linkJson(alert))});
    ShareLinkSheet* sheet = nullptr;
    EXPECT_TRUE(pump([&] {
      sheet = dynamic_cast<ShareLinkSheet*>(findKey(&window, "share-sheet"));
      return sheet != nullptr && shown(sheet);
    }));
    return sheet;
  }
  // Past the popup's entrance, so the picture shows the sheet.
  void shot(const std::string& name) {
    clock.advance(std::chrono::milliseconds(300));
    idle();
    picture(window, name);
  }
  size_t seenReports() {
    size_t n = 0;
    for (const auto& r : service.requestLog()) n += r.method == "POST" && r.path == "/api/v1/share-links/5/seen";
    return n;
  }

  Gtk::Window window;
  std::unique_ptr<toolkit::Navigator> navigator;
  async::Task<void> showing;
};

TEST_F(ShareLinkSheetTest, AnExpiryFailureShowsUnderTheChipsOnly) {
  signIn();
  ShareLinkSheet* sheet = open("");
  ASSERT_NE(sheet, nullptr);
  service.failNext("PATCH", "/api/v1/share-links/5", 400, {}, Json{{"error", "sai"}, {"code", "bad_expiry"}});
  auto* chip = dynamic_cast<Gtk::ToggleButton*>(findKey(sheet, "share-expiry-7"));
  ASSERT_NE(chip, nullptr);
  chip->clicked();
  ASSERT_TRUE(pump([&] { return shown(findKey(sheet, "share-error-expiry")) && !sheet->busy(); }));
  auto* error = dynamic_cast<Gtk::Label*>(findKey(sheet, "share-error-expiry"));
  EXPECT_EQ(error->get_text(), "Hạn liên kết không hợp lệ.");
  for (const char* other : {"share-error-lookup", "share-error-create", "share-error-password",
                            "share-error-remove-password", "share-error-turn-off"}) {
    EXPECT_EQ(findKey(sheet, other), nullptr) << other;
  }
  // The failed choice leaves the link's own choice chosen.
  idle();
  auto* none = dynamic_cast<Gtk::ToggleButton*>(findKey(sheet, "share-expiry-none"));
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->get_active());
  shot("share_sheet_expiry_error_vi");
}

TEST_F(ShareLinkSheetTest, ADailyCapAlertIsReportedSeenOnceHoweverOftenTheLinkIsTaken) {
  signIn();
  ShareLinkSheet* sheet = open("daily_cap");
  ASSERT_NE(sheet, nullptr);
  auto* banner = findKey(sheet, "share-banner");
  ASSERT_TRUE(shown(banner));
  ASSERT_TRUE(pump([&] { return seenReports() == 1; }));
  // Two writes give the link back with its alert: no further report.
  for (int days : {7, 30}) {
    service.failNext("PATCH", "/api/v1/share-links/5", 200, {}, Json{{"link", linkJson("daily_cap")}});
    auto* chip = dynamic_cast<Gtk::ToggleButton*>(findKey(sheet, "share-expiry-" + std::to_string(days)));
    ASSERT_NE(chip, nullptr);
    chip->clicked();
    ASSERT_TRUE(pump([&] { return !sheet->busy() && sheet->expiryDays() == days; }));
    idle();
  }
  EXPECT_EQ(seenReports(), 1u);
  EXPECT_TRUE(shown(findKey(sheet, "share-banner")));
  shot("share_sheet_daily_cap_vi");
}

}  // namespace
}  // namespace plimo::testing
