// Picture files and link pictures that tests put into the running service double: the message
// carries the given size and album, the file serves the given bytes and a small copy as its
// thumbnail, and a link picture serves the bytes registered for its link.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>

#include "app/kit/base64.h"
#include "tests/support/dev_service.h"

namespace plimo::testing {
namespace {

HeaderList bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// Draws a one-colour picture of the asked size in memory, so the tests need no image files and can
// choose dimensions that are easy to check after scaling.
std::string png(int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  // Built with an explicit length, because PNG data contains zero bytes that would end a C string
  // early. The string owns its copy, so the buffer can be freed right after.
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

// Decodes the bytes and reports width and height, or 0 by 0 when no picture comes out. A broken
// answer therefore shows up as a size mismatch in the caller.
std::pair<int, int> sizeOf(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  // A loader must be closed before its last reference goes away.
  gdk_pixbuf_loader_close(loader, nullptr);
  // The loader owns this pixbuf, so the size is read before the loader is released.
  GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader);
  std::pair<int, int> size = picture ? std::pair(gdk_pixbuf_get_width(picture), gdk_pixbuf_get_height(picture))
                                     : std::pair(0, 0);
  g_object_unref(loader);
  return size;
}

TEST(ServicePicturesTest, APictureFileKeepsItsBytesSizeAndAlbumAndItsThumbnailIsASmallCopy) {
  DevService service;
  auto dung = service.createAccount("dung");
  auto lan = service.createAccount("lan");
  const std::string picture = png(400, 200);
  // No kind is given, yet the answer calls it a photo: it follows from the MIME type. The video
  // further down names its kind and so overrides its type.
  nlohmann::json made = service.control("POST", "/_control/files",
                                        {{"account", dung.id}, {"peer", lan.id}, {"name", "a.png"}, {"mime", "image/png"},
                                         {"bytes_base64", kit::base64Encode(picture)}, {"width", 400}, {"height", 200},
                                         {"album", "al1"}, {"caption", "ảnh"}});
  const std::string id = made["id"];
  EXPECT_EQ(made["file"]["kind"], "photo");
  EXPECT_EQ(made["file"]["width"], 400);
  EXPECT_EQ(made["file"]["thumb"], true);
  // A video from Dung's own side, whatever its MIME type says.
  service.control("POST", "/_control/files",
                  {{"account", dung.id}, {"peer", lan.id}, {"name", "v.bin"}, {"kind", "video"}, {"size", 10}, {"side", "user"}});

  nlohmann::json messages =
      service.call("GET", "/api/v1/people/" + std::to_string(lan.id) + "/messages?limit=10", nullptr, bearer(dung.token)).json();
  ASSERT_EQ(messages["messages"].size(), 2u);
  for (const nlohmann::json& m : messages["messages"]) {
    // Matches by id, so the test does not depend on the order in which the two messages are
    // listed.
    if (m["file"]["id"] == id) {
      EXPECT_EQ(m["album"], "al1");
      EXPECT_EQ(m["text"], "ảnh");
      EXPECT_EQ(m["file"]["height"], 200);
    } else {
      EXPECT_EQ(m["file"]["kind"], "video");
      EXPECT_EQ(m["sender"], "user") << m.dump();
    }
  }
  Answer whole = service.call("GET", "/api/v1/files/" + id, nullptr, bearer(dung.token));
  // The full file must come back byte for byte, not encoded anew.
  EXPECT_EQ(whole.body, picture);
  Answer thumb = service.call("GET", "/api/v1/files/" + id + "?thumb=1", nullptr, bearer(dung.token));
  // The thumbnail keeps the proportions: 400 by 200 scaled by 0.4 is 160 by 80.
  EXPECT_EQ(sizeOf(thumb.body), std::pair(160, 80));
  // Bytes that are not base64 are refused.
  Answer bad = service.call("POST", "/_control/files", {{"account", dung.id}, {"peer", lan.id}, {"bytes_base64", "***"}});
  EXPECT_EQ(bad.status, 400u);
}

TEST(ServicePicturesTest, ALinkPictureServesTheBytesRegisteredForItsLink) {
  DevService service;
  auto dung = service.createAccount("dung");
  // Any size other than 1 by 1 will do, so that it cannot be mistaken for the picture served for
  // unknown links.
  const std::string picture = png(30, 20);
  service.control("POST", "/_control/link-images",
                  {{"url", "https://example.org/a.png"}, {"bytes_base64", kit::base64Encode(picture)}, {"mime", "image/png"}});
  // The u parameter is the registered link in percent-encoded form, so the service has to decode
  // it before looking it up.
  Answer registered = service.call("GET", "/api/v1/linkimage?u=https%3A%2F%2Fexample.org%2Fa.png", nullptr, bearer(dung.token));
  EXPECT_EQ(registered.body, picture);
  // Differs from the registered link in one letter of the file name, which shows that the whole
  // link is compared and not just its host.
  Answer other = service.call("GET", "/api/v1/linkimage?u=https%3A%2F%2Fexample.org%2Fb.png", nullptr, bearer(dung.token));
  EXPECT_EQ(sizeOf(other.body), std::pair(1, 1)) << "the stand-in picture";
}

}  // namespace
}  // namespace plimo::testing
