// The download manager's file steps as the system sees them: the folder sync that makes a save-as
// survive a power cut, and what a cancel or a dropped manager leaves when it comes while a step runs
// on a worker.
//
// This file defines fsync() and rename() for the whole test program: both log the call, and a test
// may hold one call on its worker (before or after the real call) until the loop side has acted.

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/transfers/downloads.h"
#include "tests/app/transfers/transfer_fixture.h"

namespace plimo::testing {
namespace {

namespace fs = std::filesystem;

enum class Hold { before, after };

// The calls seen so far, and the one call to hold.
struct FileCalls {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> log;
  std::string held;  // the first call of this text is held; "" holds none
  Hold when = Hold::before;
  bool arrived = false;
  bool released = false;
};

FileCalls& fileCalls() {
  static FileCalls calls;
  return calls;
}

void logCall(const std::string& call) {
  std::lock_guard lock(fileCalls().lock);
  fileCalls().log.push_back(call);
}

// Waits here while `call` is the one to hold at `when`.
void holdIfAsked(const std::string& call, Hold when) {
  FileCalls& calls = fileCalls();
  std::unique_lock lock(calls.lock);
  if (calls.held.empty() || calls.when != when || calls.arrived || call != calls.held) return;
  calls.arrived = true;
  calls.changed.notify_all();
  calls.changed.wait(lock, [&] { return calls.released; });
}

std::string pathOfDescriptor(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

}  // namespace
}  // namespace plimo::testing

extern "C" int fsync(int fd) {
  using namespace plimo::testing;
  const std::string call = "fsync " + pathOfDescriptor(fd);
  logCall(call);
  holdIfAsked(call, Hold::before);
  const int result = static_cast<int>(::syscall(SYS_fsync, fd));
  const int error = errno;
  holdIfAsked(call, Hold::after);
  errno = error;
  return result;
}

extern "C" int rename(const char* from, const char* to) noexcept {
  using namespace plimo::testing;
  const std::string call = std::string("rename ") + from + " -> " + to;
  logCall(call);
  holdIfAsked(call, Hold::before);
  const int result = ::renameat(AT_FDCWD, from, AT_FDCWD, to);
  const int error = errno;
  holdIfAsked(call, Hold::after);
  errno = error;
  return result;
}

namespace plimo::testing {
namespace {

class DownloadFileSteps : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    std::lock_guard lock(fileCalls().lock);
    fileCalls().log.clear();
  }
  void TearDown() override {
    release();
    {
      std::lock_guard lock(fileCalls().lock);
      fileCalls().held.clear();
    }
    TransferTest::TearDown();
  }

  void holdCall(const std::string& call, Hold when) {
    std::lock_guard lock(fileCalls().lock);
    fileCalls().held = call;
    fileCalls().when = when;
    fileCalls().arrived = false;
    fileCalls().released = false;
  }
  bool heldCallArrived() {
    return waitReal([] {
      std::lock_guard lock(fileCalls().lock);
      return fileCalls().arrived;
    });
  }
  void release() {
    std::lock_guard lock(fileCalls().lock);
    fileCalls().released = true;
    fileCalls().changed.notify_all();
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(fileCalls().lock);
    return fileCalls().log;
  }

