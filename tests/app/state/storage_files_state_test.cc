// The storage browser's state against the double: nothing is sent until the undo time has passed,
// undo sends nothing, and every outcome of the delete (missed, none deleted, a changed list, a
// failure, kept files) shows its text, brings back what was not deleted and leaves the host's freed
// figure where it started.

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "app/api/files_api.h"
#include "app/localstores/incoming_file.h"
#include "app/records/chat_message.h"
#include "app/state/storage/storage_files_state.h"
#include "app/transfers/downloads.h"
#include "tests/app/api/endpoint_fixture.h"

namespace plimo::testing {
namespace {

constexpr const char* kDelete = "/api/v1/storage/delete";

class StorageFilesStateTest : public DemoTest {
 protected:
  // Three files of 1024 bytes each, which is where the 2048 for two picked files comes from. Each
  // is filled with its own letter, so no two have the same content.
  void SetUp() override {
    DemoTest::SetUp();
    std::vector<std::shared_ptr<IncomingFile>> files;
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
      files.push_back(IncomingFile::fromBytes(name, std::string(1024, name[0]), "application/pdf"));
    }
    std::vector<ChatMessage> sent = finish(FilesApi::sendFiles(*api, person, files, "", std::nullopt));
    ASSERT_EQ(sent.size(), 3u);
    // The tests take ids[0], ids[1] and ids[2] as a, b and c, so this relies on the messages
    // coming back in the order the files were sent.
    for (const ChatMessage& m : sent) ids.push_back(m.file->id);
  }

  // Opens a browser with its list already loaded. The callbacks write to the fixture, not to the
  // state, because the end of a delete can be reported after the state is gone.
  std::unique_ptr<StorageFilesState> open(StorageDeletes* deletes = nullptr,
                                          std::function<async::Task<void>(const StorageItem&)> opener = {}) {
    StorageFilesState::Options options;
    options.deletes = deletes;
    options.open = std::move(opener);
    // Agrees to each delete at once and notes the count it was asked about.
    options.confirm = [this](int64_t, std::vector<std::string> chats, int64_t n,
                             std::optional<std::string>) -> async::Task<bool> {
      asked.push_back(n);
      askedChats = chats;
      co_return true;
    };
    // Receives changes, not totals: a confirmed delete adds its size ahead of the answer and a
    // later call takes it back, so a finished delete sums to 0.
    options.onFreed = [this](int64_t delta) { freed.push_back(delta); };
    options.onDeleted = [this]() -> async::Task<void> {
      ++deletedCalls;
      co_return;
    };
    options.onSnack = [this](const std::string& text) { snacks.push_back(text); };
    auto state = std::make_unique<StorageFilesState>(*api, clock, std::move(options));
    EXPECT_TRUE(finish(state->load()));
    return state;
  }

  // Picks the files `a` and `b` and confirms their delete.
  void pickTwoAndConfirm(StorageFilesState& state) {
    // The outer loop goes by id so that `a` is picked before `b` whatever order the list has. The
    // tests compare the request body with the ids in that order.
    for (int i : {0, 1}) {
      for (const StorageItem& item : state.items()) {
        if (item.fileId == ids[i]) state.toggle(item);
      }
    }
    ASSERT_EQ(state.totals(), (StorageFilesState::Totals{2, 2048}));
    // Finishes when the rows are hidden and the undo time has begun, not when the delete has been
    // sent.
    finish(completed(state.confirmDelete()));
  }

