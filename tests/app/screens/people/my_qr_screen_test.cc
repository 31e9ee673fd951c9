// The own QR code: the encoder's sizes at level M, codes that a real decoder (zbarimg) reads back as
// the exact text (the person link from a picture of the page's plate, a text outside ASCII), a text
// too long for any version drawing an empty plate, the page's rows without a user name, and opening
// scanned links.

#include "app/screens/people/my_qr_screen.h"

#include <cairomm/surface.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "app/kit/text.h"
#include "app/screens/people/qr_modules_painter.h"
#include "app/screens/people/scanned_link.h"
#include "app/state/sections/home_sections.h"
#include "plimo/version.h"
#include "tests/app/screens/groups/group_screens_fixture.h"

namespace plimo::testing {
namespace {

// What zbarimg reads from the picture, without its type prefix; "" when it finds no code.
std::string decode(const std::filesystem::path& picture) {
  // The path is put in single quotes so that a build folder with spaces still works. If zbarimg is
  // not installed, the shell prints nothing to the pipe, the result is "", and the comparison in
  // the test fails.
  const std::string command = "zbarimg --raw -q '" + picture.string() + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // pclose() also waits for the command to end, so no child process is left behind.
    pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The painter's code on white with a quiet zone of four modules, as a PNG under the build's pictures.
std::filesystem::path paintToFile(const QrModulesPainter& painter, const std::string& name) {
  // Eight pixels a module: a code of 21 modules is 168 pixels wide, and with 32 pixels of quiet
  // zone on each side the picture is 232.
  const int cell = 8;
  const int quiet = 4 * cell;
  const int side = painter.moduleCount() * cell;
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, side + 2 * quiet, side + 2 * quiet);
  auto canvas = Cairo::Context::create(surface);
  // A new image surface starts as zeros, which is black in this format. Without the white ground
  // the dark modules could not be told from their surroundings.
  canvas->set_source_rgb(1, 1, 1);
  canvas->paint();
  // Moved only after the ground is painted; the painter draws from the origin, so this shift is
  // what leaves the quiet zone free at the left and top.
  canvas->translate(quiet, quiet);
  painter.paint(canvas, side);
  const auto folder = std::filesystem::path(PLIMO_BUILD_DIR) / "screenshots" / "screens";
  std::filesystem::create_directories(folder);
  const auto file = folder / (name + ".png");
  // A second call with the same name overwrites the picture, so it has to be decoded before the
  // next one is painted.
  surface->write_to_png(file.string());
  return file;
}

// The link is taken by value so that it lives in the coroutine's own frame across a suspension,
// even when the caller passes a temporary. The widget, the state and `done` are plain pointers and
// must outlive the task. `done` is set only once the opening has run to its end.
async::Task<void> openAndMark(Gtk::Widget* context, AppState* state, ScannedLink link, bool* done) {
  co_await openScannedLink(*context, *state, std::move(link));
  *done = true;
}

TEST(QrModulesPainterTest, TheSmallestVersionAtLevelMHoldsTheText) {
  struct Case {
    std::string text;
    int modules;
  };
  // A code of version v is 17 + 4v modules wide: 21 for version 1, 25 for version 2. At level M
  // version 1 takes 14 bytes, 20 alphanumeric characters or 34 digits. So 15 bytes already need
  // version 2, while 20 digits and the 17 characters of the upper-case link still fit in version
  // 1.
  const Case cases[] = {
      {std::string(14, 'x'), 21},   // version 1 at M holds 14 bytes
      {std::string(15, 'x'), 25},
      {std::string(26, 'x'), 25},   // version 2
      {"12345678901234567890", 21},  // digits take the numeric mode
      {"HTTPS://A.VN/U/AB", 21},     // the alphanumeric set
  };
  for (const Case& c : cases) {
    QrModulesPainter painter(c.text);
    EXPECT_EQ(painter.moduleCount(), c.modules) << c.text;
    EXPECT_FALSE(painter.darkCells().empty()) << c.text;
  }
}

TEST(QrModulesPainterTest, ATextTooLongForAnyVersionDrawsNothing) {
  // The largest version holds 2331 bytes at level M and 2953 even at the lowest level, so 3000 fit
  // nowhere.
  QrModulesPainter painter(std::string(3000, 'x'));
  EXPECT_TRUE(painter.empty());
  EXPECT_TRUE(painter.darkCells().empty());
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 50, 50);
  painter.paint(Cairo::Context::create(surface), 50);  // no failure, nothing painted
}

TEST(QrModulesPainterTest, TextsDecodeToThemselves) {
  // One text for each kind of content: a link in mixed characters, letters outside ASCII that take
  // several bytes each, and digits alone.
  for (const std::string& text : {std::string("https://plimo.example/u/minh"), std::string("Nguyễn Văn Hương ơi"),
                                 std::string("0123456789")}) {
    QrModulesPainter painter(text);
    ASSERT_FALSE(painter.empty());
    EXPECT_EQ(decode(paintToFile(painter, "qr_text")), text);
  }
}

TEST(ServiceLinkTest, AddressesOfTheSiteOrTheHomeServerNamePeopleAndGroups) {
  // A link to the home server has to agree in scheme, host and port, which is why the same address
  // with port 8124 or with https is refused below. The site's own host is accepted with http or
  // https, but not with an added port.
  const kit::Origin home{"http", "127.0.0.1", 8123};
  const std::string site = std::string(kSiteHost);
  using Kind = ScannedLink::Kind;
  struct Case {
    std::string url;
    std::optional<ScannedLink> link;
  };
  // The accepted text is the cleaned path: empty segments, a closing slash, the query and the
  // fragment are dropped, so "//join//cc69ab" becomes "join/cc69ab". A person link keeps just the
  // user name. A third segment or an encoded slash makes the whole link refused, not shortened.
  const Case cases[] = {
      {"https://" + site + "/u/minh", ScannedLink{Kind::person, "minh"}},
      {"https://" + site + "/join/cc69ab", ScannedLink{Kind::group, "join/cc69ab"}},
      {"https://" + site + "/g/ban_be/", ScannedLink{Kind::group, "g/ban_be"}},
      {"http://" + site + "/g/ban_be?ref=chat#top", ScannedLink{Kind::group, "g/ban_be"}},
      {"HTTPS://" + kit::toUpper(site) + "//join//cc69ab", ScannedLink{Kind::group, "join/cc69ab"}},
      {"http://127.0.0.1:8123/join/b4nbe0demo", ScannedLink{Kind::group, "join/b4nbe0demo"}},
      {"http://127.0.0.1:8123/u/lan", ScannedLink{Kind::person, "lan"}},
      // Another server, port or scheme of the home server, or another host: the browser's.
      {"http://127.0.0.1:8124/join/b4nbe0demo", std::nullopt},
      {"https://127.0.0.1:8123/join/b4nbe0demo", std::nullopt},
      {"https://" + site + ":8443/join/cc69ab", std::nullopt},
      {"https://" + site + ".evil.example/join/cc69ab", std::nullopt},
      {"https://evil.example/join/cc69ab", std::nullopt},
      // Other pages of the site, and paths that name nothing whole.
      {"https://" + site + "/", std::nullopt},
      {"https://" + site + "/join", std::nullopt},
      {"https://" + site + "/join/cc69ab/more", std::nullopt},
      {"https://" + site + "/about/terms", std::nullopt},
      {"https://" + site + "/g/a%2Fb", std::nullopt},
      {"mailto:lan@" + site, std::nullopt},
      {"không phải liên kết", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(serviceLinkOf(c.url, home), c.link) << c.url;
}

class MyQrTest : public GroupScreensTest {};

TEST_F(MyQrTest, ThePlateOfThePageDecodesToThePersonLink) {
  start();
  pushMyQr(*homePage, *state);
  settle();
  auto* screen = top<MyQrScreen>();
  ASSERT_NE(screen, nullptr);
  const std::string link = "https://" + std::string(kSiteHost) + "/u/" + anna.username;
  EXPECT_EQ(screen->link(), link);
  EXPECT_TRUE(has("my-qr-username"));
  EXPECT_TRUE(keyed<Gtk::Button>("my-qr-share")->get_sensitive());
  EXPECT_EQ(std::string(key("my-qr-code")->get_accessible()->get_name()), "Mã QR của liên kết " + link);
  picture("my_qr_page");
  Gtk::Widget* plate = key("my-qr-plate");
  ASSERT_NE(plate, nullptr);
  // Lets pending layout and drawing finish, so that the snapshot has the plate as the user sees
  // it.
  idle();
  auto shot = snapshot(*plate);
  const auto file = std::filesystem::path(PLIMO_BUILD_DIR) / "screenshots" / "screens" / "my_qr_plate.png";
  shot->write_to_png(file.string());
  // The plate is captured without the page around it, so the light margin the reader needs has to
  // come from the plate itself.
  EXPECT_EQ(decode(file), link);

  click("my-qr-share");
  EXPECT_EQ(notice(), "Đã sao chép liên kết");
  click("my-qr-back");
  EXPECT_EQ(top<MyQrScreen>(), nullptr);
}

TEST_F(MyQrTest, ScannedGroupLinksLookUpByInviteOrPublicName) {
  start();
  struct Case {
    std::string path;
    std::string query;  // of the lookup; "" for none
  };
  // The first segment chooses the parameter: "join" fills `invite`, "g" fills `username`, and the
  // other one is sent empty. "join" without a second segment and "//" name no group, so no lookup
  // may be made for them.
  const Case cases[] = {
      {"join/abc", "username=&invite=abc"},
      {"//g//name/", "username=name&invite="},
      {"join", ""},
      {"//", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    service.clearLog();
    // The failure is armed only where a lookup is expected; otherwise it would stay waiting and
    // meet a later request.
    if (!c.query.empty()) service.failNext("GET", "/api/v1/groups/find", 404, {}, {{"error", "Không tìm thấy nhóm."}});
    bool done = false;
    runStep(openAndMark(homePage, state.get(), ScannedLink{.kind = ScannedLink::Kind::group, .text = c.path}, &done));
    ASSERT_TRUE(waitFor([&] { return done; }));
    std::vector<LoggedRequest> asked = service.requestsTo("GET", "/api/v1/groups/find");
    if (c.query.empty()) {
      EXPECT_TRUE(asked.empty());
      // With nothing to ask the server, the user still gets an answer: the general error text.
      EXPECT_EQ(notice(), "Có lỗi ngoài dự kiến, anh/chị thử lại.");
    } else {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].query, c.query);
      EXPECT_EQ(notice(), "Không tìm thấy nhóm.");
    }
  }
}

TEST_F(MyQrTest, AScannedPersonLinkOpensTheChat) {
  start();
  const DevService::Account minh = service.createAccount("minh", "Minh Trần");
  std::vector<int64_t> opened;
  state->sections().openRequests().connect([&](int64_t chat) { opened.push_back(chat); });
  bool done = false;
  // The link holds just the user name; the chat that is opened is named by id, so the name has to
  // be looked up at the service on the way.
  runStep(openAndMark(homePage, state.get(), ScannedLink{.kind = ScannedLink::Kind::person, .text = "minh"}, &done));
  ASSERT_TRUE(waitFor([&] { return done; }));
  EXPECT_EQ(opened, std::vector<int64_t>{minh.id});
}

}  // namespace
}  // namespace plimo::testing
