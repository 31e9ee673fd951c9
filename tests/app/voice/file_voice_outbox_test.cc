// The voice outbox on real files: entries and clips survive a restart, a crash in the middle of a
// save is repaired, damaged indexes and entries cost only themselves, leftovers are tidied by age,
// and the folders holding recordings stay private.

#include "app/voice/file_voice_outbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/async/virtual_clock.h"
#include "app/kit/json_read.h"
#include "app/voice/private_voice_files.h"
#include "tests/app/voice/file_times.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_files.h"

namespace plimo::voice {
namespace {

namespace fs = std::filesystem;
using plimo::testing::fileText;
using testing::modeOf;
using plimo::testing::writeText;

// Each test brings the outbox folder into some state, through put or by writing index and clip
// files by hand, and then opens a new outbox on it to see what load makes of it. The fixture's
// folders and virtual clock are shared by all the outboxes of one test, so what passes from one to
// the next is what lies on disk. Results are checked both in the returned entries and in the files
// themselves, since an entry and its clip have to agree.
constexpr int64_t kDayMs = int64_t{24} * 3600 * 1000;

class FileVoiceOutboxTest : public ::testing::Test {
 protected:
  // The wall time is fixed so that file ages and the name of a set-aside index come out exact.
  // EXPECT is used because gtest's ASSERT macros cannot be used in a constructor.
  FileVoiceOutboxTest() {
    clock.setWallMs(1'780'000'000'000);
    EXPECT_TRUE(openPrivateFolder(clips));
  }

  // A new object on the same folders stands for a new process: it shares no memory with the outbox
  // before it, even if that one is still alive.
  std::unique_ptr<FileVoiceOutbox> restart() {
    return std::make_unique<FileVoiceOutbox>(folder, clips, clock);
  }

  // A recorded clip in the recorder's folder, and its entry.
  OutboxEntry recorded(const std::string& id, int64_t seq, const std::string& bytes = "OggS-voice") {
    const auto path = clips / (id + ".ogg");
    EXPECT_TRUE(createPrivateFile(path, bytes));
    OutboxEntry e;
    e.clientId = id;
    e.account = 7;
    e.chat = 42;
    e.seq = seq;
    e.durationMs = 3000;
    e.waveform = {0, 5, 31};
    e.mime = "audio/ogg";
    e.ext = "ogg";
    // Derived from seq, so a seq of 2'000'000 gives 2000.
    e.at = seq / 1000;
    e.clipPath = path.string();
    return e;
  }

  // Text that does not parse comes back as a null value, which is not equal to an empty array. A
  // test that expects Json::array() therefore also proves that a readable index was written.
  Json indexOnDisk() const { return kit::parseJson(fileText(folder / "index.json")).value_or(Json()); }

  // Ages count back from the virtual clock, not the system's. The ASSERT leaves only this helper
  // when it fails; the test goes on.
  void setAge(const fs::path& path, int64_t ageMs) {
    ASSERT_TRUE(testing::setAge(path, clock.wallMs(), ageMs)) << path;
  }

  // Must stay above folder and clips, whose initial values are built from it in order of
  // declaration.
  plimo::testing::TempHome home;
  async::VirtualClock clock;
  fs::path folder = home.data() / "plimochat" / "voice-outbox";
  fs::path clips = home.cache() / "plimochat" / "voice";
};

TEST_F(FileVoiceOutboxTest, PutEntriesComeBackAfterARestartInSeqOrderWithTheirClips) {
  auto outbox = restart();
  OutboxEntry later = recorded("bbb", 2'000'000, "second clip");
  later.replyTo = 99;
  later.person = true;
  later.firstTry = 1'700'000'000'123;
  later.storeUpload = Json{{"upload_id", "u-1"}};
  OutboxEntry earlier = recorded("aaa", 1'000'000, "first");
  // Copied before the put, which changes clipPath to the clip's new place in the outbox.
  const std::string source = *later.clipPath;
  // The entry with the higher seq goes in first, so that the order in the index and the order from
  // load differ and can be told apart.
  outbox->put(later);
  outbox->put(earlier);
  EXPECT_TRUE(later.saved);
  EXPECT_EQ(later.clipPath, (folder / "bbb.ogg").string());
  // The length of "second clip"; put fills it in from the clip, as recorded() leaves it unset.
  EXPECT_EQ(later.size, 11);
  EXPECT_FALSE(fs::exists(source)) << "the clip is moved, not copied";
  // Putting again finds the clip in place and only refreshes the index.
  outbox->put(later);
  EXPECT_EQ(fileText(folder / "bbb.ogg"), "second clip");

  auto loaded = restart()->load();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].clientId, "aaa");
  EXPECT_EQ(loaded[1].clientId, "bbb");
  // Comparing the whole JSON covers the optional fields set above as well, such as the reply and
  // the store upload.
  EXPECT_EQ(loaded[1].toJson(), later.toJson());
  EXPECT_EQ(loaded[1].clipPath, (folder / "bbb.ogg").string());
  EXPECT_EQ(loaded[1].size, 11);
  EXPECT_EQ(fileText(*loaded[0].clipPath), "first");
  // The index keeps the order of first saving; load sorts by seq.
  EXPECT_EQ(indexOnDisk()[0]["client_id"], "bbb");