  // Reads rows(), which leaves out what a pending delete hides, and sorts the ids because the
  // order of the list is not under test.
  std::vector<std::string> rowIds(const StorageFilesState& state) {
    std::vector<std::string> out;
    for (const StorageItem& item : state.rows()) out.push_back(item.fileId);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  // The int64_t start value sets the type of the sum; a plain 0 would add up in int.
  int64_t freedSum() { return std::accumulate(freed.begin(), freed.end(), int64_t{0}); }
  // Counts from the service's request log, so clearLog() starts it again at 0.
  size_t deletes() { return service.requestsTo("POST", kDelete).size(); }
  // Two clocks are involved: the virtual one releases the delete, but the request and the reading
  // of the list that may follow need real time. Checking right after the advance would see a state
  // still at work.
  void passUndoTime(StorageFilesState& state) {
    clock.advance(StorageFilesState::kUndoTime);
    ASSERT_TRUE(waitReal([&] { return !state.busy() && !state.loading(); }));
  }

  std::vector<std::string> ids;
  std::vector<int64_t> asked;
  std::vector<std::string> askedChats;
  std::vector<int64_t> freed;
  std::vector<std::string> snacks;
  int deletedCalls = 0;
};

TEST_F(StorageFilesStateTest, AConfirmedDeleteHidesTheRowsAndWaitsForTheUndoTime) {
  auto state = open();
  pickTwoAndConfirm(*state);
  EXPECT_EQ(asked, std::vector<int64_t>{2});
  EXPECT_EQ(rowIds(*state), std::vector<std::string>{ids[2]});
  EXPECT_EQ(state->notice(), "Đã xoá 2 tệp · giải phóng 2 KB");
  // The figure goes up on confirmation, before anything has been sent, so the host shows the space
  // as freed during the undo time.
  EXPECT_EQ(freed, std::vector<int64_t>{2048});
  clock.advance(async::Millis(4999));
  EXPECT_EQ(deletes(), 0u);
  passUndoTime(*state);
  auto sent = service.requestsTo("POST", kDelete);
  ASSERT_EQ(sent.size(), 1u);
  // Compares the whole body, so an additional field would fail as well.
  EXPECT_EQ(sent[0].body, (Json{{"file_ids", {ids[0], ids[1]}}}.dump()));
  EXPECT_EQ(rowIds(*state), std::vector<std::string>{ids[2]});
  EXPECT_EQ(deletedCalls, 1);
  EXPECT_EQ(freedSum(), 0);
}

TEST_F(StorageFilesStateTest, ClosingTheViewSendsThePendingDeleteAtOnce) {
  auto state = open();
  pickTwoAndConfirm(*state);
  clock.advance(async::Millis(2000));
  // Destroying the state inside the undo time gives up the chance to undo; it must not give up the
  // delete.
  state.reset();
  // At least two entries show that the 2048 was booked and then taken back. The sum alone would
  // also be 0 if nothing had been booked.
  ASSERT_TRUE(waitReal([&] { return deletes() == 1 && freedSum() == 0 && freed.size() >= 2; }));
  EXPECT_EQ(service.requestsTo("POST", kDelete)[0].body, (Json{{"file_ids", {ids[0], ids[1]}}}.dump()));
  EXPECT_EQ(deletedCalls, 1);
}

// A delete already sent when the browser goes runs on where the browser cannot reach it: the service
// deletes, and the host hears of the end with its freed figures summing to 0.
TEST_F(StorageFilesStateTest, ClosingWhileTheDeleteRunsLetsItEnd) {
  // Declared before the state so that it outlives it: it keeps the delete going once the state is
  // destroyed.
  StorageDeletes runs;
  auto state = open(&runs);
  pickTwoAndConfirm(*state);
  // held() counts deletes still waiting out their undo time and running() those sent but
  // unanswered. The delete moves from one to the other when the undo time ends.
  EXPECT_EQ(runs.held(), 1u);
  // Has to be set before the clock moves, or the answer could arrive before the state is closed
  // and the test would no longer catch the delete in flight.
  service.holdNext("POST", kDelete);
  clock.advance(StorageFilesState::kUndoTime);
  ASSERT_TRUE(waitReal([&] { return service.held().size() == 1; }));
  EXPECT_EQ(runs.held(), 0u);
  EXPECT_EQ(runs.running(), 1u);
  state.reset();
  service.release();
  ASSERT_TRUE(waitReal([&] { return runs.running() == 0; }));
  EXPECT_EQ(deletedCalls, 1);
  EXPECT_EQ(freedSum(), 0);
  EXPECT_GE(freed.size(), 2u);
  // Asks the service directly, since no state is left to show the list.
  StoragePage page = finish(StorageApi::files(*api, std::nullopt, std::nullopt, 0, StorageApi::Sort::size));
  ASSERT_EQ(page.items.size(), 1u) << "the service deleted both";
  EXPECT_EQ(page.items[0].fileId, ids[2]);
}

// A quit within the undo time sends the delete at once and waits for its answer.
TEST_F(StorageFilesStateTest, AQuitSendsAWaitingDeleteAndWaitsForIt) {
  StorageDeletes runs;
  auto state = open(&runs);
  EXPECT_FALSE(runs.finish().has_value()) << "nothing to wait for";
  pickTwoAndConfirm(*state);
  service.holdNext("POST", kDelete);
  // The clock has not moved since the confirmation, so the request seen below can only come from
  // finish().
  std::optional<async::Deferred<void>> done = runs.finish();
  ASSERT_TRUE(done.has_value());
  ASSERT_TRUE(waitReal([&] { return service.held().size() == 1; })) << "sent before the undo time passed";
  EXPECT_FALSE(done->settled());
  // Once sent, the delete no longer counts as pending, although its answer is still outstanding.
  EXPECT_FALSE(state->pending());
  service.release();
  ASSERT_TRUE(waitReal([&] { return done->settled(); }));
  EXPECT_EQ(deletes(), 1u);
  EXPECT_EQ(deletedCalls, 1);
  EXPECT_EQ(freedSum(), 0);
  clock.advance(StorageFilesState::kUndoTime);
  // The condition never holds, so this simply lets real time pass in which a wrong second request
  // could reach the service. The result is ignored on purpose.
  waitReal([] { return false; }, 50);
  EXPECT_EQ(deletes(), 1u) << "the undo timer sends nothing again";
}

TEST_F(StorageFilesStateTest, EveryOutcomeShowsItsTextAndRestoresWhatWasNotDeleted) {
  struct Row {
    const char* what;
    // Runs after the list has loaded and before the delete is confirmed, and prepares the answer
    // the delete will get.
    std::function<void()> arrange;
    bool undo;
    std::optional<std::string> notice;
    std::vector<int> shown;  // indexes into ids of the rows after the outcome
    std::vector<std::string> snacks;
  };
  const std::string some = "Chưa xoá được một số tệp — thử lại";
  // The order of the rows matters. They share the files at the double, and "kept" leaves `a` and
  // `b` held by their recipient, after which they could not be picked again, so it comes last. The
  // lambdas capture by reference and read `ids` when they run, which lets them see an id replaced
  // after an earlier row.
  const std::vector<Row> rows = {
      {"undo", [] {}, true, std::nullopt, {0, 1, 2}, {}},
      {"missed", [&] { service.control("POST", "/_control/storage", Json{{"missed", {ids[0]}}}); }, false, some,
       {0, 2}, {}},
      {"none deleted", [&] { answerNext("POST", kDelete, Json{{"deleted", 0}, {"freed", 0}}); }, false,
       "Đã xoá 0 tệp · giải phóng 0 B", {0, 1, 2}, {}},
      {"count changed", [&] { answerNext("POST", kDelete, Json{{"error", "x"}, {"count", 3}}, 409); }, false,
       std::nullopt, {0, 1, 2}, {"Danh sách vừa đổi, chọn lại"}},
      {"failure", [&] { answerNext("POST", kDelete, Json{{"error", "x"}}, 500); }, false,
       "Chưa xoá được tệp — thử lại", {0, 1, 2}, {}},
      {"kept", [&] { service.control("POST", "/_control/storage", Json{{"held", {ids[0], ids[1]}}}); }, false,
       "Đã xoá 2 tệp · giải phóng 0 B · 2 tệp người nhận còn giữ nên chưa giải phóng", {0, 1, 2}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    freed.clear();
    snacks.clear();
    service.clearRules();
    // Empties the list of missed files an earlier row left at the double; otherwise its deletes
    // would go on skipping that file.
    service.control("POST", "/_control/storage", Json{{"missed", Json::array()}});
    service.clearLog();
    auto state = open();
    row.arrange();
    pickTwoAndConfirm(*state);
    if (row.undo) {
      // Undo also withdraws the notice, so this row expects none. The time that passes afterwards
      // shows that the timer was stopped and not just hidden.
      state->undo();
      clock.advance(async::Millis(10000));
      waitReal([] { return false; }, 50);
      EXPECT_EQ(deletes(), 0u);
    } else {
      passUndoTime(*state);
      EXPECT_EQ(deletes(), 1u);
    }
    EXPECT_EQ(state->notice(), row.notice);
    std::vector<std::string> expected;
    for (int i : row.shown) expected.push_back(ids[i]);
    EXPECT_EQ(rowIds(*state), sorted(expected));
    EXPECT_EQ(snacks, row.snacks);
    // Holds for failures and undo too: whatever was booked on confirmation has to be taken back in
    // full.
    EXPECT_EQ(freedSum(), 0);
    state.reset();
    if (std::string(row.what) == "missed") {
      // What the double deleted is gone for the next rows: put it back.
      std::vector<ChatMessage> again = finish(FilesApi::sendFiles(
          *api, person, {IncomingFile::fromBytes("b.pdf", std::string(1024, 'b'), "application/pdf")}, "", std::nullopt));
      // The uploaded copy has a new id. Later rows pick and compare through ids[1], so it must
      // point to the copy.
      ids[1] = again[0].file->id;
    }
  }
  // Kept files stay listed at the double.
  StoragePage page = finish(StorageApi::files(*api, std::nullopt, std::nullopt, 0, StorageApi::Sort::size));
  size_t kept = 0;
  for (const StorageItem& item : page.items) kept += item.kept() ? 1 : 0;
  EXPECT_EQ(kept, 2u);
}

TEST_F(StorageFilesStateTest, KeptFilesCannotBePickedAndAllByFilterLeavesThemOut) {
  service.control("POST", "/_control/storage", Json{{"held", {ids[0]}}});
  // Deleting a file its recipient still holds does not remove it but turns it into a kept one,
  // which is the state this test needs in the list.
  finish(StorageApi::deleteFiles(*api, std::vector<std::string>{ids[0]}));
  auto state = open();
  for (const StorageItem& item : state->items()) {
    if (item.fileId == ids[0]) {
      ASSERT_TRUE(item.kept());
      // Must have no effect: a kept file was already deleted by its owner, so there is nothing
      // left to pick.
      state->toggle(item);
    }
  }
  EXPECT_EQ(state->totals().count, 0);
  finish(completed(state->selectAll()));
  EXPECT_TRUE(state->allByFilter());
  EXPECT_EQ(state->totals(), (StorageFilesState::Totals{2, 2048}));
  EXPECT_EQ(state->serverCount(), 3) << "the service counts kept files too";
  finish(completed(state->confirmDelete()));
  EXPECT_TRUE(state->rows().empty()) << "a delete by filter empties the list while pending";
  passUndoTime(*state);
  auto sent = service.requestsTo("POST", kDelete);
  // The log also holds the direct delete made at the start, so the test looks at the last request
  // instead of expecting exactly one.
  ASSERT_FALSE(sent.empty());
  // Sends the service's own count of 3, not the 2 shown as picked. The service compares like with
  // like, and a count that differs is answered as a changed list.
  EXPECT_EQ(sent.back().body, R"({"filter":{"older_than":0},"expect_count":3})");
  EXPECT_EQ(freedSum(), 0);
}

}  // namespace
}  // namespace plimo::testing

namespace plimo::testing {
namespace {

// A click on a file opens it, or toggles it while picking; each way opening can fail is told its own
// way: a file gone on the server reads the list again without a word, a cancelled download says
// nothing, a server's refusal shows its text and anything else the download failure.
TEST_F(StorageFilesStateTest, OpeningAFileTellsEachFailureItsOwnWay) {
  struct Case {
    const char* what;
    // Held as an exception_ptr so that one opener can throw any of the types; rethrowing keeps the
    // type, by which the failures are told apart.
    std::exception_ptr failure;  // none: the file opens
    std::optional<std::string> notice;
    bool reloads;
  };
  // The two 410 rows differ only in the `gone` field of the body: with it the list is read again
  // in silence, without it the text is shown like any other refusal. The "disk full" text never
  // reaches the user, who sees the general download message.
  const Case cases[] = {
      {"opened", nullptr, std::nullopt, false},
      {"gone", std::make_exception_ptr(ApiException(410, "Tệp không còn", std::nullopt, false, false, {}, {},
                                                    Json{{"gone", true}})),
       std::nullopt, true},
      {"410 without gone", std::make_exception_ptr(ApiException(410, "Hết hạn")), "Hết hạn", false},
      {"refused", std::make_exception_ptr(ApiException(403, "Không có quyền")), "Không có quyền", false},
      {"cancelled", std::make_exception_ptr(DownloadCancelled()), std::nullopt, false},
      {"disk", std::make_exception_ptr(std::runtime_error("disk full")), "Không tải được tệp.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> opened;
    auto state = open(nullptr, [&](const StorageItem& item) -> async::Task<void> {
      opened.push_back(item.fileId);
      if (c.failure) std::rethrow_exception(c.failure);
      co_return;
    });
    // Opening the state has already read the list, and the log runs on through the cases, so the
    // test compares with this figure instead of a fixed number.
    const size_t listed = service.requestsTo("GET", "/api/v1/storage/files").size();
    // A copy, because the "gone" case reads the list again and a reference into the old one could
    // dangle.
    const StorageItem item = state->items().at(0);
    finish(completed(state->openItem(item)));
    ASSERT_TRUE(waitReal([&] { return !state->loading(); }));
    EXPECT_EQ(opened, std::vector<std::string>{item.fileId});
    EXPECT_EQ(state->notice(), c.notice);
    EXPECT_EQ(service.requestsTo("GET", "/api/v1/storage/files").size(), listed + (c.reloads ? 1 : 0));
  }

  // While picking, a click picks instead.
  int opens = 0;
  auto state = open(nullptr, [&](const StorageItem&) -> async::Task<void> {
    ++opens;
    co_return;
  });
  state->startSelecting();
  finish(completed(state->openItem(state->items().at(0))));
  EXPECT_EQ(opens, 0);
  EXPECT_TRUE(state->selected(state->items().at(0)));

  // A state closed while its file downloads hears nothing of the end.
  async::Deferred<void> held;
  // Hides the fixture's member of the same name. It turns true once the opener is running, so the
  // state is destroyed during the download and not before it.
  bool asked = false;
  state = open(nullptr, [&](const StorageItem&) -> async::Task<void> {
    asked = true;
    co_await held.wait();
    // Thrown after the state is gone. The error path must notice that before it sets a notice, and
    // the opener itself uses none of its captures after the wait.
    throw std::runtime_error("late");
  });
  auto running = start(completed(state->openItem(state->items().at(0))));
  ASSERT_TRUE(waitReal([&] { return asked; }));
  state.reset();
  held.resolve();
  // The task has to finish all the same, or whoever awaits it would hang.
  EXPECT_TRUE(waitReal([&] { return running->done; }));
}

}  // namespace
}  // namespace plimo::testing
