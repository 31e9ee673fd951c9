// Pictures behind web links come through the link-picture service of the home server with its
// credential, whatever server homes the chat; no cookie is ever sent, and a redirect to another origin
// carries no credential.

#include "app/screens/chat/link_picture.h"

#include <gtest/gtest.h>
#include <gtkmm/main.h>

#include <string>
#include <vector>

#include "app/api/api_exception.h"
#include "app/screens/chat/picture_album.h"
#include "tests/app/state/app_state_fixture.h"
#include "tests/support/test_picture.h"

namespace plimo::testing {
namespace {

// Chat 42 is homed on this server, chat 77 on a further origin that accepts this server's tickets:
// the pictures of both come through this server.
class LinkPictureTest : public StateTest {
 protected:
  LinkPictureTest() {
    bootWithAChatHomedAt(peerOrigin());
    state->watch(peerOrigin());
    EXPECT_TRUE(waitReal([&] { return !state->imageHeaders(77).empty(); }));
  }
  std::string peerOrigin() { return kit::parseOrigin(peer.origin())->toString(); }
  std::string token() { return "Bearer " + state->api().session().token; }
  // Every request either server saw for a picture: none carries a cookie, and only `credentialed`
  // requests carry the home token.
  void expectNoCookieAnywhere() {
    for (DevService* server : {&service, &peer}) {
      for (const LoggedRequest& request : server->requestLog()) {
        EXPECT_EQ(request.header("Cookie"), std::nullopt) << request.rawPath;
      }
    }
  }