  EXPECT_EQ(modeOf(folder), 0700);
  EXPECT_EQ(modeOf(folder / "index.json"), 0600);
  EXPECT_EQ(modeOf(folder / "bbb.ogg"), 0600);
}

// /dev/shm is a memory file system here, so the move goes through a copy at "<clip>.part".
TEST_F(FileVoiceOutboxTest, AClipFromAnotherFileSystemIsCopiedInWholeAndItsSourceDeleted) {
  // An array and not a string literal, because mkdtemp writes the chosen name over the X's.
  char pattern[] = "/dev/shm/plimo-voice-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path elsewhere = pattern;
  const fs::path source = elsewhere / "take.ogg";
  const std::string bytes(300'000, 'v');
  ASSERT_TRUE(createPrivateFile(source, bytes));
  OutboxEntry e = recorded("far", 1'000'000);
  // recorded() always puts its clip in the recorder's folder, so that one is dropped and the entry
  // pointed at the file on the other file system.
  fs::remove(*e.clipPath);
  e.clipPath = source.string();

  restart()->put(e);
  fs::remove_all(elsewhere);
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(e.clipPath, (folder / "far.ogg").string());
  EXPECT_EQ(e.size, 300'000);
  EXPECT_EQ(fileText(folder / "far.ogg"), bytes);
  EXPECT_EQ(modeOf(folder / "far.ogg"), 0600);
  EXPECT_FALSE(fs::exists(folder / "far.ogg.part"));
  EXPECT_EQ(restart()->load().size(), 1u);
}

TEST_F(FileVoiceOutboxTest, RemoveForgetsTheEntryAndItsClipAndToleratesAMissingClip) {
  auto outbox = restart();
  OutboxEntry e = recorded("gone", 1'000'000);
  outbox->put(e);
  // The clip vanishes behind the outbox's back; remove must still take the entry out of the index.
  fs::remove(folder / "gone.ogg");
  EXPECT_NO_THROW(outbox->remove(e));
  EXPECT_EQ(indexOnDisk(), Json::array());
  EXPECT_TRUE(restart()->load().empty());
}

// A crash after the first index write of a put leaves the entry with "from": the next load finishes
// the move, but only out of the recorder's folder.
TEST_F(FileVoiceOutboxTest, ACrashBetweenTheTwoIndexWritesIsRepairedFromTheClipFolderOnly) {
  // This file stands for one that a damaged index must not be able to pull into the outbox. Its
  // text is checked again after every case.
  const fs::path outside = home.root() / "Documents" / "secret.ogg";
  writeText(outside, "not a recording");
  struct Case {
    const char* name;
    fs::path from;
    bool kept;
  } cases[] = {
      {"from the clip folder", clips / "c1.ogg", true},
      {"from elsewhere", outside, false},
      {"dot-dot out of the clip folder", clips / ".." / ".." / ".." / "Documents" / "secret.ogg", false},
      {"source gone", clips / "missing.ogg", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    // The clip c1.ogg is recorded in every case, also in those that point elsewhere. The refused
    // cases thus show that load goes by "from" and does not look for a clip by the entry's id.
    OutboxEntry e = recorded("c1", 5'000'000, "take");
    Json pending = e.toJson();
    // The entry as the first index write leaves it: listed, with its clip still at the source.
    pending["from"] = c.from.string();
    ASSERT_TRUE(openPrivateFolder(folder));
    writeText(folder / "index.json", kit::dumpJson(Json::array({pending})));

    auto loaded = restart()->load();
    ASSERT_EQ(loaded.size(), c.kept ? 1u : 0u);
    const Json index = indexOnDisk();
    if (c.kept) {
      EXPECT_EQ(fileText(folder / "c1.ogg"), "take");
      EXPECT_FALSE(fs::exists(c.from));
      ASSERT_EQ(index.size(), 1u);
      // Once the move is finished "from" must be gone from the disk too, or the following load
      // would try to repair the entry again.
      EXPECT_FALSE(index[0].contains("from"));
    } else {
      // A refused entry is also taken out of the index, so it does not come back at each start.
      EXPECT_EQ(index, Json::array());
    }
    EXPECT_EQ(fileText(outside), "not a recording");
    // Clears the clip that a refused case leaves behind, so the next one can record c1 afresh.
    // Where the clip was moved there is nothing to remove, which is no error.
    fs::remove(clips / "c1.ogg");
  }
}

TEST_F(FileVoiceOutboxTest, AnIndexHoldingAnObjectIsSetAsideAndOldClipsStayThatRun) {
  {
    auto fresh = restart();
    EXPECT_TRUE(fresh->load().empty());
    EXPECT_FALSE(fresh->indexWasBad()) << "no index yet is not a bad index";
  }
  ASSERT_TRUE(openPrivateFolder(folder));
  // Valid JSON, but an object where the index should be an array.
  writeText(folder / "index.json", R"({"client_id": "x"})");
  writeText(folder / "x.ogg", "maybe still wanted");
  // At 30 days this clip is well past the seven-day limit for strays. It has to stay all the same,
  // because with the index unreadable nothing tells whether an entry still needed it.
  setAge(folder / "x.ogg", 30 * kDayMs);

  auto outbox = restart();
  EXPECT_TRUE(outbox->load().empty());
  EXPECT_TRUE(outbox->indexWasBad());
  EXPECT_FALSE(fs::exists(folder / "index.json"));
  // The bad index keeps its content under a name that ends in the clock's time, here
  // index.json.bad-1780000000000.
  EXPECT_EQ(fileText(folder / ("index.json.bad-" + std::to_string(clock.wallMs()))), R"({"client_id": "x"})");
  EXPECT_TRUE(fs::exists(folder / "x.ogg"));

  OutboxEntry e = recorded("fresh", 1'000'000);
  // Saving in the same run starts a new index with just this entry and must not set off the
  // tidying that load held back.
  outbox->put(e);
  EXPECT_EQ(indexOnDisk().size(), 1u);
  EXPECT_TRUE(fs::exists(folder / "x.ogg"));
}

TEST_F(FileVoiceOutboxTest, LoadDeletesLeftoversAndStraysOlderThanSevenDays) {
  ASSERT_TRUE(openPrivateFolder(folder));
  struct Case {
    const char* name;
    int64_t ageMs;
    bool stays;
  } cases[] = {
      {"stray-8d.ogg", 8 * kDayMs, false},
      {"stray-7d.ogg", 7 * kDayMs, true},
      {"stray-6d.ogg", 6 * kDayMs, true},
      {"fresh.ogg.part", 0, false},
      {"index.json.new", 0, false},
      {"index.json.bad-1", 400 * kDayMs, true},
  };
  // Exactly seven days still stays, so the limit is strictly more than seven. The .part and .new
  // leftovers go at any age, while a set-aside index stays even after 400 days.
  for (const auto& c : cases) {
    writeText(folder / c.name, "x");
    setAge(folder / c.name, c.ageMs);
  }
  // A kept entry's clip is never a stray, however old.
  OutboxEntry old = recorded("old", 1'000'000);
  restart()->put(old);
  // Set after the put, on the clip in its final place in the outbox folder.
  setAge(folder / "old.ogg", 100 * kDayMs);

  auto loaded = restart()->load();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_TRUE(fs::exists(folder / "old.ogg"));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder / c.name), c.stays) << c.name;
}

// One unreadable entry is left out alone: the index is not marked bad and the entries after it load.
TEST_F(FileVoiceOutboxTest, AnUnreadableEntryIsDroppedAloneAndTheOthersLoad) {
  ASSERT_TRUE(openPrivateFolder(folder));
  struct Case {
    const char* name;
    const char* key;
    Json value;
  } cases[] = {
      {"at beyond any date", "at", Json(int64_t{9'000'000'000'000'000'000})},
      {"first_try beyond any date", "first_try", Json(int64_t{-9'000'000'000'000'000'000})},
      {"upper-case ext", "ext", Json("OGG")},
      {"client id with a dot", "client_id", Json("a.b")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    ASSERT_TRUE(openPrivateFolder(folder));
    Json list = Json::array();
    for (const char* id : {"first", "bad", "last"}) {
      OutboxEntry e = recorded(id, 1'000'000);
      // Written straight into the outbox folder, so each entry looks fully saved and only the
      // spoiled field can be the reason to drop one.
      writeText(folder / (std::string(id) + ".ogg"), "clip");
      Json object = e.toJson();
      // Only the middle entry is spoiled, which shows that reading goes on past it. The two huge
      // numbers still fit in 64 bits, so they are refused as dates and not as integers.
      if (std::string(id) == "bad") object[c.key] = c.value;
      list.push_back(object);
      fs::remove(*e.clipPath);
    }
    writeText(folder / "index.json", kit::dumpJson(list));
    auto outbox = restart();
    auto loaded = outbox->load();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].clientId, "first");
    EXPECT_EQ(loaded[1].clientId, "last");
    EXPECT_FALSE(outbox->indexWasBad());
    // The next write of the index leaves it out.
    outbox->remove(loaded[0]);
    const Json index = indexOnDisk();
    // Of the three entries on disk one was removed and one was dropped at load, which leaves one.
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0]["client_id"], "last");
  }
}

