/*
 * Checks how newly chosen files are sorted into those taken and those handed back, and the texts
 * shown about them. Admission looks at the files already pending, the new ones in order, and the
 * limits. A group that can't take files refuses everything with a warning, while count and size
 * limits refuse part of the batch with a note.
 */
#include "app/composer/composer_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/localstores/incoming_file.h"

namespace plimo::composer {
namespace {

constexpr int64_t kMiB = 1048576;

// A record of the given size whose bytes are never read: admitting looks at names and sizes only.
FilePtr file(std::string name, int64_t size) {
  return IncomingFile::fromSource(std::move(name), std::nullopt, "application/octet-stream", {}, {}, size);
}

std::vector<FilePtr> files(int count, int64_t size, const std::string& stem = "f") {
  std::vector<FilePtr> out;
  for (int i = 0; i < count; ++i) out.push_back(file(stem + std::to_string(i), size));
  return out;
}

std::vector<std::string> names(const std::vector<FilePtr>& list) {
  std::vector<std::string> out;
  for (const FilePtr& f : list) out.push_back(f->name());
  return out;
}

TEST(ComposerFilesTest, TwelveFilesGiveTenPendingAndTwoReleased) {
  const FileAdmission admitted = admitFiles({}, files(12, 1000), FileLimits{});
  EXPECT_EQ(admitted.taken.size(), 10u);
  EXPECT_EQ(names(admitted.released), (std::vector<std::string>{"f10", "f11"}));
  EXPECT_EQ(admitted.note, "Một lần gửi tối đa 10 tệp.");
  EXPECT_EQ(admitted.warning, "");
}

// Eight pending files leave room for two of the ten, so the third new one is handed back. The
// taken list holds new files only, not the pending ones.
TEST(ComposerFilesTest, TheTrayCountsFilesAlreadyPending) {
  const std::vector<FilePtr> pending = files(8, 1000, "p");
  const FileAdmission admitted = admitFiles(pending, files(3, 1000), FileLimits{});
  EXPECT_EQ(names(admitted.taken), (std::vector<std::string>{"f0", "f1"}));
  EXPECT_EQ(names(admitted.released), (std::vector<std::string>{"f2"}));
}

TEST(ComposerFilesTest, AFileOverTheLimitIsRefusedAndLaterSmallFilesAreStillTaken) {
  struct Case {
    const char* what;
    int64_t largest;
    std::string note;
  };
  // The second limit is 5 bytes over 20 MiB and still reads "20 MB": the note shows whole units of
  // 1048576 bytes. The file is always 60 MiB above the limit in use.
  const std::vector<Case> cases = {
      {"default limit", kDefaultLargestFile, "\"big.mkv\" lớn quá 50 MB."},
      {"the account's own limit", 20 * kMiB + 5, "\"big.mkv\" lớn quá 20 MB."},
  };
  for (const Case& c : cases) {
    // The oversized file stands in the middle to show that it is skipped on its own and does not
    // end the batch.
    std::vector<FilePtr> incoming{file("a.txt", 10), file("big.mkv", c.largest + 60 * kMiB), file("b.txt", 20)};
    const FileAdmission admitted = admitFiles({}, incoming, FileLimits{.largestFile = c.largest});
    EXPECT_EQ(names(admitted.taken), (std::vector<std::string>{"a.txt", "b.txt"})) << c.what;
    EXPECT_EQ(names(admitted.released), (std::vector<std::string>{"big.mkv"})) << c.what;
    EXPECT_EQ(admitted.note, c.note) << c.what;
  }
  // Exactly the limit fits.
  EXPECT_EQ(admitFiles({}, {file("edge", kDefaultLargestFile)}, FileLimits{}).taken.size(), 1u);
}

TEST(ComposerFilesTest, TheTotalCapAppliesOnlyWithoutAFileStore) {
  const std::vector<FilePtr> pending{file("p", 40 * kMiB)};
  std::vector<FilePtr> incoming{file("a", 40 * kMiB), file("b", 40 * kMiB), file("c", 1)};

  // Pending and "a" make 80 MiB, and "b" would bring that to 120, over the cap of 95. The one-byte
  // "c" would still fit, but admission has stopped by then. Each 40 MiB file is under the
  // single-file limit, so the total alone decides.
  const FileAdmission capped = admitFiles(pending, incoming, FileLimits{});
  EXPECT_EQ(names(capped.taken), (std::vector<std::string>{"a"}));
  // The cap stops taking: even the small file after it goes back.
  EXPECT_EQ(names(capped.released), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(capped.note, "Một lần gửi tối đa 95 MB, anh/chị gửi phần còn lại ở lượt sau.");

  const FileAdmission stored = admitFiles(pending, incoming, FileLimits{.hasFileStore = true});
  EXPECT_EQ(names(stored.taken), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(stored.note, "");
}

TEST(ComposerFilesTest, AGroupWithoutGroupFilesRefusesAllWithTheWarning) {
  struct Case {
    bool isGroup;
    bool groupFilesOn;
    std::size_t taken;
  };
  // The group files flag matters in a group only: the last case leaves it off outside a group and
  // both files are taken.
  const std::vector<Case> cases = {{true, false, 0}, {true, true, 2}, {false, false, 2}};
  for (const Case& c : cases) {
    const FileAdmission admitted =
        admitFiles({}, files(2, 10), FileLimits{.isGroup = c.isGroup, .groupFilesOn = c.groupFilesOn});
    EXPECT_EQ(admitted.taken.size(), c.taken) << c.isGroup << c.groupFilesOn;
    // Each file ends up either taken or released, so the two counts add up to the batch of two and
    // no file is lost track of.
    EXPECT_EQ(admitted.released.size(), 2 - c.taken) << c.isGroup << c.groupFilesOn;
    EXPECT_EQ(admitted.warning, c.taken == 0 ? "Nhóm chưa gửi được ảnh, video hay tệp." : "");
    EXPECT_EQ(admitted.note, "");
  }
  // Nothing picked: no warning either.
  EXPECT_EQ(admitFiles({}, {}, FileLimits{.isGroup = true}).warning, "");
}

TEST(ComposerFilesTest, TheTrayAndProgressRowsSayWhatGoes) {
  EXPECT_EQ(trayCaption(1), "Tệp sẽ gửi kèm tin này");
  EXPECT_EQ(trayCaption(3), "3 tệp sẽ gửi thành một album");
  // The row appears strictly above the default limit; a file of exactly that size shows none.
  EXPECT_FALSE(showsUploadProgress(kDefaultLargestFile));
  EXPECT_TRUE(showsUploadProgress(kDefaultLargestFile + 1));
  struct Case {
    std::optional<double> fraction;
    const char* text;
  };
  // Percentages round to the nearest whole with halves going up: 0.004 is 0%, 0.005 is 1%. So
  // 0.996 already reads 100% before the upload is complete, and an unknown fraction reads 0%.
  const std::vector<Case> cases = {{std::nullopt, "0%"}, {0.0, "0%"}, {0.004, "0%"}, {0.005, "1%"},
                                   {0.996, "100%"}, {1.0, "100%"}};
  for (const Case& c : cases) EXPECT_EQ(uploadPercent(c.fraction), c.text) << c.fraction.value_or(-1);
}

}  // namespace
}  // namespace plimo::composer
