/*
 * Exercises atomic writes, private folder creation and size-limited reads on the real file system.
 * The fixture gives a test its own `files` folder; the test plants files, links or limits there,
 * makes the call, then checks the outcome through plain system calls: bytes, mode bits and a
 * sorted folder listing that would show a leftover temporary file. Umask, file size limit and
 * signal handling belong to the whole process, so a test that changes them puts them back before
 * others run.
 */
#include "app/kit/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "tests/support/temp_home.h"
#include "tests/support/test_files.h"

namespace plimo::kit {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link reports itself and not what it points to. The mask 07777 drops the file
// type bits and keeps setuid, setgid and sticky, so an unexpected special bit fails the comparison
// too.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

using testing::fileText;

// The names in `folder`, to check that no temporary file stays behind.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Directory order is unspecified; sorting lets tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// umask() sets the new mask and returns the old one in one call. The destructor restores it even
// when an ASSERT leaves the test early.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : _old(::umask(mask)) {}
  ~ScopedUmask() { ::umask(_old); }

 private:
  mode_t _old;
};

class AtomicFile : public ::testing::Test {
 protected:
  testing::TempHome home;
  // Must stay below `home`: members are initialised in declaration order and this path is built
  // from it.
  fs::path dir = home.root() / "files";
  void SetUp() override { fs::create_directories(dir); }
};

// ---- Writing --------------------------------------------------------------------------------------

TEST_F(AtomicFile, WritesTheBytesWithExactlyTheAskedMode) {
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  int n = 0;
  // Umask 077 with mode 0644 is the telling case: a file merely created with 0644 would end up
  // 0600, so the mode has to be set apart from the umask.
  for (const Case c : {Case{022, 0600}, Case{077, 0644}, Case{0, 0600}, Case{022, 0640}}) {
    ScopedUmask mask(c.umask);
    const fs::path path = dir / ("f" + std::to_string(n++));
    // The explicit length 12 (6 + 1 + 5) keeps the NUL and what follows it.
    const std::string bytes("secret\0bytes", 12);
    FileStatus status = writeFileAtomic(path, bytes, c.mode);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(fileText(path), bytes);
    EXPECT_EQ(modeOf(path), c.mode) << "umask " << c.umask;
  }
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"f0", "f1", "f2", "f3"}));
}

TEST_F(AtomicFile, ApplyUmaskKeepsDefaultModes) {
  ScopedUmask mask(022);
  AtomicWrite how;
  how.mode = 0666;
  // Here the umask does count: 0666 without the bits of 022 is 0644.
  how.applyUmask = true;
  ASSERT_TRUE(writeFileAtomic(dir / "plain", "x", how));
  EXPECT_EQ(modeOf(dir / "plain"), 0644u);
}

TEST_F(AtomicFile, ReplacesTheTargetAndTightensItsMode) {
  const fs::path path = dir / "session";
  // The old text is longer than the new one, so overwriting in place without truncation would
  // leave a visible tail. The unnamed stream closes at the end of the statement, which flushes the
  // bytes before the next call.
  std::ofstream(path) << "old token that is longer";
  fs::permissions(path, fs::perms(0644));
  ASSERT_TRUE(writeFileAtomic(path, "new", 0600, ".new"));
  EXPECT_EQ(fileText(path), "new");
  EXPECT_EQ(modeOf(path), 0600u);
  ASSERT_TRUE(writeFileAtomic(path, "", 0600));
  EXPECT_EQ(fileText(path), "");
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"session"}));
}

TEST_F(AtomicFile, TemporaryNameUsesTheCallersPrefixAndSuffix) {
  // A leftover temporary file from a crashed run is not in the way.
  std::ofstream(dir / "key.tmp") << "stale";
  ASSERT_TRUE(writeFileAtomic(dir / "key", "v", 0600, ".tmp"));
  EXPECT_EQ(fileText(dir / "key"), "v");
  // `key.tmp` is gone because the write took over that very name and renamed it to `key`.
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"key"}));
  EXPECT_EQ(pidTempSuffix(), "." + std::to_string(::getpid()) + ".new");
  ASSERT_TRUE(writeFileAtomic(dir / "other", "w", 0600, pidTempSuffix()));
  EXPECT_EQ(fileText(dir / "other"), "w");

  // A hidden temporary name: the stale one planted there proves which name was used.
  std::ofstream(dir / ".pic.1.part") << "stale";
  // This is the temporary name without the prefix. It must survive while `.pic.1.part` disappears,
  // which shows that prefix and suffix were both applied.
  std::ofstream(dir / "pic.1.part") << "kept";
  AtomicWrite how;
  how.tempPrefix = ".";
  how.tempSuffix = ".1.part";
  ASSERT_TRUE(writeFileAtomic(dir / "pic", "p", how));
  EXPECT_EQ(fileText(dir / "pic"), "p");
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"key", "other", "pic", "pic.1.part"}));
}

