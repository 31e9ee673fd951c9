// The chat view's file actions against the service double: saving one file (one dialog for quick
// repeats, a gone file told by its bubble only), saving a group into a folder (partial failures, a
// file gone on the server, a cancel), the order of operations on one file, the menu's file facts,
// and the share steps' warnings and their silence after a sign-out.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/async/deferred.h"
#include "app/localisation/localisation.h"
#include "app/message_list/message_menu.h"
#include "app/records/bot_info.h"
#include "app/selection/download_actions.h"
#include "app/selection/share_actions.h"
#include "app/state/search/share_links_state.h"
#include "app/state/storage/storage_state.h"
#include "app/transfers/downloads.h"
#include "tests/app/state/app_state_fixture.h"
#include "tests/support/loop_until.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using selection::FileActionContext;
using selection::NoticeAction;

// One notice as the screen received it. Only the label of its action is kept here; the function
// behind it goes to lastAction.
struct Told {
  std::string text;
  bool warning = false;
  std::optional<std::string> action;
};

// The desktop's dialogs, answered by the test: each asks once per call; a held answer waits.
class ScriptedSaver : public DeviceSaver {
 public:
  // The opener handed to the base records the address instead of opening anything. It is passed on
  // before the members below are built, so it must not be called until construction is over.
  ScriptedSaver() : DeviceSaver([this](std::string uri) -> async::Task<void> {
                      opened.push_back(uri);
                      co_return;
                    }) {}
  // The name is recorded before the wait, so a test can see that the dialog is open while its
  // answer is held. The answer is read after the wait, so it may still be changed in between.
  async::Task<std::optional<std::string>> askSavePath(std::string name) override {
    asked.push_back(name);
    if (hold) co_await hold->wait();
    co_return savePath;
  }
  async::Task<std::optional<std::string>> askFolder() override {
    ++folderAsks;
    co_return folder;
  }
  std::vector<std::string> asked;
  std::vector<std::string> opened;
  int folderAsks = 0;
  // No value in either answer stands for a dialog the user cancelled.
  std::optional<std::string> savePath;
  std::optional<std::string> folder;
  // While this holds a Deferred, askSavePath waits for it to resolve; resetting it makes the
  // dialogs answer at once again.
  std::optional<async::Deferred<void>> hold;
};

// Opened as binary so that the comparison sees the exact bytes on disk.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DownloadActionsTest : public StateTest {
 protected:
  // Sets the language first, since the notices are compared with their Vietnamese texts. The wait
  // for running requests lets those of the sign-in finish, so that a rule added by a test is not
  // used up by one of them.
  void SetUp() override {
    setCurrentLanguage("vi");
    lan = service.createAccount("lan", "Lan");
    signIn();
    me = anna.id;
    ASSERT_TRUE(clock.runUntil([&] { return state->api().runningRequests() == 0; }));
    saver = std::make_shared<ScriptedSaver>();
    out = home.root() / "out";
    std::filesystem::create_directories(out);
  }
  // Drops the rules and lets a held request go, so a test that stopped early does not leave one
  // waiting.
  void TearDown() override {
    service.clearRules();
    service.release(0);
  }

  // The functions refer to the fixture and not to copies, so setting `shown` to false also affects
  // a context made earlier. lastAction changes only when a notice has an action, so it can outlive
  // later notices without one.
  FileActionContext context() {
    FileActionContext c;
    c.notice = [this](const std::string& text, bool warning, std::optional<NoticeAction> action) {
      told.push_back({text, warning, action ? std::optional(action->first) : std::nullopt});
      if (action) lastAction = action->second;
    };
    c.shown = [this] { return shown; };
    c.saver = saver;
    return c;
  }
  // A file from Lan in her person chat with Anna, holding `text`.
  ChatFile addFile(const std::string& name, const std::string& text) {
    // The file is made on the service through its control route, so a save has real contents to
    // fetch and compare.
    nlohmann::json made = service.control("POST", "/_control/files",
                                          {{"account", me}, {"peer", lan.id}, {"name", name}, {"text", text}});
    return ChatFile::fromJson(made["file"], lan.id);
  }
  // Gives the message and its file the same chat id. Messages given the same album name form one
  // album.
  ChatMessage messageWith(const ChatFile& file, int64_t id, std::optional<std::string> album = std::nullopt) {
    ChatMessage m{.id = id, .botId = file.botId, .fromBot = true, .text = ""};
    m.file = file;
    m.album = std::move(album);
    return m;
  }
  // The check before a save and the download itself both use this path. A rule that should fail
  // the download therefore needs times = 2, while a single 410 is already met by the check.
  std::string filePath(const ChatFile& file) const { return "/api/v1/files/" + file.id; }

  DevService::Account lan;
  int64_t me = 0;
  std::shared_ptr<ScriptedSaver> saver;
  std::filesystem::path out;
  bool shown = true;
  std::vector<Told> told;
  std::function<void()> lastAction;
};

