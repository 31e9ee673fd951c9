// The download manager's rules that need no server: the file-name rule of its own folder, free names
// beside existing files, the progress value, and the body checks over a scripted answer.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/async/deferred.h"
#include "app/kit/sha256.h"
#include "app/kit/text.h"
#include "app/transfers/downloads.h"
#include "tests/app/transfers/transfer_fixture.h"
#include "tests/support/test_files.h"

namespace plimo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- The file-name rule ------------------------------------------------------------------------

TEST(DownloadSafeName, ReplacesReservedAndControlCharactersAndTrimsSpacesAndDots) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"tab\there\x7f", "tab_here_"},
      {std::string("nul\0in", 6), "nul_in"},
      {"  ..hidden.. ", "hidden"},
      {" . .. ", "tep"},
      {"", "tep"},
      {"..", "tep"},
      {"\xE2\x80\x8Bzero width kept", "\xE2\x80\x8Bzero width kept"},
      {"bad\xFFutf8", "bad\xEF\xBF\xBDutf8"},
  };
  for (const Case& c : cases) EXPECT_EQ(DownloadsAccess::safeName(c.in), c.out) << c.in;
}

TEST(DownloadSafeName, LongNamesKeepTheirExtensionAndWholeCharacters) {
  // 200 bytes with a 10-byte extension: the stem is cut to at most 170 bytes, never inside "ế".
  std::string stem;
  while (stem.size() < 190) stem += "ế";  // 3 bytes each
  // The loop stops at 192 bytes; 190 - 190 % 3 = 189 takes the stem back to 63 whole three-byte
  // characters, so the input itself is valid UTF-8.
  stem.resize(190 - 190 % 3);
  // 189 bytes of stem, one 'x' and the 10 bytes of ".extension" make exactly 200.
  std::string name = stem + std::string(200 - stem.size() - 10, 'x') + ".extension";
  name.resize(200);
  const std::string ext = name.substr(name.rfind('.'));
  const std::string out = DownloadsAccess::safeName(name);
  EXPECT_LE(out.size(), 180u);
  EXPECT_EQ(out.substr(out.size() - ext.size()), ext);
  EXPECT_TRUE(kit::isValidUtf8(out));
  // The lower bound shows that no more than needed is cut: 180 - 10 leaves 170 bytes for the stem,
  // which hold 56 whole characters (168 bytes), and 168 + 10 = 178.
  EXPECT_GE(out.size(), 178u);

  // Without a dot after the first character, or with an extension of 180 bytes or more, there is no
  // extension: the name is cut whole.
  EXPECT_EQ(DownloadsAccess::safeName("." + std::string(300, 'a')), std::string(180, 'a'));
  // The part from the dot on is 201 bytes, so it does not count as an extension; cutting the whole
  // name to 180 bytes leaves "a." and 178 letters.
  EXPECT_EQ(DownloadsAccess::safeName("a." + std::string(200, 'b')), "a." + std::string(178, 'b'));
}

// ---- Free names ----------------------------------------------------------------------------------

class FreeNames : public LoopTest {
 protected:
  // Runs the search to its end against a made-up set of taken paths, so no file has to exist.
  // `first` is the number tried first once the plain name is taken.
  fs::path pick(const fs::path& path, std::set<std::string> taken, int first = 2) {
    auto held = std::make_shared<std::set<std::string>>(std::move(taken));
    // The lambda only forwards to a static coroutine. Captures of a lambda that is itself a
    // coroutine live in the closure, not in the coroutine frame, and would dangle if the closure
    // went first; parameters are kept in the frame.
    Downloads::TakenTest test = [held](fs::path candidate) -> async::Task<bool> {
      return isTaken(held, std::move(candidate));
    };
    return finish(Downloads::uniqueTarget(path, test, first));
  }
  static async::Task<bool> isTaken(std::shared_ptr<std::set<std::string>> held, fs::path candidate) {
    // Paths are compared as exact strings, so the sets below must spell each candidate just as the
    // search builds it.
    co_return held->count(candidate.string()) > 0;
  }
};