TEST_F(AtomicFile, APlantedLinkAtTheTemporaryNameIsNotFollowed) {
  const fs::path victim = home.root() / "victim";
  std::ofstream(victim) << "precious";
  // The link sits at the target name plus `.new`, the temporary name expected when the caller
  // gives no suffix. Opening it without care would overwrite `victim`.
  fs::create_symlink(victim, dir / "drafts.json.new");
  ASSERT_TRUE(writeFileAtomic(dir / "drafts.json", "{}", 0600));
  EXPECT_EQ(fileText(victim), "precious");
  EXPECT_EQ(fileText(dir / "drafts.json"), "{}");
  EXPECT_FALSE(fs::is_symlink(dir / "drafts.json"));
}

TEST_F(AtomicFile, ALinkAtTheTargetIsReplacedNotFollowed) {
  const fs::path victim = home.root() / "victim";
  std::ofstream(victim) << "precious";
  // A rename replaces the link itself, whereas opening the target for writing would go through it
  // to `victim`.
  fs::create_symlink(victim, dir / "session");
  ASSERT_TRUE(writeFileAtomic(dir / "session", "token", 0600));
  EXPECT_EQ(fileText(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(dir / "session"));
  EXPECT_EQ(fileText(dir / "session"), "token");
}

// ---- Failing writes leave no temporary file and the old target ------------------------------------

TEST_F(AtomicFile, ReadOnlyFolderFailsWithoutLeavingAnything) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  std::ofstream(dir / "target") << "old";
  // Without write permission on the folder no new entry can be created, so the failure comes at
  // the opening of the temporary file.
  fs::permissions(dir, fs::perms(0500));
  FileStatus status = writeFileAtomic(dir / "target", "new", 0600);
  // Restored ahead of the checks, so a failing one does not leave the folder read-only.
  fs::permissions(dir, fs::perms(0700));
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.step, "open");
  EXPECT_EQ(status.error, EACCES);
  EXPECT_EQ(fileText(dir / "target"), "old");
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"target"}));
}

TEST_F(AtomicFile, FailedWriteRemovesTheTemporaryFileAndKeepsTheTarget) {
  std::ofstream(dir / "target") << "old";
  // A file size limit makes write() fail part way, as a full disk would, even for root.
  struct sigaction ignore {}, previous {};
  // By default SIGXFSZ ends the process; when ignored, write() returns EFBIG instead.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Only the soft limit goes down. The hard limit stays, so an unprivileged process may raise the
  // soft one again.
  struct rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Of the 5000 bytes only the first 1000 fit, so the error arrives after a partial write. The
  // limit is lifted before the checks because it covers all files the process writes.
  FileStatus status = writeFileAtomic(dir / "target", std::string(5000, 'x'), 0600);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.step, "write");
  EXPECT_EQ(status.error, EFBIG);
  EXPECT_FALSE(status.message().empty());
  EXPECT_EQ(fileText(dir / "target"), "old");
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"target"}));
}

TEST_F(AtomicFile, FailedRenameRemovesTheTemporaryFile) {
  // A regular file cannot be renamed over a directory, so the temporary file is written in full
  // and only the last step fails.
  fs::create_directories(dir / "target" / "inside");
  FileStatus status = writeFileAtomic(dir / "target", "new", 0600);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.step, "rename");
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"target"}));
}

TEST_F(AtomicFile, MissingFolderFails) {
  FileStatus status = writeFileAtomic(dir / "nope" / "file", "x", 0600);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.error, ENOENT);
  // An empty suffix would make the temporary name equal to the target, so the call has to fail.
  EXPECT_FALSE(writeFileAtomic(dir / "x", "x", 0600, "").ok());
}

