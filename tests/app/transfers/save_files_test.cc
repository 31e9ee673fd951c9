// Saving and opening files: the safe-name rule, the save dialog's steps, the default download path
// and the launcher addresses.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/kit/text.h"
#include "app/transfers/save_files.h"
#include "tests/app/transfers/transfer_fixture.h"

namespace plimo::testing {
namespace {

namespace fs = std::filesystem;

TEST(SafeFileName, CleansEveryNameThatComesFromOutside) {
  // Forbidden and control characters become one underscore each, and a two-byte C1 control counts
  // as one character. Invisible formatting characters are removed, and blanks and dots are trimmed
  // from the end. A name left empty becomes "tep". Reserved device names are matched without
  // regard to case on the part before the first dot, with blanks before that dot ignored, so
  // "nul.tar.gz" gets an underscore in front while "console.txt" and "com0.txt" do not. An invalid
  // byte becomes U+FFFD.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"a/b\\c:d*e?f\"g<h>i|j.txt", "a_b_c_d_e_f_g_h_i_j.txt"},
      {"new\nline\x7f.txt", "new_line_.txt"},
      {"c1\xC2\x80\xC2\x9F.txt", "c1__.txt"},
      {"\xE2\x80\xAEgnp.exe", "gnp.exe"},                 // a right-to-left override is removed
      {"a\xE2\x80\x8B\xE2\x81\xA6z", "az"},                // zero width space, isolate
      {"   ", "tep"},
      {"...", "tep"},
      {"\xE2\x80\x8F\xE2\x80\x8E", "tep"},
      {" \xE3\x80\x80 name . ", "name"},                   // ideographic space is white space too
      {"con.txt", "_con.txt"},
      {"CON", "_CON"},
      {"Com\xC2\xB2 .log", "_Com\xC2\xB2 .log"},
      {"lpt9", "_lpt9"},
      {"com0.txt", "com0.txt"},
      {"console.txt", "console.txt"},
      {"nul.tar.gz", "_nul.tar.gz"},
      {"bad\xFF.txt", "bad\xEF\xBF\xBD.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(safeFileName(c.in), c.out) << c.in;
}

// The stem gets 180 bytes less those of the extension, dot included. In the last case the
// extension takes 178 bytes and leaves 2, too few for the 3 bytes of "ệ", so the stem falls back
// to an underscore.
TEST(SafeFileName, LongNamesKeepTheirExtensionWithin180Bytes) {
  // 200 ASCII characters ending in ".pdf": a stem of 176 bytes.
  const std::string name = std::string(196, 'a') + ".pdf";
  // 200 bytes go in; 180 minus 4 for ".pdf" leaves 176 for the stem.
  EXPECT_EQ(safeFileName(name), std::string(176, 'a') + ".pdf");
  // The cut stem loses the blanks and dots it ends with.
  const std::string spaced = std::string(170, 'a') + "  . .  " + std::string(30, 'b') + ".pdf";
  // The cut at 176 bytes falls inside the run of blanks and dots after the 170 letters. Trimming
  // that run leaves a result of 174 bytes, below the limit.
  EXPECT_EQ(safeFileName(spaced), std::string(170, 'a') + ".pdf");
  // Whole characters only.
  std::string vietnamese;
  for (int i = 0; i < 70; ++i) vietnamese += "ệ";  // 3 bytes each
  const std::string cut = safeFileName(vietnamese + ".docx");
  EXPECT_TRUE(kit::isValidUtf8(cut));
  // ".docx" leaves 175 bytes, and 175 / 3 allows 58 whole characters, which is 174 bytes. Cutting
  // at 175 would split the next character and make invalid UTF-8.
  EXPECT_EQ(cut, vietnamese.substr(0, 174) + ".docx");
  // An extension of 180 bytes or more is none: the name is cut as a whole.
  EXPECT_EQ(safeFileName("_." + std::string(300, 'x')), "_." + std::string(178, 'x'));
  // Without a dot there is no extension to keep, so all 180 bytes go to the stem.
  EXPECT_EQ(safeFileName(std::string(300, 'y')), std::string(180, 'y'));
  // A stem cut to nothing becomes "_".
  EXPECT_EQ(safeFileName("ệ." + std::string(177, 'e')), "_." + std::string(177, 'e'));
}

TEST(SaveDialogSteps, ExtensionsFiltersAndTheSuggestedEnding) {
  // The extension starts at the last dot of the last path part, and both slash and backslash
  // separate parts. A dot at the very start or the very end gives none, and the letter case is
  // kept.
  struct Ext {
    std::string name, extension;
  } extensions[] = {{"a.pdf", ".pdf"},  {"a.tar.gz", ".gz"}, {".profile", ""}, {"name.", ""},
                    {"dir.d/file", ""}, {"C:\\x.y\\z", ""}, {"b.PDF", ".PDF"}};
  for (const Ext& e : extensions) EXPECT_EQ(fileExtension(e.name), e.extension) << e.name;

  auto filter = saveFilterFor("Báo cáo.PdF");
  ASSERT_TRUE(filter);
  // The label is the extension in upper case and the pattern is in lower case, whatever the case
  // of the name: ".PdF" gives "PDF" and "*.pdf".
  EXPECT_EQ(filter->label, "PDF");
  EXPECT_EQ(filter->pattern, "*.pdf");
  EXPECT_FALSE(saveFilterFor("README"));
  EXPECT_FALSE(saveFilterFor("ends."));

  EXPECT_EQ(withSuggestedExtension("/home/u/report", "r.pdf"), "/home/u/report.pdf");
  EXPECT_EQ(withSuggestedExtension("/home/u/report.txt", "r.pdf"), "/home/u/report.txt");
  // The dot in the folder "u.v" does not count as an extension of the file, and "README" has no
  // ending to lend, so the path comes back unchanged.
  EXPECT_EQ(withSuggestedExtension("/home/u.v/report", "README"), "/home/u.v/report");
}

TEST(SaveRoutes, TheDesktopAlwaysAsksForAPlace) {
  EXPECT_EQ(saveRouteFor("photo", "image/png", "a.png", false), SaveRoute::chosenPath);
  EXPECT_EQ(saveRouteFor("document", "", "a", true), SaveRoute::chosenPath);
}

TEST(DesktopDownloadPath, FirstFolderThatExistsThenTheSafeName) {
  // The folders come in as optionals, and an empty one means there is no such folder. The first
  // that is present wins, with temp as the last resort, and the name is passed through the
  // safe-name rule: ".." ends up as "tep".
  const fs::path temp = "/tmp/t";
  EXPECT_EQ(desktopDownloadPath("a/b.pdf", fs::path("/home/u/Tải xuống"), fs::path("/home/u/Docs"), temp),
            fs::path("/home/u/Tải xuống/a_b.pdf"));
  EXPECT_EQ(desktopDownloadPath("con", std::nullopt, fs::path("/home/u/Docs"), temp), fs::path("/home/u/Docs/_con"));
  EXPECT_EQ(desktopDownloadPath("..", std::nullopt, std::nullopt, temp), fs::path("/tmp/t/tep"));
}

// Fixture whose launcher records addresses instead of opening them, so the tests can compare the
// exact URI.
class Launcher : public LoopTest {
 protected:
  UriLauncher recorder() {
    // The lambda itself is not a coroutine. It hands its data as arguments to a static one, whose
    // frame keeps its own copies, so the work does not depend on the lambda object staying alive.
    return [this](std::string uri) -> async::Task<void> { return remember(&uris, std::move(uri)); };
  }
  static async::Task<void> remember(std::vector<std::string>* uris, std::string uri) {
    uris->push_back(std::move(uri));
    co_return;
  }
  // The recording coroutine holds a pointer to this list, so it has to outlive the launches of a
  // test.
  std::vector<std::string> uris;
};

// A saver without dialogs, for the launcher steps.
class NoDialogs final : public DeviceSaver {
 public:
  using DeviceSaver::DeviceSaver;
  // Answers as a cancelled dialog would, without a window.
  async::Task<std::optional<std::string>> askSavePath(std::string) override { co_return std::nullopt; }
  async::Task<std::optional<std::string>> askFolder() override { co_return std::nullopt; }
};

TEST_F(Launcher, OpenFileLinkWaitsForThePathAndOpensItsAddress) {
  auto source = []() -> async::Task<fs::path> { co_return fs::path("/tmp/thư mục/báo cáo #1.pdf"); };
  finish(completion(openFileLink(source, recorder())));
  // The path is encoded byte by byte as UTF-8, so "ư" becomes %C6%B0. The "#" has to become %23,
  // or the rest would be read as a fragment; the slashes stay.
  EXPECT_EQ(uris, std::vector<std::string>{"file:///tmp/th%C6%B0%20m%E1%BB%A5c/b%C3%A1o%20c%C3%A1o%20%231.pdf"});
}

TEST_F(Launcher, AFailingPathSourceReachesTheCaller) {
  auto source = []() -> async::Task<fs::path> {
    // The co_return below is not reached, but it makes this lambda a coroutine. Without it the
    // exception would leave the call itself instead of arriving through the awaited task.
    throw std::runtime_error("download failed");
    co_return fs::path();
  };
  auto out = start(completion(openFileLink(source, recorder())));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->errorAs<std::runtime_error>());
  // The launcher is not called when there is no path to open.
  EXPECT_TRUE(uris.empty());
}

TEST_F(Launcher, OpenFolderOfShowsTheParentFolder) {
  NoDialogs saver(recorder());
  finish(completion(saver.openFolderOf("/home/u/Tải xuống/a.pdf")));
  EXPECT_EQ(uris, std::vector<std::string>{"file:///home/u/T%E1%BA%A3i%20xu%E1%BB%91ng"});
  // keep() maps the route to a result: a chosen path and the desktop downloads folder count as
  // saved on the desktop, while the browser route fails here.
  EXPECT_EQ(saver.keep("/x", "", "x", SaveRoute::chosenPath), SaveResult::desktop);
  EXPECT_EQ(saver.keep("/x", "", "x", SaveRoute::desktopDownloads), SaveResult::desktop);
  EXPECT_EQ(saver.keep("/x", "", "x", SaveRoute::browser), SaveResult::failed);
}

TEST_F(Launcher, TheDesktopLauncherReportsAnAddressNothingOpens) {
  auto out = start(completion(launchDefaultForUri("plimo-no-such-scheme:nothing")));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->errorAs<LaunchFailed>());
}

// The launch is not taken back when its caller goes away; its answer comes later and resumes nothing
// (the sanitizer build catches a freed frame resumed).
TEST_F(Launcher, TheDesktopsAnswerAfterTheCallerIsGoneTouchesNothing) {
  bool resumed = false;
  {
    // The captured reference is stored in the lambda object, not in the coroutine frame. caller is
    // declared before gone and so is destroyed after it.
    auto caller = [&resumed]() -> async::Task<void> {
      std::string uri = "plimo-no-such-scheme:gone";
      try {
        co_await launchDefaultForUri(std::move(uri));
      } catch (const LaunchFailed&) {
      }
      resumed = true;
    };
    // The task is destroyed at the closing brace, with no wait in between. Its frame is gone by
    // the time the launch is answered.
    async::Task<void> gone = caller();
  }
  // A second launch on the same path answers after the first one did.
  auto out = start(completion(launchDefaultForUri("plimo-no-such-scheme:nothing")));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  // The predicate is false throughout, so this keeps the loop turning for the full limit and gives
  // a late answer the time to arrive before resumed is read.
  waitReal([] { return false; }, 50);
  EXPECT_TRUE(out->errorAs<LaunchFailed>());
  EXPECT_FALSE(resumed);
}

TEST_F(Launcher, BrowserDownloadsDoNotExistHere) {
  auto out = start(completion(browserDownload("https://x/y", "y")));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto error = out->errorAs<UnsupportedOperation>();
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "Browser downloads require the web");
}

}  // namespace
}  // namespace plimo::testing
