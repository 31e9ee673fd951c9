// The share-link sheet's rules without a display: the error texts, the expiry choice of a link, the
// album a picked file belongs to, the album count of a title and the address cut in its middle.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/api/api_exception.h"
#include "app/kit/json_read.h"
#include "app/localisation/localisation.h"
#include "app/screens/search/share_sheet_rules.h"
#include "app/selection/share_actions.h"

namespace plimo::testing {
namespace {

class ShareSheetRulesTest : public ::testing::Test {
 protected:
  ShareSheetRulesTest() { setCurrentLanguage("vi"); }
};

std::exception_ptr server(int status, const std::string& code) {
  return std::make_exception_ptr(ApiException(status, "lỗi", std::nullopt, false, false, code));
}

TEST_F(ShareSheetRulesTest, ErrorTexts) {
  struct Case {
    std::exception_ptr failure;
    std::string text;
  };
  const std::vector<Case> cases = {
      // A 429 gives the rate text even when its code is one of the table's.
      {server(429, "bad_expiry"), "Tạo liên kết quá nhiều lần. Thử lại sau."},
      {server(400, "bad_expiry"), "Hạn liên kết không hợp lệ."},
      {server(403, "share_off"), "Tính năng chưa mở cho tài khoản này."},
      {server(410, "file_gone"), "Tệp không còn để chia sẻ."},
      {server(409, "too_many"), "Đã đạt giới hạn 5 000 liên kết đang chạy."},
      {server(404, "no_link"), "Không có liên kết."},
      {server(500, "something_else"), "Có lỗi ngoài dự kiến, anh/chị thử lại."},
      // A malformed answer is not a server error.
      {std::make_exception_ptr(FormatError("link is not an object")), "Có lỗi ngoài dự kiến, anh/chị thử lại."},
  };
  for (const Case& c : cases) EXPECT_EQ(selection::shareWarning(c.failure), c.text);
}

TEST_F(ShareSheetRulesTest, TheExpiryChoiceFollowsTheHoursLeft) {
  const ShareTime now{std::chrono::hours(1000)};
  EXPECT_EQ(expiryChoice(std::nullopt, now), std::nullopt);
  EXPECT_EQ(expiryChoice(now + std::chrono::hours(24), now), 1);
  EXPECT_EQ(expiryChoice(now + std::chrono::hours(24) + std::chrono::minutes(59), now), 1);
  EXPECT_EQ(expiryChoice(now + std::chrono::hours(30), now), 7);
  EXPECT_EQ(expiryChoice(now + std::chrono::hours(168), now), 7);
  EXPECT_EQ(expiryChoice(now + std::chrono::hours(169), now), 30);
}

ChatMessage filed(int64_t id, const std::string& file, const std::string& album, bool fromBot, int64_t size = 10) {
  ChatMessage m;
  m.id = id;
  m.fromBot = fromBot;
  m.album = album;
  ChatFile f;
  f.id = file;
  f.size = size;
  m.file = f;
  return m;
}

TEST_F(ShareSheetRulesTest, AFileInTwoAlbumsWithoutAPickResolvesNoAlbum) {
  const std::vector<ChatMessage> loaded = {filed(1, "x", "a", true), filed(2, "x", "b", true), filed(3, "y", "b", true)};
  AlbumResolution out = resolveAlbum(loaded, *loaded[0].file, std::nullopt, 5, 100);
  EXPECT_FALSE(out.message);
  EXPECT_EQ(out.count, 0);
  EXPECT_FALSE(out.bytes);
}

TEST_F(ShareSheetRulesTest, APickedOlderMessageOfTheSameAlbumIsKeptAndItsFilesCounted) {
  const std::vector<ChatMessage> loaded = {filed(1, "x", "a", true, 10), filed(2, "y", "a", true, 20),
                                           filed(5, "x", "a", true, 10), filed(6, "z", "a", false, 99)};
  AlbumResolution out = resolveAlbum(loaded, *loaded[0].file, loaded[0], 0, std::nullopt);
  ASSERT_TRUE(out.message);
  EXPECT_EQ(out.message->id, 1);
  // The user's own file of the same album id is on the other side and does not count.
  EXPECT_EQ(out.count, 2);
  EXPECT_EQ(out.bytes, 30);
}

TEST_F(ShareSheetRulesTest, AlbumCountsAndTheShortenedAddress) {
  ShareLink link;
  link.title = "Album · 12 tệp";
  EXPECT_EQ(albumCountOf(link), 12);
  link.title = "Album · 12 tệp nữa";
  EXPECT_EQ(albumCountOf(link), std::nullopt);
  link.count = 3;
  EXPECT_EQ(albumCountOf(link), 3);
  const std::string forty(40, 'a');
  const std::string shown = middleShortened(forty.substr(0, 12) + std::string(16, 'b') + forty.substr(0, 12), 200);
  EXPECT_EQ(shown, std::string(12, 'a') + "…" + std::string(12, 'a'));
  EXPECT_EQ(middleShortened(std::string(20, 'c'), 200), std::string(20, 'c'));
}

TEST_F(ShareSheetRulesTest, PasswordsOfFourToSixtyFourComposedCharactersAreValid) {
  EXPECT_FALSE(validSharePassword("abc"));
  EXPECT_TRUE(validSharePassword("abcd"));
  EXPECT_TRUE(validSharePassword(std::string(64, 'x')));
  EXPECT_FALSE(validSharePassword(std::string(65, 'x')));
  // 64 letters "é" written as "e" and a combining accent: 128 code points, 64 after composition.
  std::string decomposed;
  for (int i = 0; i < 64; ++i) decomposed += "e\xCC\x81";
  EXPECT_TRUE(validSharePassword(decomposed));
}

}  // namespace
}  // namespace plimo::testing