TEST_F(DownloadActionsTest, ASaveWritesTheFileWhereTheUserChoseAndOffersItsFolder) {
  const ChatFile file = addFile("báo cáo.txt", "nội dung");
  saver->savePath = (out / "chosen.txt").string();
  runStep(selection::downloadChatFile(context(), *state, file));
  ASSERT_EQ(saver->asked, std::vector<std::string>{"báo cáo.txt"});
  EXPECT_EQ(readAll(out / "chosen.txt"), "nội dung");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].text, "Đã lưu: chosen.txt");
  EXPECT_FALSE(told[0].warning);
  EXPECT_EQ(told[0].action, std::optional<std::string>("Mở thư mục"));
  // Runs the action as a click on the notice would. Opening is asynchronous, hence the wait, and
  // what opens is the folder and not the saved file.
  lastAction();
  ASSERT_TRUE(clock.runUntil([&] { return saver->opened.size() == 1; }));
  EXPECT_EQ(saver->opened[0], fileUri(out));
  // A second save never overwrites: the name gets a number.
  told.clear();
  runStep(selection::downloadChatFile(context(), *state, file));
  EXPECT_EQ(readAll(out / "chosen (2).txt"), "nội dung");
  EXPECT_EQ(told.at(0).text, "Đã lưu: chosen (2).txt");
  // Cancelling the dialog says nothing and writes nothing.
  told.clear();
  saver->savePath.reset();
  runStep(selection::downloadChatFile(context(), *state, file));
  EXPECT_TRUE(told.empty());
  // The two files are chosen.txt and chosen (2).txt from the saves above; the cancelled one added
  // nothing.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()), 2);
}

TEST_F(DownloadActionsTest, TwoQuickSavesOfOneFileOpenOneDialog) {
  const ChatFile file = addFile("a.txt", "aaa");
  saver->savePath = (out / "a.txt").string();
  saver->hold.emplace();
  // Started without waiting for its end, because the held dialog keeps it open until the test
  // resolves it.
  auto first = beginStep(selection::downloadChatFile(context(), *state, file));
  ASSERT_TRUE(clock.runUntil([&] { return saver->asked.size() == 1; }));
  // Runs while the first dialog is still unanswered. It must finish without adding to `asked` and
  // without a notice of its own.
  auto second = runStep(selection::downloadChatFile(context(), *state, file));
  EXPECT_TRUE(second->done) << "the second call returns at once";
  EXPECT_EQ(saver->asked.size(), 1u);
  saver->hold->resolve();
  ASSERT_TRUE(clock.runUntil([&] { return first->done; }));
  EXPECT_EQ(saver->asked.size(), 1u);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].text, "Đã lưu: a.txt");
  // Once it ended a new save asks again.
  saver->hold.reset();
  // The first save has ended and no longer blocks the file, so this one opens a second dialog.
  runStep(selection::downloadChatFile(context(), *state, file));
  EXPECT_EQ(saver->asked.size(), 2u);
}

