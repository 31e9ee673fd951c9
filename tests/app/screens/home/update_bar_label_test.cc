// The update bar's text for every state of the download and install, first match first.

#include <gtest/gtest.h>

#include <string>

#include "app/localisation/localisation.h"
#include "app/screens/home/update_bar.h"

namespace plimo::testing {
namespace {

TEST(UpdateBarLabelTest, TheTextFollowsTheDownloadAndInstallState) {
  setCurrentLanguage("vi");
  struct Case {
    UpdateBarInputs in;
    bool starting;
    std::string label;
  };
  const Case cases[] = {
      // A download under way wins over everything; halves round away from zero.
      {{.progress = 0.125, .version = "0.0.90"}, false, "Đang tải bản 0.0.90… 13%"},
      {{.progress = 0.995, .version = "0.0.90"}, false, "Đang tải bản 0.0.90… 100%"},
      {{.progress = 0.0, .installing = true, .version = "0.0.90"}, true, "Đang tải bản 0.0.90… 0%"},
      {{.version = "0.0.90"}, true, "Đang mở trang tải…"},
      {{.downloaded = true, .installing = true, .version = "0.0.90"}, false, "Đang cài · PLIMO Chat sẽ tự mở lại"},
      {{.downloaded = true, .version = "0.0.90"}, true, "Đang chuẩn bị cài…"},
      {{.version = "0.0.90"}, false, "Tải bản PLIMO Chat mới"},
      {{.downloaded = true, .version = "0.0.90", .failedBefore = true}, false, "Cập nhật chưa xong · Thử lại"},
      {{.downloaded = true, .version = "0.0.90"}, false, "Cập nhật lên 0.0.90 · khởi động lại"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(updateBarLabel(c.in, c.starting), c.label);
  }
  setCurrentLanguage("en");
  EXPECT_EQ(updateBarLabel({.progress = 0.5, .version = "0.0.90"}, false), "Downloading 0.0.90… 50%");
  setCurrentLanguage("vi");
}

}  // namespace
}  // namespace plimo::testing
