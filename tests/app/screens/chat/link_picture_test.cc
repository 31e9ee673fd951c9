// Pictures behind web links come through the link-picture service of the home server with its
// credential, whatever server homes the chat; no cookie is ever sent, and a redirect to another origin
// carries no credential.

#include "app/screens/chat/rows/link_picture.h"

#include <gtest/gtest.h>
#include <gtkmm/main.h>

#include <string>
#include <vector>

#include "app/api/api_exception.h"
#include "app/api/picture_decode.h"
#include "app/screens/chat/rows/picture_album.h"
#include "app/state/origins/origins_state.h"
#include "app/state/storage/storage_state.h"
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
    state->origins().watch(peerOrigin());
    EXPECT_TRUE(waitReal([&] { return !state->storage().imageHeaders(77).empty(); }));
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
                       .bodyBytes = blackPng(1200, 800), .contentType = "image/png"});
  chat::LinkPictureLoader loader(*state);
  // Decoded at 300 x 200, 3 bytes a pixel: the bound holds this many.
  const size_t each = size_t(300) * 3 * 200;
  const size_t fits = chat::LinkPictureLoader::kMostKeptBytes / each;
  const size_t many = fits + 6;
  auto link = [](size_t i) { return "https://pictures.example/p" + std::to_string(i) + ".png"; };
  std::vector<int> widths;
  for (size_t i = 0; i < many; ++i) {
    loader.load(link(i), 300, [&](Glib::RefPtr<Gdk::Pixbuf> picture) { widths.push_back(picture->get_width()); });
  }
  ASSERT_TRUE(waitReal([&] { return widths.size() == many; }, 60000));
  for (int w : widths) EXPECT_EQ(w, 300) << "decoded at the width shown, not at 1200";
  EXPECT_EQ(loader.kept(), fits);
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

// A small file of a very narrow, very tall picture: at the width shown it would still be hundreds of
// megabytes. Through both roads a link picture takes (the rows' loader and the album's shared loads),
// it comes decoded within the bytes of the box it is shown in, and the kept pictures stay within
// their bounds however many such links a text holds.
TEST_F(LinkPictureTest, ATallPictureIsDecodedWithinTheBytesOfItsBoxAndTheCachesKeepToTheirBytes) {
  Gtk::Main::init_gtkmm_internals();
  struct Case {
    const char* name;
    std::string bytes;
    int width;
    int height;
  };
  const std::vector<Case> cases{{"png 400x99000", blackPng(400, 99000), 400, 99000},
                                {"png 300x133000", blackPng(300, 133000), 300, 133000},
                                {"colour png 400x99000", bandedPng(400, 99000), 400, 99000},
                                {"jpeg 300x20000", testPicture("jpeg", 300, 20000), 300, 20000}};
  constexpr int kShown = 420;
  const size_t most = size_t(shownBytes(0, kShown));
  chat::LinkPictureLoader loader(*state);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.bytes.size(), 300000u);
    service.clearRules();
    service.addRule(Rule{.method = "GET", .path = "/api/v1/linkimage", .times = 0, .status = 200, .bodyBytes = c.bytes,
                         .contentType = "image/png"});
    // The rows' loader, many links to it at once.
    std::vector<Glib::RefPtr<Gdk::Pixbuf>> shown;
    for (int i = 0; i < 24; ++i) {
      loader.load("https://pictures.example/" + std::string(c.name) + std::to_string(i) + ".png", kShown,
                  [&](Glib::RefPtr<Gdk::Pixbuf> picture) { shown.push_back(picture); });
    }
    ASSERT_TRUE(waitReal([&] { return shown.size() == 24; }, 60000));
    for (const auto& picture : shown) {
      EXPECT_LE(pictureBytes(picture->gobj()), most) << picture->get_width() << "x" << picture->get_height();
      // Its shape is kept.
      EXPECT_NEAR(double(picture->get_height()) / picture->get_width(), double(c.height) / c.width,
                  double(c.height) / c.width * 0.05);
      EXPECT_EQ(sentPictureSize(picture->gobj()), std::pair(c.width, c.height));
    }
    // The newest are kept, within the loader's bytes.
    EXPECT_LE(loader.kept() * pictureBytes(shown.front()->gobj()), chat::LinkPictureLoader::kMostKeptBytes);
    EXPECT_GT(loader.kept(), 0u);
    // The album's road.
    const chat::LinkPictureRequest request =
        chat::linkPictureRequest(*state, "https://pictures.example/album-" + std::string(c.name) + ".png");
    auto loaded = start(chat::loadPicture(request.url, request.headers, kShown));
    ASSERT_TRUE(waitReal([&] { return loaded->done; }, 30000));
    ASSERT_TRUE(loaded->value && *loaded->value);
    EXPECT_LE(pictureBytes((*loaded->value)->gobj()), most);
  }
}