TEST_F(FreeNames, NumbersGoBeforeTheLastExtensionOfTheLastSegment) {
  // The plain name is tested before any number, and numbers then go up until one is free: with
  // "report.pdf" and "report (2).pdf" taken, 3 is the answer. A dot that starts the last segment
  // begins no extension, so ".profile" gets its number at the end, and a dot in a folder name does
  // not count either.
  struct Case {
    std::string path;
    std::set<std::string> taken;
    int first;
    std::string out;
  } cases[] = {
      {"/d/report.pdf", {}, 2, "/d/report.pdf"},
      {"/d/report.pdf", {"/d/report.pdf"}, 2, "/d/report (2).pdf"},
      {"/d/report.pdf", {"/d/report.pdf", "/d/report (2).pdf"}, 2, "/d/report (3).pdf"},
      {"/d/.profile", {"/d/.profile"}, 2, "/d/.profile (2)"},
      {".profile", {".profile"}, 2, ".profile (2)"},
      {"/d/report.tar.gz", {"/d/report.tar.gz"}, 2, "/d/report.tar (2).gz"},
      {"/d.x/noext", {"/d.x/noext"}, 2, "/d.x/noext (2)"},
      {"C:\\d.x\\a.b", {"C:\\d.x\\a.b"}, 5, "C:\\d.x\\a (5).b"},
  };
  for (const Case& c : cases) EXPECT_EQ(pick(c.path, c.taken, c.first).string(), c.out) << c.path;
}

// ---- Progress --------------------------------------------------------------------------------------

TEST(DownloadProgressValue, FractionNeedsAKnownTotalAndIsClamped) {
  // The values stand for phase, received bytes, total bytes and error text. A total of zero or
  // less means unknown and gives no fraction; a received count above the total, 150 of 100, is
  // held at 1.0.
  EXPECT_EQ((DownloadProgress{DownloadPhase::running, 5, 0, ""}).fraction(), std::nullopt);
  EXPECT_EQ((DownloadProgress{DownloadPhase::running, 5, -3, ""}).fraction(), std::nullopt);
  EXPECT_DOUBLE_EQ(*(DownloadProgress{DownloadPhase::running, 25, 100, ""}).fraction(), 0.25);
  EXPECT_DOUBLE_EQ(*(DownloadProgress{DownloadPhase::running, 150, 100, ""}).fraction(), 1.0);
}

TEST(DownloadProgressValue, EqualValuesAreEqualAndHashAlikeAndDoNotNotify) {
  DownloadProgress a{DownloadPhase::failed, 1, 2, "x"};
  DownloadProgress b{DownloadPhase::failed, 1, 2, "x"};
  EXPECT_EQ(a, b);
  // Equal values must hash alike, or a hashed container could miss a value that it holds.
  EXPECT_EQ(std::hash<DownloadProgress>()(a), std::hash<DownloadProgress>()(b));
  EXPECT_NE(a, (DownloadProgress{DownloadPhase::failed, 1, 2, "y"}));
  DownloadProgressNotifier notifier;
  int calls = 0;
  notifier.changed().connect([&](const DownloadProgress&) { ++calls; });
  notifier.set(a);
  // `b` is another object but equal to the stored `a`, so setting it must not call the listener a
  // second time.
  notifier.set(b);
  EXPECT_EQ(calls, 1);
}

// ---- Bodies that the server double cannot produce -----------------------------------------------

// An answer whose pieces the test hands over one at a time.
struct Script {
  // Copied into the response when it is opened, so it must be set before the download starts. Left
  // empty, the answer announces no length.
  std::optional<int64_t> contentLength;
  std::deque<std::string> ready;
  // Takes effect only after the queued pieces are used up, so a test may push and end in one go
  // before anything reads.
  bool ended = false;
  bool cancelled = false;
  // Counts how often the manager asked for the file; 0 proves that a file on disk was used
  // instead.
  int opened = 0;
  // Filled only when a read has found nothing to hand over, so a test can also look at it to learn
  // that the download is waiting for data.
  std::optional<async::Deferred<void>> waiter;

