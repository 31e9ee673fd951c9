// The bundled preset pictures: every preset of the built-in catalogue has a 512 px picture that
// decodes, and the loader serves it without the network.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/api/avatar_bytes.h"
#include "app/api/avatar_ids.h"
#include "app/records/avatar_catalog.h"
#include "tests/support/loop_until.h"

namespace plimo::testing {
namespace {

TEST(AvatarAssetsTest, EveryBuiltInPresetHasADecodable512PixelPicture) {
  const std::filesystem::path app = PLIMO_BUILD_DIR;
  ASSERT_EQ(AvatarCatalog::builtIn().presets.size(), 160u);
  for (const AvatarPreset& preset : AvatarCatalog::builtIn().presets) {
    const std::string avatar = "p-" + preset.id;
    EXPECT_TRUE(isBundledPreset(avatar)) << avatar;
    const std::filesystem::path file = app / presetAsset(avatar);
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(file.c_str(), &error);
    ASSERT_NE(picture, nullptr) << file << ": " << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(picture), 512) << avatar;
    EXPECT_EQ(gdk_pixbuf_get_height(picture), 512) << avatar;
    g_object_unref(picture);
  }
  EXPECT_TRUE(std::filesystem::exists(app / "assets" / "avatars" / "ATTRIBUTION.md"));
}

TEST(AvatarAssetsTest, BundledPresetLoadsFromTheAssetWithoutTheNetwork) {
  // The assets beside the module that holds the loader (here the test program, in the application
  // libappcore.so); an origin nothing listens on, so a download would fail.
  EXPECT_EQ(AvatarPictures::moduleFolder(), std::filesystem::canonical(PLIMO_BUILD_DIR));
  AvatarPictures pictures("http://127.0.0.1:9", AvatarPictures::moduleFolder());
  std::optional<std::string> bytes = runTask(pictures.bytes("p-fox", 128));
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->starts_with("\x89PNG"));
}

}  // namespace
}  // namespace plimo::testing