// The album's loads outlive every chat: they keep the pictures asked last within their bytes, not by
// their count. Pictures of 1000 x 1000 at 3 bytes a pixel: about ten fit; the first of fourteen is let
// go and fetched again, the last is still there.
TEST_F(LinkPictureTest, TheAlbumsLoadsKeepThePicturesAskedLastWithinTheirBytes) {
  Gtk::Main::init_gtkmm_internals();
  service.addRule(Rule{.method = "GET", .path = "/api/v1/linkimage", .times = 0, .status = 200,
                       .bodyBytes = blackPng(1000, 1000), .contentType = "image/png"});
  constexpr int kShown = 1000;
  constexpr int kMany = 14;
  const auto request = [&](int i) {
    return chat::linkPictureRequest(*state, "https://pictures.example/kept-" + std::to_string(i) + ".png");
  };
  const auto asked = [&] { return service.requestsTo("GET", "/api/v1/linkimage").size(); };
  const auto load = [&](int i) {
    const chat::LinkPictureRequest r = request(i);
    auto loaded = start(chat::loadPicture(r.url, r.headers, kShown));
    EXPECT_TRUE(waitReal([&] { return loaded->done; }, 30000)) << i;
    EXPECT_TRUE(loaded->value && *loaded->value) << i;
  };
  for (int i = 0; i < kMany; ++i) load(i);
  const size_t before = asked();
  EXPECT_EQ(before, size_t(kMany));
  load(kMany - 1);
  EXPECT_EQ(asked(), before) << "the picture asked last is kept";
  load(0);
  EXPECT_EQ(asked(), before + 1) << "the oldest was let go by its bytes and is fetched again";
}

// PNG rows are scaled as they come: each decoded pixel is the mean of those it stands for, in every
// pixel layout (grey, colour, with and without alpha), and a broken file decodes to nothing.
TEST(PictureDecode, APngScaledAsItDecodesKeepsItsColoursAndShape) {
  struct Case {
    const char* name;
    bool alpha;
    guint32 fill;  // RGBA
  };
  for (const Case& c : std::vector<Case>{{"colour", false, 0x3366ccff}, {"translucent", true, 0x3366cc80},
                                         {"clear", true, 0x00000000}}) {
    SCOPED_TRACE(c.name);
    GdkPixbuf* source = gdk_pixbuf_new(GDK_COLORSPACE_RGB, c.alpha, 8, 90, 3000);
    gdk_pixbuf_fill(source, c.fill);
    gchar* buffer = nullptr;
    gsize length = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(source, &buffer, &length, "png", nullptr, nullptr));
    const std::string bytes(buffer, length);
    g_free(buffer);
    g_object_unref(source);
    const Picture picture = decodePicture(bytes, 40'000'000, 0, 45);
    ASSERT_TRUE(picture);
    EXPECT_EQ(gdk_pixbuf_get_width(picture.get()), decodedSize(90, 3000, 0, 45).first);
    EXPECT_EQ(gdk_pixbuf_get_height(picture.get()), decodedSize(90, 3000, 0, 45).second);
    EXPECT_LE(pictureBytes(picture.get()), size_t(shownBytes(0, 45)));
    EXPECT_EQ(bool(gdk_pixbuf_get_has_alpha(picture.get())), c.alpha);
    const guchar* p = gdk_pixbuf_get_pixels(picture.get()) + gdk_pixbuf_get_rowstride(picture.get()) * 7 + 3 * (c.alpha ? 4 : 3);
    if (c.alpha) EXPECT_EQ(p[3], c.fill & 0xff);
    if (!c.alpha || (c.fill & 0xff) != 0) {
      EXPECT_EQ(p[0], (c.fill >> 24) & 0xff);
      EXPECT_EQ(p[1], (c.fill >> 16) & 0xff);
      EXPECT_EQ(p[2], (c.fill >> 8) & 0xff);
    }
  }
  // A grey one-bit picture, and the same cut short.
  const std::string grey = blackPng(400, 99000);
  const Picture black = decodePicture(grey, 40'000'000, 0, 420);
  ASSERT_TRUE(black);
  EXPECT_EQ(gdk_pixbuf_get_pixels(black.get())[0], 0);
  EXPECT_FALSE(decodePicture(grey.substr(0, grey.size() - 40), 40'000'000, 0, 420));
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