  void push(std::string piece) {
    ready.push_back(std::move(piece));
    wake();
  }
  void end() {
    ended = true;
    wake();
  }
  void wake() {
    // The waiter is taken out before it is resolved, so a reader that goes on and stores a new
    // waiter does not lose it, and a second wake without a waiter does nothing.
    if (waiter) std::exchange(waiter, std::nullopt)->resolve();
  }
};

// The body shares its script with the test, which feeds it from outside while the manager reads.
class ScriptedBody final : public DownloadBody {
 public:
  explicit ScriptedBody(std::shared_ptr<Script> script) : _script(std::move(script)) {}
  // The requested size is ignored, so a piece may be larger than what the manager asked for.
  async::Task<std::optional<std::string>> next(size_t) override { return read(_script); }
  void cancel() override {
    _script->cancelled = true;
    _script->wake();
  }

 private:
  // Static, with the script as a parameter, so a read still in progress keeps the script alive
  // even when the body is gone.
  static async::Task<std::optional<std::string>> read(std::shared_ptr<Script> s) {
    while (true) {
      // Queued pieces come before the end and before a cancel: after push("abc") and end(), the
      // first read gives "abc" and the next one nullopt.
      if (!s->ready.empty()) {
        std::string piece = std::move(s->ready.front());
        s->ready.pop_front();
        co_return piece;
      }
      if (s->ended || s->cancelled) co_return std::nullopt;
      s->waiter.emplace();
      // wake() empties the script's waiter, so the read awaits a local copy. After waking, the
      // loop looks at the state afresh, since a push, an end or a cancel may have been the cause.
      async::Deferred<void> wait = *s->waiter;
      co_await wait.wait();
    }
  }
  std::shared_ptr<Script> _script;
};

class ScriptedDownloads : public LoopTest {
 protected:
  std::unique_ptr<Downloads> manager() {
    // The manager keeps the script that is current now. A test that wants a new script must
    // replace `script` before it calls manager().
    auto held = script;
    return std::make_unique<Downloads>(
        [held](const ChatFile&, const std::string&, async::AbortTrigger) -> async::Task<DownloadResponse> { return open(held); }, clock);
  }
  static async::Task<DownloadResponse> open(std::shared_ptr<Script> script) {
    ++script->opened;
    DownloadResponse response;
    response.contentLength = script->contentLength;
    response.body = std::make_unique<ScriptedBody>(script);
    co_return response;
  }
  // The id and name are fixed, so jobs of different managers aim at the same default file. A size
  // of 0 means that the size is not known.
  ChatFile file(int64_t size) {
    ChatFile f;
    f.id = "f1";
    f.name = "a.bin";
    f.size = size;
    return f;
  }

  std::shared_ptr<Script> script = std::make_shared<Script>();
};

// ---- Further servers' folders -----------------------------------------------------------------

// The origins that the old folder names mixed up: ':' and '_' alike, and long names alike in their
// first 180 bytes.
std::vector<std::string> lookalikeOrigins() {
  const std::string stem = "https://" + std::string(172, 'a');
  return {"https://a.b:8443", "https://a.b_8443", stem + ".one.example", stem + ".two.example", "https://a.b"};
}