TEST_F(FileVoiceOutboxTest, AFailedSaveMarksTheEntryLogsAndLeavesNoRecord) {
  auto outbox = restart();
  OutboxEntry lost = recorded("lost", 1'000'000);
  fs::remove(*lost.clipPath);
  OutboxEntry none = recorded("none", 2'000'000);
  none.clipPath.reset();
  // An id that would name a file outside the folder.
  OutboxEntry escaping = recorded("escaping", 3'000'000);
  // Used as a file name, this id would climb two levels above the outbox folder.
  escaping.clientId = "../../escaping";
  for (OutboxEntry* e : {&lost, &none, &escaping}) {
    SCOPED_TRACE(e->clientId);
    ::testing::internal::CaptureStderr();
    // The failure is reported three ways: the exception, the entry's saved flag and a log line
    // that names the client id.
    EXPECT_THROW(outbox->put(*e), std::exception);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(e->saved);
    EXPECT_NE(log.find("plimochat: voice outbox: save failed (" + e->clientId + ")"), std::string::npos) << log;
  }
  // An empty array, not a missing file: the index is there but none of the three failed entries
  // stayed in it.
  EXPECT_EQ(indexOnDisk(), Json::array());
  EXPECT_FALSE(fs::exists(folder / "lost.ogg"));
  EXPECT_TRUE(fs::exists(*escaping.clipPath));
  EXPECT_FALSE(fs::exists(folder / "../../escaping.ogg"));
  // Removing an entry that was never saved must not delete the recorder's clip its path still
  // points to.
  outbox->remove(escaping);
  EXPECT_TRUE(fs::exists(*escaping.clipPath));
  EXPECT_TRUE(restart()->load().empty());
}