TEST_F(DownloadActionsTest, AFailedSaveWarnsAndLeavesNoPartialFileAndAGoneOneIsToldByItsBubbleOnly) {
  const ChatFile file = addFile("b.txt", std::string(200000, 'b'));
  saver->savePath = (out / "b.txt").string();
  // The check and the download both meet a server error: the check is no proof of loss, the download fails.
  service.addRule(Rule{.method = "GET", .path = filePath(file), .times = 2, .status = 500,
                       .body = Json{{"error", "Lỗi máy chủ."}}});
  // Both answers are used here: after the first 500 the save goes on to the download, which fails
  // on the second and gives the single warning.
  runStep(selection::downloadChatFile(context(), *state, file));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].text, "Không tải được tệp.");
  EXPECT_TRUE(told[0].warning);
  EXPECT_TRUE(std::filesystem::is_empty(out)) << "no partial file";
  // Gone on the server: no toast, and nothing asked.
  told.clear();
  // Emptied so that the check below speaks of this save alone, since the failed one before it did
  // open a dialog.
  saver->asked.clear();
  service.failNext("GET", filePath(file), 410, {}, Json{{"error", "Tệp không còn nữa."}, {"code", "file_gone"}, {"gone", true}});
  runStep(selection::downloadChatFile(context(), *state, file));
  EXPECT_TRUE(told.empty());
  EXPECT_TRUE(saver->asked.empty());
  // The 410 is remembered in the state, so later calls know that the file is gone without asking
  // the server.
  EXPECT_TRUE(selection::fileMarkedGone(*state, file));
  // A screen that has gone meanwhile hears nothing either.
  const ChatFile other = addFile("c.txt", "c");
  shown = false;
  runStep(selection::downloadChatFile(context(), *state, other));
  EXPECT_TRUE(told.empty());
}

TEST_F(DownloadActionsTest, SavingAllCountsWhatWasSavedAndStopsSilentlyAtAGoneFile) {
  const std::vector<ChatFile> files = {addFile("1.txt", "one"), addFile("2.txt", "two"), addFile("3.txt", "three")};
  saver->folder = out.string();
  struct Case {
    const char* what;
    // No value leaves the second file to be served normally.
    std::optional<unsigned> secondStatus;  // how the second file's requests are answered
    // No value means that no notice at all is expected, which differs from a notice without a
    // warning.
    std::optional<std::string> toast;
    bool warning;
    std::vector<std::string> written;
  } cases[] = {
      {"all saved", std::nullopt, "Đã lưu 3 tệp", false, {"1.txt", "2.txt", "3.txt"}},
      {"the second fails", 500u, "Đã lưu 2/3 tệp", true, {"1.txt", "3.txt"}},
      {"the second is gone", 410u, std::nullopt, false, {"1.txt"}},
  };
  // The gone case has to come last: its mark stays in the state after clearRules(), and the run
  // after the loop depends on it. Placed earlier, it would leave the second file out of the other
  // cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty folder for each case, as files left from the one before would give the new ones
    // numbered names and show up in the list.
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    told.clear();
    // The two failures differ in how far they reach. A 500 must answer both the check and the
    // download, and costs only that file, so 3.txt is still written. A single 410 at the check
    // ends the whole run, so 3.txt is never saved.
    if (c.secondStatus == 500u) {
      service.addRule(Rule{.method = "GET", .path = filePath(files[1]), .times = 2, .status = 500,
                           .body = Json{{"error", "Lỗi máy chủ."}}});
    } else if (c.secondStatus == 410u) {
      service.failNext("GET", filePath(files[1]), 410, {}, Json{{"error", "Tệp không còn nữa."}, {"code", "file_gone"}, {"gone", true}});
    }
    runStep(selection::downloadAll(context(), *state, files));
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(out)) written.push_back(entry.path().filename().string());
    // A directory iterator gives its entries in no fixed order.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, c.written);
    if (c.toast) {
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0].text, *c.toast);
      EXPECT_EQ(told[0].warning, c.warning);
    } else {
      EXPECT_TRUE(told.empty());
    }
    service.clearRules();
  }
  // The gone file is left out from now on: two files, both saved.
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  told.clear();
  // The same three files are passed, but the total counts only the two still available, so the
  // text is the plain one and not 2/3.
  runStep(selection::downloadAll(context(), *state, files));
  EXPECT_EQ(told.at(0).text, "Đã lưu 2 tệp");
  // A cancelled folder chooser does nothing.
  told.clear();
  saver->folder.reset();
  runStep(selection::downloadAll(context(), *state, files));
  EXPECT_TRUE(told.empty());
}

