// The share-link sheet in a real window over a real state against the service double: a failed
// expiry change shows its text under the expiry chips only, and a link's "daily_cap" alert shows its
// banner and is reported seen once however often the link is taken again. Pictures go to
// <build>/screenshots/screens.

#include <gtest/gtest.h>

#include "app/localisation/localisation.h"
#include "app/screens/search/share_link_sheet.h"
#include "app/screens/settings/shared_link_thumb.h"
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
  ShareLinkSheet* open(const std::string& alert, bool thumb = false, bool gone = false) {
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
    file.hasThumb = thumb;
    file.gone = gone;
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

namespace plimo::testing {
namespace {

// The header shows the file's own picture when it has one and is still there; a gone file, or one
// without a picture, shows the kind's icon and asks for nothing.
TEST_F(ShareLinkSheetTest, TheHeaderShowsTheFilesPictureOrItsKindsIcon) {
  signIn();
  Glib::RefPtr<Gdk::Pixbuf> dot = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 40, 30);
  dot->fill(0x2ec4b6ff);
  gchar* buffer = nullptr;
  gsize length = 0;
  gdk_pixbuf_save_to_buffer(dot->gobj(), &buffer, &length, "png", nullptr, nullptr);
  const std::string png(buffer, length);
  g_free(buffer);
  service.addRule(Rule{.method = "GET", .path = "/api/v1/files/f1", .times = 0, .status = 200, .bodyBytes = png,
                       .contentType = "image/png"});
  auto thumbsAsked = [&] {
    size_t n = 0;
    for (const auto& r : service.requestLog()) n += r.method == "GET" && r.rawPath == "/api/v1/files/f1" && r.query == "thumb=1";
    return n;
  };
  struct Case {
    const char* what;
    bool thumb;
    bool gone;
    bool picture;
  };
  const Case cases[] = {
      {"a picture", true, false, true},
      {"gone", true, true, false},
      {"no picture", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = thumbsAsked();
    ShareLinkSheet* sheet = open("", c.thumb, c.gone);
    ASSERT_NE(sheet, nullptr);
    auto* picture = dynamic_cast<SharedLinkThumb*>(findKey(sheet, "share-picture"));
    if (c.picture) {
      ASSERT_NE(picture, nullptr);
      ASSERT_TRUE(pump([&] { return picture->showsPicture(); }));
      EXPECT_EQ(thumbsAsked(), before + 1);
      shot("share_sheet_picture_vi");
    } else {
      EXPECT_EQ(picture, nullptr);
      idle();
      EXPECT_EQ(thumbsAsked(), before);
    }
    navigator->maybePop();
    clock.advance(std::chrono::milliseconds(400));
    ASSERT_TRUE(pump([&] { return findKey(&window, "share-sheet") == nullptr; }));
    window.remove();
    navigator.reset();
  }
}

}  // namespace
}  // namespace plimo::testing