// ---- Private folders ------------------------------------------------------------------------------

TEST_F(AtomicFile, PrivateDirCreatesMissingFoldersWith0700) {
  ScopedUmask mask(022);
  const fs::path path = dir / "a" / "b" / "dl";
  FileStatus status = makePrivateDir(path);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(modeOf(path), 0700u);
  // Parents created on the way get 0700 as well, not the 0755 that a plain 0777 request would
  // leave under this umask.
  EXPECT_EQ(modeOf(dir / "a"), 0700u);
  // An existing folder with a looser mode is tightened; a trailing slash changes nothing.
  fs::permissions(path, fs::perms(0755));
  ASSERT_TRUE(makePrivateDir(path.string() + "/"));
  EXPECT_EQ(modeOf(path), 0700u);
}

TEST_F(AtomicFile, PrivateDirRefusesAPlantedLink) {
  const fs::path elsewhere = home.root() / "elsewhere";
  fs::create_directories(elsewhere);
  // 0755 acts as a marker: following the link would tighten this folder to 0700.
  fs::permissions(elsewhere, fs::perms(0755));
  fs::create_directory_symlink(elsewhere, dir / "dl");
  // Trailing slashes make the system resolve a link even when asked not to follow it, so the
  // slashed spelling needs its own check.
  for (const fs::path& path : {dir / "dl", fs::path((dir / "dl").string() + "//")}) {
    FileStatus status = makePrivateDir(path);
    EXPECT_FALSE(status.ok()) << path;
    EXPECT_EQ(status.step, "open");
    // Refusing a link while asking for a directory may report either error, depending on the
    // system.
    EXPECT_TRUE(status.error == ELOOP || status.error == ENOTDIR) << status.message();
  }
  EXPECT_EQ(modeOf(elsewhere), 0755u);
  EXPECT_TRUE(fs::is_symlink(dir / "dl"));
}

TEST_F(AtomicFile, PrivateDirRefusesAFile) {
  std::ofstream(dir / "plain") << "x";
  EXPECT_FALSE(makePrivateDir(dir / "plain").ok());
  EXPECT_FALSE(makePrivateDir("").ok());
}

// ---- Reading --------------------------------------------------------------------------------------

TEST_F(AtomicFile, ReadFileWithinTheLimit) {
  std::ofstream(dir / "f", std::ios::binary) << std::string("ab\0cd", 5);
  // Starts as a failure, so the ok() below proves that a successful read resets the status.
  FileStatus status = FileStatus::failure("x", 1);
  EXPECT_EQ(readFile(dir / "f", 5, &status), std::string("ab\0cd", 5));
  EXPECT_TRUE(status.ok());
  // The limit is inclusive: 5 bytes pass at 5, and at 4 the file is refused, not cut short.
  EXPECT_EQ(readFile(dir / "f", 4, &status), std::nullopt);
  EXPECT_EQ(status.error, EFBIG);
  EXPECT_EQ(readFile(dir / "missing", 100, &status), std::nullopt);
  EXPECT_EQ(status.error, ENOENT);
  EXPECT_EQ(readFile(dir, 100, &status), std::nullopt);
  EXPECT_EQ(status.error, EISDIR);
  std::ofstream(dir / "empty");
  EXPECT_EQ(readFile(dir / "empty", 0), "");
  // Computing limit + 1 would wrap to 0 here.
  EXPECT_EQ(readFile(dir / "f", SIZE_MAX), std::string("ab\0cd", 5));
}

TEST_F(AtomicFile, ReadFileDoesNotHangOnAFifo) {
  // No writer ever opens the pipe, so a blocking open for reading would wait forever.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  FileStatus status;
  EXPECT_EQ(readFile(dir / "pipe", 100, &status), std::nullopt);
  EXPECT_EQ(status.step, "type");
}

TEST_F(AtomicFile, ReadFileSeesLargeFilesWhole) {
  const std::string big(300'000, 'q');
  ASSERT_TRUE(writeFileAtomic(dir / "big", big, 0600));
  EXPECT_EQ(readFile(dir / "big", big.size()), big);
  EXPECT_EQ(readFile(dir / "big", big.size() - 1), std::nullopt);
}

}  // namespace
}  // namespace plimo::kit
