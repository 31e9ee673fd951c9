/*
 * Drives the device store through its asynchronous interface on real files, with loop.await
 * turning a GLib main loop until a task is finished. Batches are sent without waiting and a later
 * read runs behind them, so the tests use a read to know that earlier writes are done. The state
 * goes from off through opening to open, and failures end it as off or unavailable; unless it is
 * open, batches are dropped and reads answer none. The closing tests cover the worker's inbox, the
 * store that keeps nothing, and the functions for limits and problem texts.
 */
#include "app/store/isolate_device_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "app/async/virtual_clock.h"
#include "app/kit/sha256.h"
#include "app/kit/text.h"
#include "app/store/sqlite_db.h"
#include "app/store/store_session.h"
#include "tests/app/store/main_loop.h"
#include "tests/app/store/store_test_support.h"
#include "tests/support/temp_home.h"

namespace plimo {
namespace {

using plimo::testing::batchOf;
using plimo::testing::kChat;
using plimo::testing::kOrigin;
using plimo::testing::kUser;
using plimo::testing::message;
namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  // lstat looks at the entry itself and not at the target of a link. A missing file gives 0, which
  // matches none of the expected modes.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Builds a batch of one live page. A pad above 0 makes each body larger and so the batch slower to
// write; the id at the end keeps the texts distinct.
StoreBatch chatWith(int64_t chat, int64_t from, int64_t to, size_t pad = 0) {
  PageOp page;
  page.chat = chat;
  page.live = true;
  page.sortDate = chat;
  for (int64_t id = from; id <= to; ++id) {
    Json m = message(id, chat);
    if (pad > 0) m["text"] = std::string(pad, 'z') + std::to_string(id);
    page.messages.push_back(std::move(m));
  }
  return batchOf({page});
}

class IsolateDeviceStoreTest : public ::testing::Test {
 protected:
  fs::path cacheDir() const { return home.data() / "plimochat" / "cache"; }
  // The folder name is the first 16 hex digits of the SHA-256 of the server's origin.
  fs::path originDir() const { return cacheDir() / kit::sha256Hex(kOrigin).substr(0, 16); }
  // The store is opened under the name 7.json, but its database lies beside that name as 7.db.
  fs::path dbPath() const { return originDir() / "7.db"; }
  std::optional<StoreBoot> open() { return loop.await(store->open("7.json", kOrigin, kUser)); }