TEST_F(ScriptedDownloads, EachFurtherServerKeepsItsFilesInAFolderOfItsOwn) {
  const fs::path dl = home.cache() / "plimochat" / "dl";
  const std::vector<std::string> origins = lookalikeOrigins();
  std::vector<fs::path> paths;
  for (size_t i = 0; i < origins.size(); ++i) {
    SCOPED_TRACE(origins[i]);
    script = std::make_shared<Script>();
    auto downloads = manager();
    // The same file id and name on every server, different bytes of the same size.
    auto job = downloads->start(file(2), std::nullopt, 2, origins[i]);
    auto done = start(job->result());
    // The bodies are "10" to "14", each two bytes like the announced size, so the size alone could
    // not tell one server's file from another's.
    script->push(std::to_string(10 + i));
    script->end();
    ASSERT_TRUE(waitReal([&] { return done->done; }));
    const fs::path path = done->get();
    EXPECT_EQ(script->opened, 1) << "another server's file was taken for this one's";
    EXPECT_EQ(path, dl / ("@" + kit::sha256Hex(origins[i])) / "f1" / "a.bin");
    paths.push_back(path);
  }
  // The contents are read only after all the downloads, so a later one that wrote over an earlier
  // file would show.
  for (size_t i = 0; i < origins.size(); ++i) EXPECT_EQ(fileText(paths[i]), std::to_string(10 + i)) << origins[i];
  // The same origin finds its file again.
  script = std::make_shared<Script>();
  auto downloads = manager();
  auto again = start(downloads->start(file(2), std::nullopt, 2, origins[0])->result());
  ASSERT_TRUE(waitReal([&] { return again->done; }));
  EXPECT_EQ(again->get(), paths[0]);
  // This script gets neither a piece nor an end, so the result can only come from the file already
  // on disk.
  EXPECT_EQ(script->opened, 0);
}