TEST_F(DownloadActionsTest, CancellingDuringSaveAllStopsTheRunWithTheSummarySoFar) {
  const std::vector<ChatFile> files = {addFile("1.txt", "one"), addFile("2.txt", std::string(300000, 'x')),
                                       addFile("3.txt", "three")};
  saver->folder = out.string();
  Rule stream;
  stream.method = "GET";
  stream.path = filePath(files[1]);
  stream.times = 2;  // the check, then the download: its body stays open
  // The end of the body is held back, so the download stays in its running phase until the test
  // cancels it.
  stream.stream = Rule::Stream{{}, 4, 0, /*holdEnd=*/true, false};
  service.addRule(stream);
  auto all = beginStep(selection::downloadAll(context(), *state, files));
  // watch() gives nothing until the download exists, so the pointer is tested before its value is
  // read.
  ASSERT_TRUE(clock.runUntil([&] {
    auto progress = state->storage().downloads().watch(files[1].id);
    return progress && progress->value().phase == DownloadPhase::running;
  }));
  // Attached while the download runs, so that it can be seen to let go afterwards and still report
  // the last phase.
  auto watched = selection::watchChatDownload(*state, files[1]);
  EXPECT_TRUE(watched->following());
  selection::cancelChatDownload(*state, files[1]);
  // A cancel ends the whole run, where a failed file is merely skipped: 1.txt was already saved,
  // 2.txt leaves nothing behind and 3.txt is not started. The notice therefore says 1/3.
  ASSERT_TRUE(clock.runUntil([&] { return all->done; }));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].text, "Đã lưu 1/3 tệp");
  EXPECT_TRUE(told[0].warning);
  EXPECT_FALSE(std::filesystem::exists(out / "3.txt"));
  EXPECT_FALSE(std::filesystem::exists(out / "2.txt"));
  EXPECT_EQ(watched->value().phase, DownloadPhase::cancelled);
  EXPECT_FALSE(watched->following()) << "the last value is kept, the job let go";
}

TEST_F(DownloadActionsTest, OperationsOnOneFileRunInOrderEvenAfterAFailureAndOtherFilesDoNotWait) {
  std::vector<std::string> steps;
  // One gate for each operation, so the test decides when each may end.
  std::vector<async::Deferred<void>> gates(3);
  // n and fail are copied because op() has returned by the time the coroutine runs; steps and
  // gates belong to the test and are captured by reference.
  auto op = [&](int n, bool fail) {
    return [&, n, fail]() -> async::Task<int> {
      steps.push_back("start " + std::to_string(n));
      co_await gates[size_t(n)].wait();
      steps.push_back("end " + std::to_string(n));
      if (fail) throw std::runtime_error("failed");
      co_return n;
    };
  };
  auto first = begin(selection::withChatDownload<int>(*state, "f", op(0, true)));
  auto second = begin(selection::withChatDownload<int>(*state, "f", op(1, false)));
  // A different key, so this operation has a chain of its own and does not queue behind the two on
  // "f".
  auto elsewhere = begin(selection::withChatDownload<int>(*state, "g", op(2, false)));
  ASSERT_TRUE(clock.runUntil([&] { return steps.size() == 2; }));
  EXPECT_EQ(steps, (std::vector<std::string>{"start 0", "start 2"})) << "another file's operation runs at once";
  // Opens the second operation's gate ahead of time, so the only thing still holding it back is
  // the first operation on the same file.
  gates[1].resolve();
  drainPending();
  drainPending();
  EXPECT_EQ(steps.size(), 2u) << "the second waits for the first";
  gates[0].resolve();
  // Operation 0 throws once its gate opens. The second must start all the same, so a failure does
  // not break the chain.
  ASSERT_TRUE(clock.runUntil([&] { return second->done; }));
  // The error goes to the caller of the operation that failed, while the one behind it returns its
  // own value.
  EXPECT_THROW(first->get(), std::runtime_error);
  EXPECT_EQ(second->get(), 1);
  EXPECT_EQ(steps, (std::vector<std::string>{"start 0", "start 2", "end 0", "start 1", "end 1"}));
  gates[2].resolve();
  ASSERT_TRUE(clock.runUntil([&] { return elsewhere->done; }));
  // Each settled chain must remove its entry, or the map would grow with every file ever saved.
  EXPECT_TRUE(state->attached<selection::ChatDownloadsArea>().chains.empty()) << "settled chains are dropped";
}

