// What a file tile says under its name: the size as the storage views write it, a plain kind, and
// the tap's hint only for a file that can be fetched.

#include <gtest/gtest.h>

#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/bubble_files.h"

namespace plimo::chat {
namespace {

ChatFile fileOf(std::string id, std::string name, std::string mime, int64_t size) {
  ChatFile f;
  f.id = std::move(id);
  f.name = std::move(name);
  f.mime = std::move(mime);
  f.size = size;
  f.kind = "document";
  return f;
}

TEST(FileTileDetail, SizeKindAndTheTapsHint) {
  setCurrentLanguage("vi");
  struct Case {
    const char* what;
    ChatFile file;
    bool tapFetches;
    const char* detail;
  };
  const std::vector<Case> cases = {
      {"a small text file", fileOf("f1", "ghi-chu.txt", "text/plain", 21), true, "21 B · TXT · bấm để tải"},
      {"the ending over the type", fileOf("f2", "bao-cao.PDF", "application/octet-stream", 1536), true,
       "1,5 KB · PDF · bấm để tải"},
      {"no ending: a known type", fileOf("f3", "ghi-chu", "text/plain; charset=utf-8", 2048), true,
       "2 KB · TXT · bấm để tải"},
      {"neither tells it", fileOf("f4", "du-lieu", "application/x-unknown", 5), true, "5 B · bấm để tải"},
      {"an ending too long to be a type", fileOf("f5", "ban.nhap-cuoi", "", 5), true, "5 B · bấm để tải"},
      {"still being sent", fileOf("", "phim.mp4", "video/mp4", 3 * 1048576), true, "3 MB · MP4"},
      {"a picture tile", fileOf("f6", "anh.png", "image/png", 10), false, "10 B · PNG"},
  };
  for (const Case& c : cases) EXPECT_EQ(fileTileDetail(c.file, c.tapFetches), c.detail) << c.what;
}

}  // namespace
}  // namespace plimo::chat