TEST_F(ScriptedDownloads, FilesUnderTheOldFolderNamesAreFoundWhereNoOtherServerCouldShareThem) {
  const fs::path dl = home.cache() / "plimochat" / "dl";
  struct Case {
    std::string origin;
    std::string oldFolder;
    bool found;
  };
  const std::string stem = "https://" + std::string(172, 'a');
  const std::string longName = stem + ".one.example";
  const Case cases[] = {
      {"https://a.b:8443", "https___a.b_8443", true},
      // Its own '_' could be another's ':'.
      {"https://a.b_8443", "https___a.b_8443", false},
      // Cut to 180 bytes, as another long one would be.
      {longName, DownloadsAccess::safeName(longName), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    const fs::path old = dl / ("@" + c.oldFolder) / "f1" / "a.bin";
    // "ol" and the scripted "nw" are both two bytes, the size asked for. The old file is thus
    // passed over because of its folder, not its size, and the content tells which one was used.
    writeText(old, "ol");
    script = std::make_shared<Script>();
    auto downloads = manager();
    auto job = downloads->start(file(2), std::nullopt, 2, c.origin);
    auto done = start(job->result());
    script->push("nw");
    script->end();
    ASSERT_TRUE(waitReal([&] { return done->done; }));
    const fs::path path = done->get();
    if (c.found) {
      EXPECT_EQ(path, old);
      EXPECT_EQ(script->opened, 0);
    } else {
      EXPECT_EQ(path, dl / ("@" + kit::sha256Hex(c.origin)) / "f1" / "a.bin");
      EXPECT_EQ(fileText(path), "nw");
    }
    EXPECT_EQ(fileText(old), "ol") << "the old folder is only read";
    // The first two cases use the same old folder, so each case must start from an empty one.
    fs::remove_all(dl);
  }
}

TEST_F(ScriptedDownloads, ProgressIsReportedAtMostFourTimesASecond) {
  script->contentLength = 500;
  auto downloads = manager();
  auto job = downloads->start(file(500));
  std::vector<int64_t> reported;
  job->progress()->changed().connect([&](const DownloadProgress& p) {
    // Leaves out the final report and any made before the first byte, so only reports of data on
    // its way are collected.
    if (p.phase == DownloadPhase::running && p.received > 0) reported.push_back(p.received);
  });
  auto done = start(job->result());
  // Each step moves the clock first and then sends 100 bytes, so the pieces arrive at 0, 100, 250,
  // 350 and 550 ms. The one at 350 ms comes only 100 ms after the last report and is held back.
  const std::pair<int, int64_t> steps[] = {{0, 100}, {100, 200}, {150, 300}, {100, 400}, {200, 500}};
  for (const auto& [advanceMs, expected] : steps) {
    clock.advance(std::chrono::milliseconds(advanceMs));
    script->push(std::string(100, 'z'));
    const int64_t want = expected;  // clang 14 cannot capture a structured binding
    // Waiting until the piece is counted keeps it at its own clock time; otherwise the next
    // advance could come first.
    ASSERT_TRUE(waitReal([&] { return job->received() == want; }));
  }
  script->end();
  ASSERT_TRUE(waitReal([&] { return done->done; }));
  // Reports at 250 ms (300 bytes) and 550 ms (500 bytes) after the start; none in between.
  EXPECT_EQ(reported, (std::vector<int64_t>{300, 500}));
  EXPECT_EQ(job->progress()->value(), (DownloadProgress{DownloadPhase::done, 500, 500, ""}));
}

TEST_F(ScriptedDownloads, WithoutContentLengthOrSizeTheTotalStaysUnknown) {
  auto downloads = manager();
  auto job = downloads->start(file(0));
  auto done = start(job->result());
  script->push("abc");
  script->push("defg");
  script->end();
  ASSERT_TRUE(waitReal([&] { return done->done; }));
  EXPECT_EQ(fileText(done->get()), "abcdefg");
  // The received count is exact, but the total stays 0 even when the job is done, so there is
  // still no fraction.
  EXPECT_EQ(job->progress()->value(), (DownloadProgress{DownloadPhase::done, 7, 0, ""}));
  EXPECT_EQ(job->progress()->value().fraction(), std::nullopt);
}

TEST_F(ScriptedDownloads, ABodyThatDisagreesWithItsContentLengthIsIncomplete) {
  // The body has 5 bytes, so one announced length is too large and the other too small. The file
  // size of 0 leaves the content length as the only number to disagree with.
  for (int64_t announced : {10, 2}) {
    script = std::make_shared<Script>();
    script->contentLength = announced;
    auto downloads = manager();
    auto job = downloads->start(file(0), home.root() / "x.bin");
    auto done = start(job->result());
    script->push("12345");
    script->end();
    ASSERT_TRUE(waitReal([&] { return done->done; }));
    auto error = done->errorAs<DownloadFailed>();
    ASSERT_TRUE(error) << announced;
    EXPECT_STREQ(error->what(), "Incomplete download");
    EXPECT_EQ(job->progress()->value().error, "Incomplete download");
    EXPECT_FALSE(fs::exists(home.root() / "x.bin"));
    EXPECT_FALSE(fs::exists(home.root() / "x.bin.part"));
  }
}

TEST_F(ScriptedDownloads, LargePiecesAreWrittenInSlicesAndCancelStopsBetweenThem) {
  auto downloads = manager();
  auto job = downloads->start(file(0), home.root() / "big.bin");
  auto done = start(job->result());
  // Three full buffers and 5 bytes over, so the last slice is a short one.
  const std::string big(3 * Downloads::kBufferBytes + 5, 'q');
  script->push(big);
  script->end();
  ASSERT_TRUE(waitReal([&] { return done->done; }));
  EXPECT_EQ(fileText(done->get()), big);

  script = std::make_shared<Script>();
  auto again = manager();
  ChatFile other = file(0);
  other.id = "f2";
  auto second = again->start(other, home.root() / "big2.bin");
  auto stopped = start(second->result());
  // Makes sure that the download is already waiting on the body when the piece and the cancel
  // arrive together.
  ASSERT_TRUE(waitReal([&] { return script->waiter.has_value(); }));
  script->push(big);
  // The scripted body still hands over a queued piece after a cancel, so it is not a body running
  // dry that ends this job.
  second->cancel();
  ASSERT_TRUE(waitReal([&] { return stopped->done; }));
  EXPECT_TRUE(stopped->errorAs<DownloadCancelled>());
  EXPECT_FALSE(fs::exists(home.root() / "big2.bin"));
  EXPECT_FALSE(fs::exists(home.root() / "big2.bin.part"));
}

}  // namespace
}  // namespace plimo::testing