TEST_F(DownloadActionsTest, TheMenuChoicesOfFilesAndTheirFacts) {
  const ChatFile a = addFile("a.txt", "a");
  const ChatFile b = addFile("b.txt", "b");
  ChatMessage pending = messageWith(b, 3);
  pending.pending = true;
  ChatFile goneFile = b;
  goneFile.gone = true;
  const std::vector<ChatMessage> row = {messageWith(a, 1, "al"), messageWith(b, 2, "al"), pending,
                                        messageWith(goneFile, 4)};
  // Of the four messages, 1 and 2 count; message 3 is still pending and the file of message 4 is
  // marked gone.
  EXPECT_EQ(selection::liveFiles(*state, row).size(), 2u);
  message_list::MenuFacts facts;
  // Filled in by the caller; fileMenuFacts then adds what it learns from the files in the row.
  facts.personChat = state->api().isPerson(lan.id);
  selection::fileMenuFacts(*state, row, facts);
  EXPECT_EQ(facts.liveFiles, 2);
  EXPECT_TRUE(facts.liveFileWithId);
  EXPECT_TRUE(facts.inAlbum);
  EXPECT_FALSE(facts.shareLinksOn) << "Anna's account has no share links";
  std::vector<std::string> values;
  for (const auto& e : message_list::menuEntries(facts)) values.push_back(e.value);
  // Two live files are enough for the entry that saves them all.
  EXPECT_NE(std::find(values.begin(), values.end(), "download-all"), values.end());
  EXPECT_EQ(std::find(values.begin(), values.end(), "share"), values.end());
  // Not a file choice: the caller's.
  EXPECT_FALSE(run(selection::handleDownloadChoice(context(), *state, row, "reply"))->get());
  // "download" saves the first live file.
  saver->savePath = (out / "first.txt").string();
  EXPECT_TRUE(run(selection::handleDownloadChoice(context(), *state, row, "download"))->get());
  EXPECT_EQ(readAll(out / "first.txt"), "a");
  // Share choices with share links off do nothing, but are taken.
  told.clear();
  EXPECT_TRUE(run(selection::handleDownloadChoice(context(), *state, row, "share"))->get());
  EXPECT_TRUE(told.empty());
  // A file a save found gone on the server is offered no more, though no window marks its message.
  const ChatFile lost = addFile("c.txt", "c");
  service.failNext("GET", filePath(lost), 410, {}, Json{{"error", "Tệp không còn nữa."}, {"code", "file_gone"}, {"gone", true}});
  runStep(selection::downloadChatFile(context(), *state, lost));
  message_list::MenuFacts lostFacts;
  // The message's own copy of the file is not marked gone, so the count of 0 can only come from
  // what the state remembers.
  selection::fileMenuFacts(*state, {messageWith(lost, 5)}, lostFacts);
  EXPECT_EQ(lostFacts.liveFiles, 0);
  for (const auto& e : message_list::menuEntries(lostFacts)) EXPECT_NE(e.value, "download") << "a gone file";
}