  fs::path dl() const { return home.cache() / "plimochat" / "dl"; }
};

TEST_F(DownloadFileSteps, ASaveAsSyncsItsFolderAfterTheRenameBeforeReportingDone) {
  ChatFile file = addFile("report.pdf", 5000);
  auto downloads = downloadManager();
  const fs::path folder = home.root() / "Tải xuống";
  const fs::path target = folder / "report.pdf";
  auto job = downloads->start(file, target);
  std::vector<std::string> seenAtDone;
  job->progress()->changed().connect([&](const DownloadProgress& p) {
    if (p.phase == DownloadPhase::done) seenAtDone = calls();
  });
  auto done = start(job->result());
  ASSERT_TRUE(waitReal([&] { return done->done; }));
  ASSERT_EQ(done->get(), target);

  const std::string renamed = "rename " + target.string() + ".part -> " + target.string();
  const std::string synced = "fsync " + fs::canonical(folder).string();
  auto rename = std::find(seenAtDone.begin(), seenAtDone.end(), renamed);
  ASSERT_NE(rename, seenAtDone.end());
  EXPECT_NE(std::find(rename, seenAtDone.end(), synced), seenAtDone.end());
}

// A cancel that comes while a file step runs: the step finishes on its worker, and the job ends
// cancelled with nothing left at its target.
TEST_F(DownloadFileSteps, ACancelDuringAFileStepLeavesNothing) {
  struct Case {
    const char* name;
    bool saveAs;
    std::string call;  // the held call, with <part>, <target> and <folder> standing for the paths
    Hold when;
  } cases[] = {
      {"flush of the part file", true, "fsync <part>", Hold::before},
      {"flush of the part file", false, "fsync <part>", Hold::before},
      {"rename, before the call", true, "rename <part> -> <target>", Hold::before},
      {"rename, before the call", false, "rename <part> -> <target>", Hold::before},
      {"rename, after the call", true, "rename <part> -> <target>", Hold::after},
      {"rename, after the call", false, "rename <part> -> <target>", Hold::after},
      {"folder sync after the rename", true, "fsync <folder>", Hold::before},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.saveAs ? ", save-as" : ", own folder"));
    ChatFile file = addFile("f" + std::to_string(++n) + ".bin", 4000);
    const fs::path folder = c.saveAs ? home.root() / ("out" + std::to_string(n)) : dl() / file.id;
    const fs::path target = folder / file.name;
    fs::create_directories(folder);
    // fsync() names what it syncs by its real path, rename() by the path it is given.
    std::string call = c.call;
    const fs::path base = call.rfind("fsync", 0) == 0 ? fs::canonical(folder) : folder;
    auto put = [&call](const std::string& name, const fs::path& value) {
      if (size_t at = call.find(name); at != std::string::npos) call.replace(at, name.size(), value.string());
    };
    put("<part>", base / (file.name + ".part"));
    put("<target>", base / file.name);
    put("<folder>", base);
    holdCall(call, c.when);

    auto downloads = downloadManager();
    auto job = c.saveAs ? downloads->start(file, target) : downloads->start(file);
    auto done = start(job->result());
    ASSERT_TRUE(heldCallArrived()) << call;
    job->cancel();
    release();
    ASSERT_TRUE(waitReal([&] { return done->done; }));
    EXPECT_TRUE(done->errorAs<DownloadCancelled>());
    EXPECT_TRUE(filesUnder(folder).empty());
  }
}

// The manager cannot wait for a step in flight when it goes: the step cleans up after itself.
TEST_F(DownloadFileSteps, DroppingTheManagerDuringTheRenameLeavesNothing) {
  for (bool saveAs : {true, false}) {
    SCOPED_TRACE(saveAs ? "save-as" : "own folder");
    ChatFile file = addFile(saveAs ? "a.bin" : "b.bin", 4000);
    const fs::path folder = saveAs ? home.root() / "kept" : dl() / file.id;
    const fs::path target = folder / file.name;
    holdCall("rename " + target.string() + ".part -> " + target.string(), Hold::after);
    auto downloads = downloadManager();
    auto job = saveAs ? downloads->start(file, target) : downloads->start(file);
    auto done = start(job->result());
    ASSERT_TRUE(heldCallArrived());
    downloads.reset();
    release();
    ASSERT_TRUE(waitReal([&] { return done->done; }));
    EXPECT_TRUE(done->errorAs<DownloadCancelled>());
    EXPECT_TRUE(waitReal([&] { return filesUnder(folder).empty(); }, 2000)) << ::testing::PrintToString(filesUnder(folder));
  }
}

}  // namespace
}  // namespace plimo::testing