  // Destruction runs upwards from the last member: the store goes first, while its clock, the loop
  // and the folder still exist.
  plimo::testing::TempHome home;
  plimo::testing::MainLoop loop;
  async::VirtualClock clock{0, plimo::testing::kWallMs};
  std::unique_ptr<IsolateDeviceStore> store = std::make_unique<IsolateDeviceStore>(cacheDir(), clock);
};

TEST_F(IsolateDeviceStoreTest, OpensAPrivateStoreInTheServersFolder) {
  std::vector<StoreState> states;
  store->state().signalChanged().connect([&] { states.push_back(store->state().value()); });
  // Under this mask new files would normally come out as 0644 and folders as 0755, so the private
  // modes checked below must be the store's own doing. The old mask is put back before the first
  // assertion can leave the test.
  const mode_t before = ::umask(022);
  auto boot = open();
  store->send(chatWith(kChat, 1, 5));
  // Waiting for this read makes sure that the batch is written, and the -wal and -shm files with
  // it.
  auto window = loop.await(store->openNewest(kChat, ""));
  ::umask(before);
  ASSERT_TRUE(boot);
  EXPECT_TRUE(boot->chats.empty());
  EXPECT_EQ(states, (std::vector<StoreState>{StoreState::opening, StoreState::open}));
  EXPECT_EQ(store->path(), dbPath().string());
  EXPECT_EQ(modeOf(cacheDir()), 0700u);
  EXPECT_EQ(modeOf(originDir()), 0700u);
  // The companion files hold message data too, so they need the same protection as the database.
  for (const char* ending : {"", "-wal", "-shm"}) EXPECT_EQ(modeOf(dbPath().string() + ending), 0600u) << ending;
  ASSERT_TRUE(window);
  EXPECT_EQ(window->messages.size(), 5u);
  EXPECT_TRUE(window->reachesOldest && window->reachesHead);
  EXPECT_FALSE(store->reason());
}

TEST_F(IsolateDeviceStoreTest, ReadsAndBatchesRunWhileTheMainLoopKeepsTurning) {
  open();
  // A heavy batch and a read behind it: the loop must keep serving its other sources meanwhile.
  StoreBatch heavy;
  // 20 chats of 500 messages make 10,000 rows in one batch, enough to keep the worker busy while
  // the timer below fires.
  for (int64_t chat = 1; chat <= 20; ++chat) {
    StoreBatch one = chatWith(chat, 1, 500, 200);
    heavy.ops.push_back(std::move(one.ops.front()));
  }
  int ticks = 0;
  GSource* tick = g_timeout_source_new(1);
  g_source_set_callback(tick, [](gpointer data) -> gboolean {
        ++*static_cast<int*>(data);
        return G_SOURCE_CONTINUE;
      }, &ticks,
                        nullptr);
  g_source_attach(tick, loop.context());
  store->send(std::move(heavy));
  async::Task<std::optional<StoreWindow>> read = store->readBefore(20, "", 100);
  EXPECT_FALSE(read.done());  // nothing waits on the calling thread
  auto window = loop.await(std::move(read));
  // The callback writes to ticks, a local variable, so the source is detached before that goes out
  // of scope. The unref gives back the reference from creating it.
  g_source_destroy(tick);
  g_source_unref(tick);
  ASSERT_TRUE(window);
  // 99 messages lie below the anchor 100, and one window holds the latest 50 of them.
  EXPECT_EQ(window->messages.size(), 50u);
  EXPECT_GT(ticks, 0);  // the loop served its timer while the worker wrote
}

TEST_F(IsolateDeviceStoreTest, NothingIsSentOrReadUnlessTheStoreIsOpen) {
  EXPECT_FALSE(loop.await(store->openNewest(kChat, "")));  // off
  EXPECT_EQ(loop.await(store->stats()).bytes, 0);
  auto opening = store->open("7.json", kOrigin, kUser);
  EXPECT_EQ(store->state().value(), StoreState::opening);
  // The state is already opening, but that is not enough. The batch is not kept for later either:
  // the chat is still missing once the store is open.
  store->send(chatWith(kChat, 1, 3));  // dropped
  EXPECT_FALSE(loop.await(store->openNewest(kChat, "")));
  ASSERT_TRUE(loop.await(std::move(opening)));
  EXPECT_FALSE(loop.await(store->openNewest(kChat, "")));
  EXPECT_TRUE(loop.await(store->stats()).chats.empty());
}

TEST_F(IsolateDeviceStoreTest, ClosingFailsAPendingReadWithStoreClosed) {
  open();
  // 3000 messages keep the worker occupied, so the read behind them is still waiting when the drop
  // begins.
  store->send(chatWith(kChat, 1, 3000, 100));
  async::Task<std::optional<StoreWindow>> read = store->openNewest(kChat, "");
  async::Task<void> drop = store->drop();
  // The waiting read has to end with an error; if it were merely forgotten, this await would never
  // return.
  EXPECT_THROW(loop.await(std::move(read)), StoreClosed);
  loop.await(std::move(drop));
  EXPECT_EQ(store->state().value(), StoreState::off);
  EXPECT_FALSE(fs::exists(dbPath()));
}

TEST_F(IsolateDeviceStoreTest, AnOpenOvertakenByAnotherAnswersNone) {
  // Both opens start before the loop turns. The later one wins, and the overtaken one answers none
  // without leaving a reason, since it is no failure.
  auto first = store->open("7.json", kOrigin, kUser);
  auto second = store->open("7.json", kOrigin, kUser);
  EXPECT_FALSE(loop.await(std::move(first)));
  EXPECT_TRUE(loop.await(std::move(second)));
  EXPECT_EQ(store->state().value(), StoreState::open);
  EXPECT_FALSE(store->reason());
}

TEST_F(IsolateDeviceStoreTest, AFailedOpenLeavesTheStoreUnavailableWithAReason) {
  fs::create_directories(dbPath());  // a folder where the file belongs
  EXPECT_FALSE(open());
  EXPECT_EQ(store->state().value(), StoreState::unavailable);
  ASSERT_TRUE(store->reason());
  // The reason starts with the kind of error, followed by the SQLite code in brackets.
  EXPECT_TRUE(store->reason()->starts_with("SqliteException(")) << *store->reason();
  // With the obstacle gone the same store object can open again, and success clears the old
  // reason.
  fs::remove_all(dbPath());
  EXPECT_TRUE(open());
  EXPECT_FALSE(store->reason());
}

TEST_F(IsolateDeviceStoreTest, AWorkerThatEndsMakesTheStoreUnavailable) {
  open();
  store->send(chatWith(kChat, 1, 10));
  ASSERT_TRUE(loop.await(store->openNewest(kChat, "")));
  // Another connection writes a broken schema: the worker meets damage and rebuilds, and the rebuild
  // fails because the server's folder has been replaced by a file.
  {
    store::SqliteDb other = store::SqliteDb::open(dbPath().string(), SQLITE_OPEN_READWRITE);
    other.exec("PRAGMA writable_schema = ON");
    const int64_t version = other.queryInt("PRAGMA schema_version").value();
    other.exec("UPDATE sqlite_master SET sql = 'CREATE TABLE msg (' WHERE name = 'msg'");
    // A changed schema version makes other connections read the schema again. Without it the
    // worker would go on with the schema it has in memory and not notice the damage.
    other.exec("PRAGMA schema_version = " + std::to_string(version + 1));
  }
  // The open database files move along with the folder, and a plain file takes its name, so no new
  // database can be created at the old path.
  fs::rename(originDir(), home.root() / "moved");
  std::ofstream(originDir()) << "not a folder";
  EXPECT_THROW(loop.await(store->openNewest(kChat, "")), StoreClosed);
  EXPECT_TRUE(loop.runUntil([&] { return store->state().value() == StoreState::unavailable; }));
  store->send(chatWith(kChat, 1, 2));  // dropped
  EXPECT_FALSE(loop.await(store->openNewest(kChat, "")));
}

TEST_F(IsolateDeviceStoreTest, WritesThatKeepFailingForLackOfSpaceStopTheStoreAsDiskFull) {
  open();
  store->send(chatWith(kChat, 1, 10));
  ASSERT_TRUE(loop.await(store->openNewest(kChat, "")));
  // Files of this process may not grow beyond their size now: the log cannot take the next batches.
  const int64_t walSize = static_cast<int64_t>(fs::file_size(dbPath().string() + "-wal"));
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
  // the write fails with an error that SQLite can report.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = old;
  // Only the soft limit goes down. The hard limit stays as it was, so the old value can be set
  // again without special rights.
  tight.rlim_cur = static_cast<rlim_t>(walSize);
  setrlimit(RLIMIT_FSIZE, &tight);
  // Three failing batches in a row are enough to stop the store. Each has 51 messages of 2000
  // characters, well over 100 KB that the log would have to grow by.
  for (int i = 0; i < 3; ++i) store->send(chatWith(kChat, 100 + i * 100, 150 + i * 100, 2000));
  const bool stopped = loop.runUntil([&] { return store->diskFull().value(); });
  // The limit and the handler apply to the whole process, so they are restored before an assertion
  // can end the test.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(store->state().value(), StoreState::off);
  EXPECT_FALSE(store->cleaning().value());
  // A new open clears the flag.
  EXPECT_TRUE(open());
  EXPECT_FALSE(store->diskFull().value());
}

TEST_F(IsolateDeviceStoreTest, WritesThatKeepFailingForAnotherReasonStopTheStoreWithoutClaimingAFullDisk) {
  struct Case {
    const char* name;
    std::function<void(store::SqliteDb&)> spoil;  // run on a second connection to the store's file
  };
  const std::vector<Case> cases = {
      // Another program keeps the file's write lock: every write gives up after the busy timeout.
      {"another connection holds the write lock", [](store::SqliteDb& other) { other.exec("BEGIN IMMEDIATE"); }},
      // A file whose schema lost a table: no write of a page can succeed.
      {"a table of the schema is gone", [](store::SqliteDb& other) { other.exec("DROP TABLE seg"); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, since the first ones leave their files damaged or unusable
    // for the next.
    IsolateDeviceStore device(home.root() / ("cache" + std::to_string(++n)), clock);
    ASSERT_TRUE(loop.await(device.open("7.json", kOrigin, kUser)));
    device.send(chatWith(kChat, 1, 10));
    ASSERT_TRUE(loop.await(device.openNewest(kChat, "")));
    std::vector<bool> claims;
    // Records each change, so a flag raised for a moment and lowered again is caught as well.
    device.diskFull().signalChanged().connect([&] { claims.push_back(device.diskFull().value()); });
    // Its user is told that nothing is kept any more, so that another copy can take over.
    int stops = 0;
    device.stopped().connect([&] { ++stops; });

    // Declared after the device and so destroyed before it, which releases the write lock before
    // the device shuts down.
    store::SqliteDb other = store::SqliteDb::open(device.path().value(), SQLITE_OPEN_READWRITE);
    // Lets the spoiling statement wait for a lock the worker may hold at that moment.
    other.exec("PRAGMA busy_timeout = 5000");
    c.spoil(other);
    for (int i = 0; i < 3; ++i) device.send(chatWith(kChat, 100 + i * 100, 110 + i * 100));
    ASSERT_TRUE(loop.runUntil([&] { return device.state().value() == StoreState::off; }));
    EXPECT_FALSE(device.diskFull().value());
    EXPECT_EQ(std::count(claims.begin(), claims.end(), true), 0);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(device.cleaning().value());
    // Stopped: nothing more is read or written until the next open.
    EXPECT_FALSE(loop.await(device.openNewest(kChat, "")));
  }
}

TEST_F(IsolateDeviceStoreTest, ClearReopenAndStats) {
  open();
  store->send(chatWith(kChat, 1, 20));
  store->send(chatWith(kChat + 1, 1, 10));
  StoreStats stats = loop.await(store->stats());
  ASSERT_EQ(stats.chats.size(), 2u);
  EXPECT_EQ(stats.chats[0].chat, kChat);
  EXPECT_EQ(stats.chats[0].count, 20);
  EXPECT_GT(stats.bytes, 0);

  // The store stays open after clearing: stats still answer, and the database file still has its
  // private mode.
  loop.await(store->clearAll());
  EXPECT_TRUE(loop.await(store->stats()).chats.empty());
  EXPECT_EQ(modeOf(dbPath()), 0600u);
  auto boot = loop.await(store->reopen());
  ASSERT_TRUE(boot);
  EXPECT_TRUE(boot->chats.empty());  // reopen starts from nothing
}

TEST_F(IsolateDeviceStoreTest, ALimitTrimsTheStoreAndReportsProgress) {
  open();
  StoreBatch rows;
  // These 200 chats are rows without messages, so the messages that can be given up are those of
  // kChat.
  for (int64_t chat = 1000; chat < 1200; ++chat) rows.ops.push_back(ChatRowOp{1, chat, "", std::nullopt, 100000 + chat});
  store->send(std::move(rows));
  store->send(chatWith(kChat, 1, 2000, 300));
  std::vector<StoreCleaning> progress;
  store->cleaning().signalChanged().connect([&] { progress.push_back(store->cleaning().value()); });
  // The answer comes after both batches, so it is the full size. A third of it forces a trim.
  const int64_t bytes = loop.await(store->stats()).bytes;
  loop.await(store->setLimit(bytes / 3));
  EXPECT_EQ(store->limit(), bytes / 3);
  // An empty value means that cleaning has ended. Requiring an earlier report keeps the wait from
  // ending before it has begun.
  ASSERT_TRUE(loop.runUntil([&] { return !progress.empty() && !progress.back(); }));
  ASSERT_GE(progress.size(), 2u);
  EXPECT_TRUE(progress.front());
  EXPECT_EQ(store->evictedChats().value(), (std::vector<int64_t>{kChat}));
}

TEST_F(IsolateDeviceStoreTest, WipeRemovesTheChatCacheFolderAndLeavesItPrivate) {
  open();
  // A file that is not the database must go too, as the wipe covers the whole cache folder.
  std::ofstream(originDir() / "7.json") << "{}";
  loop.await(store->wipe());
  EXPECT_EQ(store->state().value(), StoreState::off);
  EXPECT_TRUE(fs::is_directory(cacheDir()));
  EXPECT_TRUE(fs::is_empty(cacheDir()));
  EXPECT_EQ(modeOf(cacheDir()), 0700u);
}

TEST_F(IsolateDeviceStoreTest, TheOlderJsonCacheIsImportedOnFirstOpen) {
  fs::create_directories(originDir());
  Json cache = Json::object();
  cache["v"] = 1;
  cache["user"] = kUser;
  cache["origin"] = kOrigin;
  cache["marks"] = Json{{"", Json{{"epoch", "e1"}, {"pts", 12}}}};
  cache["chats"] = Json::array({plimo::testing::chatRow(kChat, 1700000100)});
  cache["messages"] = Json{{std::to_string(kChat), Json::array({message(3), message(4)})}};
  cache["homes"] = Json::object();
  // The older cache says whether older messages exist, and false turns into a window that reaches
  // the oldest message. Its epoch and pts become the two parts of the mark.
  cache["hasOlder"] = Json{{std::to_string(kChat), false}};
  std::ofstream(originDir() / "7.json") << kit::dumpJson(cache);
  auto boot = open();
  ASSERT_TRUE(boot);
  ASSERT_EQ(boot->chats.size(), 1u);
  EXPECT_EQ(boot->newest.at(kChat).size(), 2u);
  EXPECT_TRUE(boot->reachesOldest.at(kChat));
  EXPECT_EQ(boot->marks.at(""), (StoreMark{"e1", 12}));
  // The older file is removed after the import.
  EXPECT_FALSE(fs::exists(originDir() / "7.json"));
}

TEST_F(IsolateDeviceStoreTest, DestroyingTheStoreWhileAReadWaitsIsSafe) {
  open();
  store->send(chatWith(kChat, 1, 2000, 100));
  async::Task<std::optional<StoreWindow>> read = store->openNewest(kChat, "");
  // The loop has not turned since the read was asked, so the task outlives its store and must
  // still finish, with StoreClosed.
  store.reset();
  EXPECT_THROW(loop.await(std::move(read)), StoreClosed);
}

TEST_F(IsolateDeviceStoreTest, TheWorkerTakesItsWallTimeFromTheStoresClock) {
  clock.setWallMs(1000000);
  ASSERT_TRUE(open());
  // Moved on after the open: the creation time keeps the first value, and the use time of the
  // later batch has to show the second.
  clock.setWallMs(2000000);
  StoreBatch batch = chatWith(kChat, 1, 2);
  std::get<PageOp>(batch.ops.front()).usedNow = true;
  store->send(std::move(batch));
  ASSERT_TRUE(loop.await(store->openNewest(kChat, "")));
  // Ends the store before a second connection reads its file, so that the batch is written by
  // then.
  store.reset();
  store::SqliteDb db = store::SqliteDb::open(dbPath().string(), SQLITE_OPEN_READONLY);
  EXPECT_EQ(db.queryText("SELECT value FROM meta WHERE key = 'created'"), "1000000");
  EXPECT_EQ(db.queryInt("SELECT used_at FROM chats WHERE chat = ?", kChat), 2000000);
}

TEST_F(IsolateDeviceStoreTest, BatchesStillQueuedWhenTheStoreIsDestroyedAreWritten) {
  open();
  // The first batch keeps the worker busy while the others wait in its inbox.
  store->send(chatWith(kChat, 1, 2000, 100));
  for (int64_t chat = 1; chat <= 5; ++chat) store->send(chatWith(chat, 1, 10));
  store.reset();

  store = std::make_unique<IsolateDeviceStore>(cacheDir(), clock);
  ASSERT_TRUE(open());
  auto heavy = loop.await(store->openNewest(kChat, ""));
  ASSERT_TRUE(heavy);
  // The chat has 2000 messages and a newest window holds at most 60, so a full window is the
  // expected answer.
  EXPECT_EQ(heavy->messages.size(), 60u);
  for (int64_t chat = 1; chat <= 5; ++chat) {
    auto window = loop.await(store->openNewest(chat, ""));
    ASSERT_TRUE(window) << chat;
    EXPECT_EQ(window->messages.size(), 10u) << chat;
  }
}

TEST(WorkerInbox, AfterTheEndIsAskedOnlyTheQueuedBatchesComeOutInOrder) {
  store::WorkerInbox inbox;
  inbox.push({"batch", 0, batchOf({}, 1)});
  // Reads and evictions are pointless once the end is asked, but the batches around them hold data
  // that would be lost.
  inbox.push({"read", 3, store::StoreRead{}});
  inbox.push({"evict", 0, store::EvictTicket{1}});
  inbox.push({"batch", 0, batchOf({}, 2)});
  EXPECT_FALSE(inbox.stopRequested());
  inbox.requestStop();
  EXPECT_TRUE(inbox.stopRequested());
  std::vector<int64_t> generations;
  // An empty result from pop ends the loop: the stop was asked and no batch is left.
  while (std::optional<store::StoreMessage> message = inbox.pop()) {
    ASSERT_EQ(message->name, "batch");
    generations.push_back(std::get<StoreBatch>(message->payload).generation);
  }
  EXPECT_EQ(generations, (std::vector<int64_t>{1, 2}));
}

TEST(NoDeviceStore, StoresNothingAndStaysOff) {
  plimo::testing::MainLoop loop;
  NoDeviceStore store;
  // An open that answers none is normal here. The calls after it still have to finish, so that
  // callers need no special case.
  EXPECT_FALSE(loop.await(store.open("7.json", kOrigin, kUser)));
  EXPECT_EQ(store.state().value(), StoreState::off);
  store.send(batchOf({}));
  const StoreStats stats = loop.await(store.stats());
  EXPECT_EQ(stats.bytes, 0);
  EXPECT_TRUE(stats.chats.empty());
  EXPECT_FALSE(loop.await(store.openNewest(kChat, "")));
  loop.await(store.setLimit(5));
  loop.await(store.wipe());
  EXPECT_FALSE(store.diskFull().value());
}

TEST(StoreLimitFrom, AcceptsOnlyTheOfferedLimits) {
  struct Case {
    std::optional<std::string> text;
    std::optional<int64_t> limit;
  };
  // "0" stands for no limit, and the four offered sizes pass through. The rest falls back to
  // 209715200, including 300000000, which is a number but not an offered one, and the last text,
  // which does not fit into 64 bits.
  const std::vector<Case> cases = {
      {"0", std::nullopt},           {"104857600", 104857600},   {"209715200", 209715200},
      {"524288000", 524288000},      {"1073741824", 1073741824}, {"abc", 209715200},
      {"", 209715200},               {"-5", 209715200},          {"300000000", 209715200},
      {std::nullopt, 209715200},     {"99999999999999999999999", 209715200},
  };
  for (const Case& c : cases) EXPECT_EQ(storeLimitFrom(c.text), c.limit) << c.text.value_or("<none>");
}

TEST(StoreProblemText, OneLineOfAtMost160Characters) {
  auto text = [](const std::string& what) { return storeProblemText(std::make_exception_ptr(std::runtime_error(what))); };
  const std::string prefix = "Error: ";
  // The text has 200 characters with the prefix. The prefix takes 7 and 152 letters follow, which
  // makes 159, and the ellipsis is the 160th.
  EXPECT_EQ(text(std::string(200 - prefix.size(), 'a')), prefix + std::string(152, 'a') + "…");
  // Counted in code points: the ellipsis is three bytes in UTF-8, so a byte count would give 162.
  EXPECT_EQ(kit::codePointCount(text(std::string(200, 'a'))), 160u);
  // Exactly 160 characters fit, so nothing is cut and no ellipsis is added.
  EXPECT_EQ(text(std::string(160 - prefix.size(), 'b')), prefix + std::string(153, 'b'));
  EXPECT_EQ(text("first\nsecond"), "Error: first");
  EXPECT_EQ(storeProblemText(std::make_exception_ptr(StoreClosed())), "StoreClosed: store isolate exited");
  EXPECT_EQ(storeProblemText(std::make_exception_ptr(store::SqliteError(1034, "disk I/O error"))),
            "SqliteException(1034): disk I/O error");
  EXPECT_EQ(storeProblemText(std::make_exception_ptr(StoreStateError("store schema"))), "StateError: store schema");
  // The text is built from the error code alone, so neither the message nor the path given to the
  // exception shows up in it.
  EXPECT_EQ(storeProblemText(std::make_exception_ptr(
                std::filesystem::filesystem_error("Could not protect store", "/x", std::error_code(13, std::system_category())))),
            "FileSystemError: Permission denied (errno 13)");
}

}  // namespace
}  // namespace plimo