  chat::LinkPictureFetcher fetcher;
  DevService peer{service.peerOptions("peer")};
};

TEST_F(LinkPictureTest, APictureIsAskedOfTheHomeServerWithItsCredentialAndNoCookie) {
  const std::string link = "https://pictures.example/a.png?x=1";
  // The answer tries to plant a cookie; the next fetch must not return it.
  service.addRule(Rule{.method = "GET", .path = "/api/v1/linkimage", .times = 0, .status = 200,
                       .headers = {{"Set-Cookie", "sid=planted; Path=/"}}, .bodyText = "PNGDATA",
                       .contentType = "image/png"});
  const chat::LinkPictureRequest request = chat::linkPictureRequest(*state, link);
  EXPECT_EQ(request.url.rfind(service.origin() + "/api/v1/linkimage?u=", 0), 0u) << request.url;
  EXPECT_EQ(finish(fetcher.fetch(request)), "PNGDATA");
  EXPECT_EQ(finish(fetcher.fetch(request)), "PNGDATA");
  const std::vector<LoggedRequest> asked = service.requestsTo("GET", "/api/v1/linkimage");
  ASSERT_EQ(asked.size(), 2u);
  for (const LoggedRequest& one : asked) EXPECT_EQ(one.header("Authorization"), token());
  EXPECT_TRUE(peer.requestsTo("GET", "/api/v1/linkimage").empty());
  for (const LoggedRequest& request : peer.requestLog()) {
    EXPECT_NE(request.header("Authorization"), token()) << request.rawPath;
  }
  expectNoCookieAnywhere();
}

TEST_F(LinkPictureTest, ARedirectToAnotherOriginCarriesNoCredential) {
  service.addRule(Rule{.method = "GET", .path = "/api/v1/linkimage", .status = 302,
                       .headers = {{"Location", peer.url("/elsewhere/a.png")}, {"Set-Cookie", "sid=planted"}},
                       .bodyText = ""});
  peer.addRule(Rule{.method = "GET", .path = "/elsewhere/a.png", .status = 302,
                    .headers = {{"Location", "/elsewhere/b.png"}}, .bodyText = ""});
  peer.addRule(Rule{.method = "GET", .path = "/elsewhere/b.png", .status = 200, .bodyText = "PNGDATA",
                    .contentType = "image/png"});
  EXPECT_EQ(finish(fetcher.fetch(chat::linkPictureRequest(*state, "https://pictures.example/a.png"))), "PNGDATA");
  ASSERT_EQ(service.requestsTo("GET", "/api/v1/linkimage").size(), 1u);
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/linkimage")[0].header("Authorization"), token());
  for (const char* path : {"/elsewhere/a.png", "/elsewhere/b.png"}) {
    const std::vector<LoggedRequest> asked = peer.requestsTo("GET", path);
    ASSERT_EQ(asked.size(), 1u) << path;
    EXPECT_EQ(asked[0].header("Authorization"), std::nullopt) << path;
  }
  expectNoCookieAnywhere();
}

TEST_F(LinkPictureTest, EndlessRedirectsAndRefusalsFail) {
  service.addRule(Rule{.method = "GET", .path = "/api/v1/linkimage", .times = 0, .status = 302,
                       .headers = {{"Location", "/api/v1/linkimage?u=x"}}, .bodyText = ""});
  const chat::LinkPictureRequest request = chat::linkPictureRequest(*state, "https://pictures.example/a.png");
  auto looped = start(fetcher.fetch(request));
  ASSERT_TRUE(waitReal([&] { return looped->done; }));
  EXPECT_TRUE(looped->errorAs<ApiException>().has_value());
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/linkimage").size(),
            static_cast<size_t>(chat::LinkPictureFetcher::kMostRedirects + 1));
  service.clearRules();
  service.addRule(Rule{.method = "GET", .path = "/api/v1/linkimage", .status = 302,
                       .headers = {{"Location", "file:///etc/passwd"}}, .bodyText = ""});
  auto local = start(fetcher.fetch(request));
  ASSERT_TRUE(waitReal([&] { return local->done; }));
  EXPECT_TRUE(local->errorAs<ApiException>().has_value());
  service.addRule(Rule{.method = "GET", .path = "/api/v1/linkimage", .status = 404, .bodyText = ""});
  auto missing = start(fetcher.fetch(request));
  ASSERT_TRUE(waitReal([&] { return missing->done; }));
  ASSERT_TRUE(missing->errorAs<ApiException>().has_value());
  EXPECT_EQ(missing->errorAs<ApiException>()->status, 404);
}

TEST_F(LinkPictureTest, APictureInAFormatTheHeaderCheckDoesNotReadIsRefusedBeforeAnyDecoder) {
  struct Case {
    const char* name;
    std::string bytes;
    bool shows;
  };
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"60\" height=\"40\">"
                          "<rect width=\"60\" height=\"40\" fill=\"#36c\"/></svg>";
  const std::string xpm = "/* XPM */\nstatic char *a[] = {\"2 1 1 1\", \"a c #3366cc\", \"aa\"};\n";
  const Case cases[] = {
      {"png", testPicture("png", 60, 40), true},   {"jpeg", testPicture("jpeg", 60, 40), true},
      {"bmp", testPicture("bmp", 60, 40), false},  {"ico", testPicture("ico", 32, 32), false},
      {"tiff", testPicture("tiff", 60, 40), false}, {"svg", svg, false},
      {"xpm", xpm, false},
  };
  Gtk::Main::init_gtkmm_internals();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const chat::LinkPictureRequest request =
        chat::linkPictureRequest(*state, std::string("https://pictures.example/") + c.name + ".png");
    ASSERT_FALSE(c.bytes.empty());
    service.clearRules();
    service.addRule(Rule{.method = "GET", .path = "/api/v1/linkimage", .times = 0, .status = 200, .bodyBytes = c.bytes,
                         .contentType = "image/png"});
    auto loaded = start(chat::loadPicture(request.url, request.headers, 0));
    ASSERT_TRUE(waitReal([&] { return loaded->done; }));
    if (c.shows) {
      ASSERT_TRUE(loaded->value && *loaded->value);
      EXPECT_EQ((*loaded->value)->get_width(), 60);
    } else {
      EXPECT_TRUE(loaded->errorAs<std::runtime_error>().has_value());
    }
  }
}