TEST_F(FileVoiceOutboxTest, AFolderThatIsALinkOrWritableByOthersIsRefused) {
  // The link's target gets mode 0700, so in that case the link itself is the only thing to object
  // to.
  const fs::path real = home.root() / "planted";
  fs::create_directories(real);
  ::chmod(real.c_str(), 0700);
  struct Case {
    const char* name;
    std::function<void()> prepare;
  } cases[] = {
      {"link", [&] {
         fs::create_directories(folder.parent_path());
         fs::create_directory_symlink(real, folder);
       }},
      {"group-writable", [&] {
         fs::create_directories(folder);
         ::chmod(folder.c_str(), 0770);
       }},
      {"world-writable", [&] {
         fs::create_directories(folder);
         ::chmod(folder.c_str(), 0707);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Deletes a link itself and not the folder it points to.
    fs::remove_all(folder);
    c.prepare();
    auto outbox = restart();
    EXPECT_THROW(outbox->load(), std::exception);
    OutboxEntry e = recorded("refused", 1'000'000);
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(outbox->put(e), std::exception);
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(e.saved);
    EXPECT_TRUE(fs::exists(*e.clipPath)) << "the clip stays with the recorder";
    // Nothing may have been written through the link into its target.
    EXPECT_TRUE(fs::is_empty(real));
    fs::remove(*e.clipPath);
    // Takes away the link or the empty folder. It throws if the folder holds anything, so it also
    // shows that the refused calls left no file in it.
    fs::remove(folder);
  }
}

}  // namespace
}  // namespace plimo::voice