// ---- Share steps ----

class ShareActionsTest : public DownloadActionsTest {
 protected:
  // Replaces the base set-up instead of extending it: the account signed in is Sara's, which has
  // share links, and the output folder is not made. The wait also covers the share state, because
  // the steps do nothing while share links are off.
  void SetUp() override {
    setCurrentLanguage("vi");
    sara = service.createAccount("sara", "Sara", Json{{"features", Json{{"share_links", true}}}});
    lan = service.createAccount("lan", "Lan");
    signIn("sara");
    me = sara.id;
    ASSERT_TRUE(clock.runUntil([&] { return state->api().runningRequests() == 0 && state->shares().enabled(); }));
    saver = std::make_shared<ScriptedSaver>();
  }
  // A file of a bot chat (share links are offered outside person chats only).
  ChatFile botFile(const std::string& id) {
    // Exists only in the test and not on the service, so it suits the share steps but could not be
    // downloaded. The size of 10 makes the album totals easy to check.
    ChatFile f;
    f.id = id;
    f.botId = 4242;
    f.name = id + ".jpg";
    f.kind = "photo";
    f.size = 10;
    return f;
  }
  FileActionContext shareContext() {
    FileActionContext c = context();
    // Records what was offered and answers at once with pickAnswer, the id of a message; no value
    // stands for a menu that was dismissed.
    c.pickFile = [this](std::vector<selection::ShareFileChoice> choices) -> async::Task<std::optional<int64_t>> {
      picks.push_back(choices);
      co_return pickAnswer;
    };
    // Returns at once, as if the sheet had been closed, so the step that opened it can end.
    c.shareSheet = [this](selection::ShareSheetRequest request) -> async::Task<void> {
      sheets.push_back(request);
      co_return;
    };
    return c;
  }
  DevService::Account sara;
  std::vector<std::vector<selection::ShareFileChoice>> picks;
  std::optional<int64_t> pickAnswer;
  std::vector<selection::ShareSheetRequest> sheets;
};

TEST_F(ShareActionsTest, TheSheetOpensForThePickedFileAndAnAlbumCountsOnlyItsSide) {
  std::vector<ChatMessage> row = {messageWith(botFile("p1"), 11, "al"), messageWith(botFile("p2"), 12, "al"),
                                  messageWith(botFile("p3"), 13, "al")};
  row[2].fromBot = false;  // the other side's picture in the same album
  // Three files, no album: the user picks; dismissing the menu does nothing.
  runStep(selection::showMessageShare(shareContext(), *state, row));
  ASSERT_EQ(picks.size(), 1u);
  ASSERT_EQ(picks[0].size(), 3u);
  // Positions count from 1, so the entry at index 1 has position 2.
  EXPECT_EQ(picks[0][1].position, 2);
  EXPECT_EQ(picks[0][1].name, "p2.jpg");
  EXPECT_TRUE(sheets.empty());
  // The answer is the id of the message and not a position: 12 belongs to the message that holds
  // p2.
  pickAnswer = 12;
  runStep(selection::showMessageShare(shareContext(), *state, row));
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].file.id, "p2");
  EXPECT_FALSE(sheets[0].album);
  EXPECT_FALSE(sheets[0].link);
  // The album: its first file, counting the files of the same side only.
  runStep(selection::showMessageShare(shareContext(), *state, row, /*album=*/true));
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_TRUE(sheets[1].album);
  EXPECT_EQ(sheets[1].file.id, "p1");
  // p1 and p2 come from the same side and p3 does not, so the count is 2 and the size 2 * 10 = 20.
  EXPECT_EQ(sheets[1].albumCount, 2);
  EXPECT_EQ(sheets[1].albumBytes, 20);
  ASSERT_TRUE(sheets[1].albumMessage);
  EXPECT_EQ(sheets[1].albumMessage->id, 11);
  EXPECT_EQ(picks.size(), 2u) << "an album share asks nothing";
}