TEST_F(LinkPictureTest, TheLoaderDecodesAtTheWidthShownAndKeepsOnlyTheLastPicturesUsed) {
  Gtk::Main::init_gtkmm_internals();
  service.addRule(Rule{.method = "GET", .path = "/api/v1/linkimage", .times = 0, .status = 200,
                       .bodyBytes = blackPng(2400, 1600), .contentType = "image/png"});
  chat::LinkPictureLoader loader(*state);
  const size_t many = chat::LinkPictureLoader::kMostKept + 6;
  auto link = [](size_t i) { return "https://pictures.example/p" + std::to_string(i) + ".png"; };
  std::vector<int> widths;
  for (size_t i = 0; i < many; ++i) {
    loader.load(link(i), 300, [&](Glib::RefPtr<Gdk::Pixbuf> picture) { widths.push_back(picture->get_width()); });
  }
  ASSERT_TRUE(waitReal([&] { return widths.size() == many; }));
  for (int w : widths) EXPECT_EQ(w, 300) << "decoded at the width shown, not at 2400";
  EXPECT_EQ(loader.kept(), chat::LinkPictureLoader::kMostKept);
  const auto asked = [&] { return service.requestsTo("GET", "/api/v1/linkimage").size(); };
  EXPECT_EQ(asked(), many);
  bool again = false;
  loader.load(link(many - 1), 300, [&](Glib::RefPtr<Gdk::Pixbuf>) { again = true; });
  EXPECT_TRUE(again) << "a picture used last is there at once";
  EXPECT_EQ(asked(), many);
  bool first = false;
  loader.load(link(0), 300, [&](Glib::RefPtr<Gdk::Pixbuf>) { first = true; });
  ASSERT_TRUE(waitReal([&] { return first; }));
  EXPECT_EQ(asked(), many + 1) << "the oldest was let go and is fetched again";
}

// Through the loader every chat picture goes by: the pixel count in a picture's header is checked
// before anything is decoded.
TEST_F(LinkPictureTest, APictureLargerThanTheBoundIsRefusedAndOthersDecode) {
  Gtk::Main::init_gtkmm_internals();
  struct Case {
    uint32_t width;
    uint32_t height;
    bool decodes;
  };
  // 10 000 × 10 000 pixels would take 400 MB decoded; the size in its header refuses it.
  for (const Case& c : std::vector<Case>{{3, 2, true}, {2000, 2000, true}, {6400, 6400, false}, {10000, 10000, false}}) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(size);
    const std::string bytes = blackPng(c.width, c.height);
    EXPECT_LT(bytes.size(), 200000u);
    service.clearRules();
    service.addRule(Rule{.method = "GET", .path = "/api/v1/linkimage", .times = 0, .status = 200, .bodyBytes = bytes,
                         .contentType = "image/png"});
    const chat::LinkPictureRequest request =
        chat::linkPictureRequest(*state, "https://pictures.example/" + size + ".png");
    auto loaded = start(chat::loadPicture(request.url, request.headers, 0));
    ASSERT_TRUE(waitReal([&] { return loaded->done; }));
    if (c.decodes) {
      ASSERT_TRUE(loaded->value && *loaded->value);
      EXPECT_EQ((*loaded->value)->get_width(), static_cast<int>(c.width));
    } else {
      EXPECT_TRUE(loaded->errorAs<std::runtime_error>().has_value()) << "refused";
    }
  }
  // Bytes that are no picture at all.
  service.clearRules();
  service.addRule(Rule{.method = "GET", .path = "/api/v1/linkimage", .times = 0, .status = 200,
                       .bodyText = "not a picture", .contentType = "image/png"});
  const chat::LinkPictureRequest request = chat::linkPictureRequest(*state, "https://pictures.example/none.png");
  auto loaded = start(chat::loadPicture(request.url, request.headers, 0));
  ASSERT_TRUE(waitReal([&] { return loaded->done; }));
  EXPECT_TRUE(loaded->errorAs<std::runtime_error>().has_value());
}

}  // namespace
}  // namespace plimo::testing