TEST_F(ShareActionsTest, ServerRefusalsGetTheirTextsAndA429AlwaysTheSameOne) {
  // The first two rows share a code and differ in status, which shows that a 429 is decided by its
  // status before the code is read. A code without a text of its own falls back to the general
  // one, as in the last row.
  struct Case {
    unsigned status;
    const char* code;
    const char* text;
  } cases[] = {
      {429, "share_banned", "Tạo liên kết quá nhiều lần. Thử lại sau."},
      {403, "share_banned", "Tài khoản đã bị cấm tạo liên kết do vi phạm."},
      {404, "no_link", "Không có liên kết."},
      {503, "home_unreachable", "Máy chủ giữ tệp chưa trả lời. Thử lại sau."},
      {500, "something_new", "Có lỗi ngoài dự kiến, anh/chị thử lại."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    told.clear();
    // Fails the request that looks up an existing link, so the step ends there with its single
    // warning.
    service.failNext("GET", "/api/v1/share-links/for", c.status, {}, Json{{"error", "x"}, {"code", c.code}});
    runStep(selection::openShareChat(shareContext(), *state, false, std::nullopt, botFile("q1")));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].text, c.text);
    EXPECT_TRUE(told[0].warning);
  }
  // An error that did not come from the service gets the same general text as an unknown code.
  EXPECT_EQ(selection::shareWarning(std::make_exception_ptr(std::runtime_error("x"))),
            "Có lỗi ngoài dự kiến, anh/chị thử lại.");
}

TEST_F(ShareActionsTest, ASignOutWhileWaitingEndsTheStepsWithoutAWord) {
  // Keeps the answer back, so the sign-out falls while the step is still waiting for it.
  service.holdNext("GET", "/api/v1/share-links/for");
  auto located = beginStep(selection::openShareChat(shareContext(), *state, false, std::nullopt, botFile("q2")));
  ASSERT_TRUE(clock.runUntil([&] { return !service.held().empty(); }));
  runStep(state->signOut());
  // The answer arrives after the account has gone. The step must still run to its end, and without
  // a notice.
  service.release(0);
  ASSERT_TRUE(clock.runUntil([&] { return located->done; }));
  EXPECT_TRUE(told.empty());
}

TEST_F(ShareActionsTest, PersonChatsOfferNoShareEntriesAndBotChatsBoth) {
  const ChatFile personFile = addFile("x.txt", "x");
  const std::vector<ChatMessage> person = {messageWith(personFile, 1)};
  // Entered by hand so that isPerson() is true for Lan in this session, which the assertion below
  // confirms first.
  state->api().session().people.insert(lan.id);
  message_list::MenuFacts facts;
  facts.personChat = state->api().isPerson(lan.id);
  ASSERT_TRUE(facts.personChat);
  selection::fileMenuFacts(*state, person, facts);
  // Share links are on for the account, so the missing entries are due to the chat being with a
  // person.
  EXPECT_TRUE(facts.shareLinksOn);
  // rfind with position 0 can match only at the start, so this rejects each value that begins with
  // "share", "share-album" included.
  for (const auto& e : message_list::menuEntries(facts)) EXPECT_NE(e.value.rfind("share", 0), 0u) << e.value;
  // A bot chat offers both.
  const std::vector<ChatMessage> bot = {messageWith(botFile("b1"), 2, "al")};
  message_list::MenuFacts botFacts;
  selection::fileMenuFacts(*state, bot, botFacts);
  std::vector<std::string> values;
  for (const auto& e : message_list::menuEntries(botFacts)) {
    if (e.value.rfind("download", 0) == 0 || e.value.rfind("share", 0) == 0) values.push_back(e.value);
  }
  // In the order of the menu. One file gives "download" and no "download-all", and its album name
  // is what adds "share-album".
  EXPECT_EQ(values, (std::vector<std::string>{"download", "share", "share-album"}));
}

}  // namespace
}  // namespace plimo::testing
