/*
 * Drives a store host directly, one message at a time, and checks what it sends back and what it
 * leaves in SQLite and on disk. Messages the host sends outward gather in `sent`, and messages it
 * posts to itself wait in `self` until a test hands them back, so a test decides what happens
 * between two steps of a trim. A test starts a host, opens it, and then sends batches and
 * commands. Failures are provoked from outside the host: triggers that refuse a row, a page cap
 * that acts as a full disk, planted links and overwritten bytes.
 */
#include "app/store/store_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "app/store/store_database.h"
#include "tests/app/store/store_test_support.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_files.h"

namespace plimo::store {
namespace {

using plimo::testing::batchOf;
using plimo::testing::kChat;
using plimo::testing::message;
using plimo::testing::storedBody;
using plimo::testing::storedIds;

// Uses lstat, so a link reports its own bits and not those of its target. A result of 0 stands for
// a missing entry, which is how the link test checks that a name is free.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

using testing::fileText;

// A file that a planted link points at: readable by others, with content of its own.
std::string makeTarget(const std::string& path, const std::string& content) {
  // The temporary stream closes at the end of this statement, so the content is on file before the
  // mode changes. The chmod sets 0644 whatever the umask is, and a host that followed a link to
  // this file and protected it would show up as a changed mode.
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), 0644);
  return path;
}

// Plants a link at a companion of one database the moment SQLite commits its first transaction
// there: the files exist and SQLite holds them open, and the host has not protected them yet.
struct CompanionLinkPlanter {
  // These are static because SQLite calls the hooks as plain functions, and the one run at opening
  // gets no pointer to the planter. Two planters at once would therefore share one target.
  static inline std::string dbName;  // the database file's name; empty: plant nothing
  static inline std::string ending;
  static inline std::string target;

  // Runs inside SQLite's commit. A result other than 0 would turn that commit into a rollback, so
  // each path answers 0, even when planting fails.
  static int onCommit(void* conn) {
    const char* file = sqlite3_db_filename(static_cast<sqlite3*>(conn), "main");
    // The hook sits on every connection opened while the planter lives, so the file name picks the
    // right one. The slash makes the whole name count: "link1.db" does not match a file called
    // "mylink1.db".
    if (dbName.empty() || file == nullptr || !std::string(file).ends_with("/" + dbName)) return 0;
    const std::string at = std::string(file) + ending;
    // Unlinking takes away the name, while SQLite keeps working on the file it already has open.
    // The name is then free for the link.
    if (::unlink(at.c_str()) != 0) return 0;  // not made yet: a later commit
    if (::symlink(target.c_str(), at.c_str()) != 0) ADD_FAILURE() << "could not plant " << at;
    // Disarms the planter after one link. The test also reads the empty name as the sign that this
    // point was reached.
    dbName.clear();
    return 0;  // the commit goes ahead
  }
  // SQLite runs this for each new connection. The connection is passed on as the hook's own
  // argument, because onCommit needs it to ask for the file name.
  static int onOpen(sqlite3* conn, char**, const sqlite3_api_routines*) {
    sqlite3_commit_hook(conn, &onCommit, conn);
    return SQLITE_OK;
  }
  // The cast is needed because SQLite declares the parameter as a function without arguments, yet
  // calls it with the three that onOpen takes.
  CompanionLinkPlanter() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&onOpen)); }
  // The registration holds for the whole process, so without this later tests would have their
  // connections hooked too. Cancelling works by matching the same function pointer.
  ~CompanionLinkPlanter() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&onOpen));
    dbName.clear();
  }
};

// An older chat cache file of the test's user and server with one chat and two messages.
std::string legacyCacheText() {
  // User and origin are the constants that start() gives the host, so a store that stays empty
  // cannot be explained by a cache of some other account.
  Json cache = Json::object();
  cache["v"] = 1;
  cache["user"] = plimo::testing::kUser;
  cache["origin"] = plimo::testing::kOrigin;
  cache["marks"] = Json{{"", Json{{"epoch", "e1"}, {"pts", 12}}}};
  cache["chats"] = Json::array({plimo::testing::chatRow(kChat, 1700000100)});
  cache["messages"] = Json{{std::to_string(kChat), Json::array({message(3), message(4)})}};
  cache["homes"] = Json::object();
  return kit::dumpJson(cache);
}

// Holds one host at a time together with both of its outgoing queues. The queues outlive a host:
// starting another one keeps old messages in them, so a test that compares events across two hosts
// clears `sent` in between.
class StoreHostTest : public ::testing::Test {
 protected:
  // Builds the host without opening it; the "open" command does that. The new host is constructed
  // before the assignment destroys the old one, so a test that starts again on the same file calls
  // host.reset() first.
  void start(std::optional<int64_t> limit = std::nullopt, std::string path = {}) {
    StoreInit init;
    init.path = path.empty() ? dbPath() : path;
    init.userId = plimo::testing::kUser;
    init.origin = plimo::testing::kOrigin;
    init.limit = limit;
    init.legacyJsonPath = legacyJson;
    init.wallMs = plimo::testing::kWallMs;
    host = std::make_unique<StoreHost>(
        init, [this](StoreMessage m) { sent.push_back(std::move(m)); },
        [this](StoreMessage m) { self.push_back(std::move(m)); }, [this] { return stopAsked; });
  }
  std::string dbPath() const { return (home.root() / "7.db").string(); }

  // Sends one command and answers its reply payload.
  StorePayload call(const std::string& name, StorePayload payload = {}) {
    // Ids count up from 1, which keeps them apart from the 0 that batches carry. handle() does its
    // work before it returns, so the reply is already in `sent` and there is nothing to wait for.
    const int64_t id = ++lastId;
    EXPECT_TRUE(host->handle({name, id, std::move(payload)}));
    for (auto it = sent.begin(); it != sent.end(); ++it) {
      if (it->name == "reply" && it->id == id) {
        // The reply is taken out of `sent`, so events() afterwards shows just what the host sent
        // unasked. The payload is moved out before erase() destroys the message.
        StorePayload out = std::move(it->payload);
        sent.erase(it);
        return out;
      }
    }
    ADD_FAILURE() << "no reply to " << name;
    return {};
  }
  // A failed assertion here leaves this helper but not the test that called it, which goes on with
  // an unopened store.
  void open() { ASSERT_TRUE(std::holds_alternative<StoreBoot>(call("open"))); }
  // No reply is looked for, as batches get none. Their outcome shows in the tables, in holding()
  // and failures(), and in events.
  void send(StoreBatch batch) { host->handle({"batch", 0, std::move(batch)}); }
  // Handles the messages the host sent to itself, and those they cause.
  int pump() {
    // Each message leaves the queue before it is handled, because handling one step of a trim can
    // append the next step to the same queue. The loop ends once a step queues nothing more.
    int handled = 0;
    while (!self.empty()) {
      StoreMessage m = std::move(self.front());
      self.pop_front();
      host->handle(std::move(m));
      ++handled;
    }
    return handled;
  }
  std::vector<std::string> events() {
    std::vector<std::string> names;
    for (const StoreMessage& m : sent) names.push_back(m.name);
    return names;
  }
  // Any answer other than a window becomes nullopt: no connection, a stopped store or a damaged
  // file. Tests that use the result without checking it count on a serving store.
  std::optional<StoreWindow> readNewest(int64_t chat = kChat) {
    StorePayload answer = call("read", StoreRead{ReadKind::newest, chat, "", 0, 60});
    if (auto* w = std::get_if<StoreWindow>(&answer)) return *w;
    return std::nullopt;
  }
  // A chat whose history the store holds from 0 to the head.
  StoreBatch chatWith(int64_t chat, int64_t from, int64_t to, int64_t sortDate = 1, size_t pad = 0) {
    // Both ends are included, so 1 to 3 makes three messages and 3 to 3 makes one. A pad above 0
    // replaces the text with that many bytes, which is how tests give a chat a known weight.
    PageOp page;
    page.chat = chat;
    page.live = true;
    page.sortDate = sortDate;
    for (int64_t id = from; id <= to; ++id) {
      Json m = message(id, chat);
      if (pad > 0) m["text"] = std::string(pad, 'p');
      page.messages.push_back(m);
    }
    return batchOf({page});
  }
  // 200 newer chats that protect themselves and an old chat of 600 messages that may all go, in a
  // file with room for the eviction's own writes but not for tooBigForTheDisk(). No events yet.
  SqliteDb& nearlyFull() {
    // The newer chats get sort dates from 101000 to 101199, while the old chat gets 1 and so comes
    // last by date. Its 600 texts of 1000 bytes make up most of the file.
    StoreBatch rows;
    for (int64_t chat = 1000; chat < 1200; ++chat) rows.ops.push_back(ChatRowOp{1, chat, "", std::nullopt, 100000 + chat});
    send(rows);
    send(chatWith(kChat, 1, 600, 1, 1000));
    SqliteDb& db = host->connection();
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    // The checkpoint has moved the log into the main file, so this counts all pages in use. Ten
    // more pages of 4096 bytes would be about 40 KB, less than the 100000 bytes of the text in
    // tooBigForTheDisk(). SQLite keeps the cap per connection and not in the file.
    const int64_t pages = db.queryInt("PRAGMA page_count").value();
    db.exec("PRAGMA max_page_count = " + std::to_string(pages + 10));
    sent.clear();
    return db;
  }
  // The row comes before the message because a put into a chat without a row is skipped. Sort date
  // 999999 is later than that of every chat in nearlyFull(), so the new chat is not the oldest one
  // when room is made.
  static StoreBatch tooBigForTheDisk() {
    Json big = message(1, kChat + 1);
    big["text"] = std::string(100000, 'q');
    return batchOf({ChatRowOp{5, kChat + 1, "", std::nullopt, 999999}, PutOp{6, kChat + 1, "", big}});
  }
  void refuseId(int64_t id) {
    // A temporary trigger belongs to this connection and leaves the file's schema alone. It
    // matches the message id in any chat and fails the insert with an error that has nothing to do
    // with space. Tests drop it by its name, such as refuse2 for id 2.
    host->connection().exec("CREATE TEMP TRIGGER IF NOT EXISTS refuse" + std::to_string(id) +
                            " BEFORE INSERT ON msg WHEN NEW.id = " + std::to_string(id) +
                            " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }

  // Declared before the host, so it is destroyed after it and the database is closed while its
  // directory still exists.
  plimo::testing::TempHome home;
  std::optional<std::string> legacyJson;
  std::unique_ptr<StoreHost> host;
  std::vector<StoreMessage> sent;
  std::deque<StoreMessage> self;
  int64_t lastId = 0;
  // The host asks for this through a callback, so a test can change its mind after start().
  bool stopAsked = false;
};

TEST_F(StoreHostTest, OpeningMakesAPrivateFileAndAnswersTheBoot) {
  // With this umask a file created with SQLite's usual mode would be 0644, so 0600 has to come
  // from the host. The umask belongs to the process and is put back before the checks.
  const mode_t before = ::umask(022);
  start();
  open();
  send(chatWith(kChat, 1, 3));
  ::umask(before);
  for (const char* ending : {"", "-wal", "-shm"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((dbPath() + ending).c_str(), &st), 0) << ending;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << ending;
  }
  EXPECT_EQ(readNewest()->messages.size(), 3u);
}

// Two moments are tried for each companion file: while SQLite holds it open, and before it exists.
// In both the target has to keep its mode and content, and the open has to fail.
TEST_F(StoreHostTest, ALinkPlantedAtACompanionFileIsNotFollowedWhenProtectingTheFiles) {
  struct Case {
    const char* ending;
    // Planted after SQLite made the file and before the host protects it; else planted beside a
    // closed store before it opens again.
    bool whileOpen;
  };
  const std::vector<Case> cases = {{"-wal", true}, {"-shm", true}, {"-wal", false}, {"-shm", false}};
  CompanionLinkPlanter planter;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ending) + (c.whileOpen ? " while open" : " before open"));
    const std::string name = "link" + std::to_string(++n) + ".db";
    const std::string path = (home.root() / name).string();
    const std::string target = makeTarget((home.root() / ("target" + std::to_string(n))).string(), "not a store file");
    if (c.whileOpen) {
      CompanionLinkPlanter::dbName = name;
      CompanionLinkPlanter::ending = c.ending;
      CompanionLinkPlanter::target = target;
    } else {
      start(std::nullopt, path);
      open();
      // Closing the last connection makes SQLite remove the log and the shared memory file, which
      // frees the name for the link.
      host.reset();
      ASSERT_EQ(modeOf(path + c.ending), 0u) << "left behind by a closed store";
      ASSERT_EQ(::symlink(target.c_str(), (path + c.ending).c_str()), 0);
    }
    start(std::nullopt, path);
    StorePayload answer = call("open");
    host.reset();
    EXPECT_TRUE(CompanionLinkPlanter::dbName.empty()) << "the link was not planted";
    // What the link points at is left as it was, and the open is refused (by SQLite itself when
    // the link is there first).
    EXPECT_EQ(modeOf(target), 0644u);
    EXPECT_EQ(fileText(target), "not a store file");
    const auto* problem = std::get_if<OpenProblem>(&answer);
    if (problem == nullptr) {
      ADD_FAILURE() << "the open succeeded";
    } else if (c.whileOpen) {
      // The prefix shows that the host's own file check refused the link. When the link was there
      // first the wording is left open.
      EXPECT_TRUE(problem->text.starts_with("FileSystemError: ")) << problem->text;
    }
  }
}

TEST_F(StoreHostTest, AnOlderCacheThatIsALinkOrAFifoIsNotReadAndTheStoreOpensEmpty) {
  struct Case {
    const char* name;
    std::function<void(const std::string& at, const std::string& target)> plant;
  };
  const std::vector<Case> cases = {
      {"a link to a valid cache file",
       [](const std::string& at, const std::string& target) { ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0); }},
      {"a FIFO", [](const std::string& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    const std::string at = (home.root() / ("7-" + std::to_string(n) + ".json")).string();
    const std::string target = makeTarget((home.root() / ("elsewhere" + std::to_string(n) + ".json")).string(),
                                          legacyCacheText());
    c.plant(at, target);
    legacyJson = at;
    start(std::nullopt, (home.root() / ("import" + std::to_string(n) + ".db")).string());
    // The open runs aside: reading a FIFO would wait for a writer for ever.
    std::future<StorePayload> opened = std::async(std::launch::async, [&] { return call("open"); });
    // The wait is a bound for failure, not a delay: a sound open ends it at once.
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the open waits on the cache file";
      // A writer that comes and goes lets a blocked reader see the end of the file.
      const int fd = ::open(at.c_str(), O_WRONLY | O_NONBLOCK);
      // A nonblocking open for writing succeeds on a FIFO just when a reader is there and fails
      // otherwise, so this clean-up cannot hang itself.
      if (fd >= 0) ::close(fd);
    }
    // Joins the open before the test touches the host again, as `host` and `sent` are shared with
    // that thread without a lock.
    StorePayload answer = opened.get();
    ASSERT_TRUE(std::holds_alternative<StoreBoot>(answer));
    EXPECT_TRUE(std::get<StoreBoot>(answer).chats.empty());
    EXPECT_EQ(host->connection().queryInt("SELECT count(*) FROM chats"), 0);
    EXPECT_EQ(host->connection().queryInt("SELECT count(*) FROM msg"), 0);
    // The planted entry is removed, not what it points at; the store then serves as usual.
    struct stat st {};
    EXPECT_NE(::lstat(at.c_str(), &st), 0);
    EXPECT_EQ(fileText(target), legacyCacheText());
    EXPECT_EQ(modeOf(target), 0644u);
    send(chatWith(kChat, 1, 2));
    EXPECT_EQ(readNewest()->messages.size(), 2u);
  }
}

TEST_F(StoreHostTest, AnOpenThatFailsAnswersAProblemText) {
  // A directory in the database's place exists but cannot be opened as a file, so SQLite itself
  // reports the failure.
  std::filesystem::create_directory(dbPath());
  start();
  StorePayload answer = call("open");
  ASSERT_TRUE(std::holds_alternative<OpenProblem>(answer));
  EXPECT_TRUE(std::get<OpenProblem>(answer).text.starts_with("SqliteException(")) << std::get<OpenProblem>(answer).text;
  EXPECT_EQ(readNewest(), std::nullopt);
  send(chatWith(kChat, 1, 3));  // dropped without a connection
  EXPECT_FALSE(host->holding());
}

// The failed batch leaves nothing behind, not even its chat row. Message 3 needs that row, so
// finding 2 and 3 stored proves that the held batch ran before the new one. Message 1 was skipped
// in a batch that succeeded, so it is not tried again.
TEST_F(StoreHostTest, AFailedBatchIsHeldAndGoesFirstInTheNextOne) {
  start();
  open();
  refuseId(2);
  send(batchOf({PutOp{1, kChat, "", message(1)}}));  // no chat row yet: skipped
  send(batchOf({ChatRowOp{2, kChat, "", std::nullopt, 1}, PutOp{3, kChat, "", message(2)}}));
  EXPECT_TRUE(host->holding());
  EXPECT_EQ(host->failures(), 1);
  EXPECT_EQ(host->connection().queryInt("SELECT count(*) FROM chats"), 0);

  host->connection().exec("DROP TRIGGER refuse2");
  send(batchOf({PutOp{4, kChat, "", message(3)}}));
  EXPECT_FALSE(host->holding());
  EXPECT_EQ(host->failures(), 0);
  EXPECT_EQ(storedIds(host->connection(), kChat), (std::vector<int64_t>{2, 3}));
}

TEST_F(StoreHostTest, ThreeFailingBatchesInARowStopTheStoreWithoutClaimingAFullDisk) {
  start();
  open();
  send(chatWith(kChat, 1, 1));
  refuseId(99);
  // Each new batch joins the held one and the whole fails again, so the count goes 1, 2, 3 and the
  // third failure stops the store. The first two send no event.
  for (int i = 0; i < 3; ++i) send(batchOf({PutOp{10 + i, kChat, "", message(99)}}));
  EXPECT_TRUE(host->stopped());
  ASSERT_EQ(events(), (std::vector<std::string>{"stopped"}));
  const auto& stopped = std::get<StoreStopped>(sent.back().payload);
  EXPECT_FALSE(stopped.diskFull);
  EXPECT_FALSE(stopped.problem.empty());
  // Afterwards batches are dropped and reads answer none; commands still run.
  host->connection().exec("DROP TRIGGER refuse99");
  // No trigger refuses message 5, so its absence comes from the stop alone.
  send(batchOf({PutOp{20, kChat, "", message(5)}}));
  EXPECT_EQ(storedIds(host->connection(), kChat), (std::vector<int64_t>{1}));
  EXPECT_EQ(readNewest(), std::nullopt);
  EXPECT_TRUE(std::holds_alternative<StoreStats>(call("stats")));
}

// One failure is enough here, where smaller batches get three tries: a batch this large is not
// kept in memory.
TEST_F(StoreHostTest, AHeldBatchAboveTheSizeBoundStopsAtOnce) {
  start();
  open();
  send(chatWith(kChat, 1, 1));
  refuseId(99);
  Json big = message(99);
  big["text"] = std::string(StoreHost::kHeldBytesBound + 10, 'b');
  send(batchOf({PutOp{10, kChat, "", big}}));
  EXPECT_TRUE(host->stopped());
  EXPECT_EQ(host->failures(), 1);
}

TEST_F(StoreHostTest, AFailedBatchOfExactlyTheSizeBoundIsStillHeld) {
  struct Case {
    int64_t size;
    bool stops;
  };
  const std::vector<Case> cases = {{StoreHost::kHeldBytesBound, false}, {StoreHost::kHeldBytesBound + 1, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    start(std::nullopt, (home.root() / ("bound" + std::to_string(++n) + ".db")).string());
    open();
    send(chatWith(kChat, 1, 1));
    refuseId(99);
    Json big = message(99);
    big["text"] = "";
    // The message is first measured with an empty text, and the text then fills the rest. If the
    // bare JSON took 120 bytes, the text would get the size minus 120, as each 'b' adds one byte.
    // The check below confirms that the host's estimate agrees to the byte.
    big["text"] = std::string(static_cast<size_t>(c.size) - kit::dumpJson(big).size(), 'b');
    const StoreBatch batch = batchOf({PutOp{10, kChat, "", big}});
    ASSERT_EQ(StoreHost::estimateBytes(batch), c.size);
    send(batch);
    EXPECT_EQ(host->stopped(), c.stops);
    EXPECT_EQ(host->holding(), !c.stops);
  }
}

TEST_F(StoreHostTest, ADiskFullBatchMakesRoomByEvictingAndTriesAgain) {
  start();
  open();
  SqliteDb& db = nearlyFull();
  // The first try hits the page cap. Evicting messages of the old chat frees pages inside the
  // file, and the second try fits into them, so the batch counts as a success and nothing is held.
  send(tooBigForTheDisk());
  EXPECT_FALSE(host->holding());
  EXPECT_EQ(host->failures(), 0);
  EXPECT_EQ(storedIds(db, kChat + 1), (std::vector<int64_t>{1}));
  EXPECT_LT(storedIds(db, kChat).size(), 600u);
  ASSERT_FALSE(sent.empty());
  for (const StoreMessage& m : sent) EXPECT_EQ(m.name, "evicted");  // and no "cleaning"
  EXPECT_EQ(std::get<ChatIds>(sent.back().payload), (ChatIds{kChat}));
}

TEST_F(StoreHostTest, MakingRoomEvictsOnceDownToEightNinthsOfTheUsedSize) {
  start(std::nullopt, kMemoryPath);
  open();
  StoreBatch rows;
  for (int64_t chat = 1000; chat < 1200; ++chat) rows.ops.push_back(ChatRowOp{1, chat, "", std::nullopt, 100000 + chat});
  send(rows);
  for (int64_t chat = 1; chat <= 300; ++chat) send(chatWith(chat, 1, 10, 1, 1000));
  SqliteDb& db = host->connection();
  db.exec("PRAGMA max_page_count = " + std::to_string(db.queryInt("PRAGMA page_count").value() + 10));
  // A second evictor on the same connection, used just to measure. The size is taken before the
  // large batch so that the result can be compared with it.
  StoreEvictor measure(db, kMemoryPath);
  const int64_t before = measure.usedBytes();
  const int64_t chatBytes = db.queryInt("SELECT bytes FROM chats WHERE chat = 1").value();
  sent.clear();

  // Too big even after room was made: the second try fails as well and the batch is held.
  Json huge = message(1, 9999);
  // Half the used size cannot fit: the eviction frees about a fifth, and the cap allows ten pages
  // more. The failed retry rolls back, so the size measured afterwards shows the eviction alone.
  huge["text"] = std::string(static_cast<size_t>(before / 2), 'h');
  send(batchOf({ChatRowOp{5, 9999, "", std::nullopt, 999999}, PutOp{6, 9999, "", huge}}));
  ASSERT_TRUE(host->holding());
  ASSERT_FALSE(host->stopped());
  // One run towards eight ninths, which trims to nine tenths of that: 0.8 of the size before.
  const int64_t after = measure.usedBytes();
  // With 900 used, eight ninths is 800 and nine tenths of that is 720, which is 0.8 of 900. A
  // second run would go on from 720 to 576. The lower bound leaves three chats of slack, about one
  // hundredth of the 300 here, so it would catch that.
  EXPECT_LE(after, before * 8 / 10);
  EXPECT_GT(after, before * 8 / 10 - 3 * chatBytes);
  EXPECT_FALSE(sent.empty());
}

// The plain wipe is the control: it shows that the search does find the text when traces remain,
// so finding none after the secure wipe means something.
TEST_F(StoreHostTest, ASecureWipeLeavesNoTraceOfTheChatInTheFiles) {
  struct Case {
    bool secure;
    bool traceLeft;
  };
  const std::vector<Case> cases = {{true, false}, {false, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secure ? "secure" : "plain");
    const std::string path = (home.root() / ("wipe" + std::to_string(++n) + ".db")).string();
    start(std::nullopt, path);
    open();
    PageOp page;
    page.chat = kChat;
    page.live = true;
    for (int64_t id = 1; id <= 50; ++id) page.messages.push_back(message(id, kChat, "zebrasecret" + std::to_string(id)));
    send(batchOf({page}));
    send(chatWith(kChat + 1, 1, 5));
    send(batchOf({WipeChatOp{1, kChat, c.secure}}));
    EXPECT_TRUE(storedIds(host->connection(), kChat).empty());
    std::string files;
    // Read while the store is still open, because closing it would fold the log into the main file
    // and remove it. Deleted text can linger in either one.
    for (const char* ending : {"", "-wal"}) files += fileText(path + ending);
    EXPECT_EQ(files.find("zebrasecret") != std::string::npos, c.traceLeft);
    host.reset();
  }
}

TEST_F(StoreHostTest, AWorkerAskedToEndNeitherEvictsNorStartsATrim) {
  start();
  open();
  SqliteDb& db = nearlyFull();
  // Set after nearlyFull(), so the store is filled as usual and just the work that follows sees
  // the request to end.
  stopAsked = true;

  // Making room would take many steps; the end is not kept waiting for them.
  send(tooBigForTheDisk());
  EXPECT_EQ(storedIds(db, kChat).size(), 600u);
  EXPECT_TRUE(sent.empty());

  // A batch that commits over the limit leaves the trim to the next start.
  db.exec("PRAGMA max_page_count = 1073741823");
  // A limit of one byte is exceeded by any store, so without the request to end this would start a
  // trim.
  call("limit", StoreLimit{1});
  EXPECT_FALSE(host->trimming());
  send(chatWith(kChat + 2, 1, 3));
  EXPECT_EQ(storedIds(db, kChat + 2).size(), 3u);
  EXPECT_FALSE(host->trimming());
  EXPECT_TRUE(self.empty());
}

TEST_F(StoreHostTest, ADiskThatStaysFullStopsTheStoreAsDiskFull) {
  start();
  open();
  send(batchOf({ChatRowOp{1, kChat, "", std::nullopt, 1}}));
  SqliteDb& db = host->connection();
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  // The cap equals the present size, and the one chat has no messages to evict. Making room
  // therefore gains nothing, and each of the three batches fails for lack of space.
  db.exec("PRAGMA max_page_count = " + std::to_string(db.queryInt("PRAGMA page_count").value()));
  Json big = message(1);
  big["text"] = std::string(40000, 'q');
  for (int i = 0; i < 3; ++i) send(batchOf({PutOp{10 + i, kChat, "", big}}));
  EXPECT_TRUE(host->stopped());
  ASSERT_EQ(events(), (std::vector<std::string>{"stopped"}));
  EXPECT_TRUE(std::get<StoreStopped>(sent.back().payload).diskFull);
}

// A batch older than the stored generation is skipped but still counts as done, which resets the
// failure count and lets go of the held batch. The wipe at the end is of generation 4 against 5,
// so message 1 has to survive it.
TEST_F(StoreHostTest, ABatchOfAnOlderGenerationCountsAsSuccess) {
  start();
  open();
  send(batchOf({ChatRowOp{1, kChat, "", std::nullopt, 1}}, 5));
  refuseId(9);
  send(batchOf({ChatRowOp{2, kChat, "", std::nullopt, 1}, PutOp{3, kChat, "", message(9)}}, 5));
  EXPECT_EQ(host->failures(), 1);
  send(batchOf({PutOp{4, kChat, "", message(9)}}, 4));  // older: a no-operation; the held one of gen 5 is dropped
  EXPECT_EQ(host->failures(), 0);
  EXPECT_FALSE(host->holding());
  // Nothing of an old batch runs after it, not even the secure wipe of its chats.
  host->connection().exec("DROP TRIGGER refuse9");
  send(batchOf({PutOp{5, kChat, "", message(1)}}, 5));
  send(batchOf({WipeChatOp{6, kChat, true}}, 4));
  EXPECT_EQ(storedIds(host->connection(), kChat), (std::vector<int64_t>{1}));
}

TEST_F(StoreHostTest, TrimmingRunsInStepsBetweenOtherMessages) {
  start();
  open();
  StoreBatch rows;
  for (int64_t chat = 1000; chat < 1200; ++chat) rows.ops.push_back(ChatRowOp{1, chat, "", std::nullopt, 100000 + chat});
  send(rows);
  send(chatWith(kChat, 1, 1500, 1, 200));
  EXPECT_TRUE(self.empty());  // no limit, no trim
  const int64_t used = StoreEvictor(host->connection(), dbPath()).usedBytes();
  // A quarter of the used size takes more than one step to reach. The command itself just queues
  // the first step in `self`.
  call("limit", StoreLimit{used / 4});
  ASSERT_TRUE(host->trimming());
  ASSERT_EQ(self.size(), 1u);

  // A read between two steps is served.
  host->handle(std::move(self.front()));
  // The step was handled in place and removed afterwards. That works because appending to a deque
  // keeps references to its elements valid, and the next step, queued behind it, is now at the
  // front.
  self.pop_front();
  EXPECT_TRUE(readNewest(kChat).has_value());
  pump();
  EXPECT_FALSE(host->trimming());
  std::vector<std::string> names = events();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.front(), "cleaning");
  EXPECT_EQ(names.back(), "cleaning");
  // A "cleaning" message without a payload marks the end of the trim, while the earlier ones carry
  // progress.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(sent.back().payload));
  const auto& first = std::get<Cleaning>(sent.front().payload);
  EXPECT_EQ(first.done, 500);
  EXPECT_GE(first.total, first.done);
  EXPECT_NE(std::find(names.begin(), names.end(), "evicted"), names.end());
}

TEST_F(StoreHostTest, AStaleTicketDoesNothingAndNoLimitEndsATrim) {
  start();
  open();
  StoreBatch rows;
  for (int64_t chat = 1000; chat < 1200; ++chat) rows.ops.push_back(ChatRowOp{1, chat, "", std::nullopt, 100000 + chat});
  send(rows);
  send(chatWith(kChat, 1, 1500, 1, 200));
  call("limit", StoreLimit{1});
  ASSERT_EQ(self.size(), 1u);
  const int64_t ticket = std::get<EvictTicket>(self.front().payload).ticket;
  // Each queued step carries the ticket of its trim, and a different number is ignored. This is
  // what lets a trim be called off without searching the queue for its step.
  host->handle({"evict", 0, EvictTicket{ticket - 1}});
  EXPECT_TRUE(sent.empty());
  call("limit", StoreLimit{std::nullopt});
  EXPECT_FALSE(host->trimming());
  ASSERT_EQ(events(), (std::vector<std::string>{"cleaning"}));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(sent.back().payload));
  pump();  // the old ticket's message is harmless
  EXPECT_EQ(events().size(), 1u);
  // All 1500 messages are still there, so neither the wrong ticket nor the step left over from the
  // ended trim evicted anything.
  EXPECT_EQ(storedIds(host->connection(), kChat).size(), 1500u);
}

TEST_F(StoreHostTest, ADamagedFileMetByAReadIsRebuilt) {
  start();
  open();
  for (int64_t chat = 1; chat <= 30; ++chat) send(chatWith(chat, 1, 100, chat, 500));
  SqliteDb& db = host->connection();
  // Puts all content into the main file. Otherwise reads could still find good pages in the log
  // and miss the damage.
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  {
    // Garbage over every page but the first, behind the connection's back.
    std::fstream file(dbPath(), std::ios::in | std::ios::out | std::ios::binary);
    // The first page stays whole because it holds the database header. Bytes from the second page
    // to the end are overwritten, and the stream closes at the end of this block, which flushes
    // them before the read.
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    const int64_t pageSize = db.queryInt("PRAGMA page_size").value();
    file.seekp(pageSize);
    for (std::streamoff i = pageSize; i < size; ++i) file.put(static_cast<char>(i * 7));
  }
  // Drops the pages that SQLite has cached, so the next read has to fetch the damaged ones from
  // the file.
  db.exec("PRAGMA shrink_memory");
  EXPECT_EQ(readNewest(5), std::nullopt);
  EXPECT_EQ(events(), (std::vector<std::string>{"rebuilt"}));
  // An empty store on the same path, serving again.
  EXPECT_EQ(host->connection().queryInt("SELECT count(*) FROM chats"), 0);
  send(chatWith(kChat, 1, 2));
  EXPECT_EQ(readNewest()->messages.size(), 2u);
}

TEST_F(StoreHostTest, DamageThatSqliteDoesNotReportIsFoundAfterTheBootAndTheFileRebuilt) {
  start();
  open();
  send(chatWith(1, 1, 5));
  send(chatWith(2, 1, 5));
  host->connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
  // The file is changed while no connection has it open, so the next open meets the damage fresh.
  host.reset();
  plimo::testing::misdirectUniqueIndex(dbPath(), 1, 3, 2, 3);

  start();
  StorePayload boot = call("open");
  ASSERT_TRUE(std::holds_alternative<StoreBoot>(boot));
  // The boot still lists both chats of the damaged file, although the store behind it has been
  // rebuilt by the time the call returns.
  EXPECT_EQ(std::get<StoreBoot>(boot).chats.size(), 2u);  // the boot itself meets no fault
  EXPECT_EQ(events(), (std::vector<std::string>{"rebuilt"}));
  EXPECT_EQ(integrityProblem(host->connection()), std::nullopt);

  // An edit of chat 1's message 3 would have been written over chat 2's message 3.
  send(chatWith(1, 3, 3));
  send(batchOf({PutOp{1, 1, "", message(3, 1, "edited", 5)}}));
  EXPECT_EQ(storedBody(host->connection(), 1, 3)["text"], "edited");
  // The rebuild started from an empty store and chat 2 was not sent again, so its message 3 is
  // absent and not overwritten.
  EXPECT_EQ(storedBody(host->connection(), 2, 3), Json());
}

TEST_F(StoreHostTest, EveryRebuildOfAnOpenIsToldBeforeItsAnswer) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> spoil;
  };
  const std::vector<Case> cases = {
      {"a file that is not a database",
       [](const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(8192, 'x'); }},
      {"a file of another account",
       [](const std::string& path) {
         // The file stays a sound database, but its recorded user no longer matches the one the
         // host is started with.
         SqliteDb db = SqliteDb::open(path, SQLITE_OPEN_READWRITE);
         db.run("UPDATE meta SET value = '8' WHERE key = 'user'");
       }},
      {"a chat row the boot cannot read",
       [](const std::string& path) {
         SqliteDb db = SqliteDb::open(path, SQLITE_OPEN_READWRITE);
         // A lone brace is not valid JSON, so the fault comes to light when the boot parses the
         // row and not when SQLite reads it.
         db.run("UPDATE chats SET summary = '{'");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    open();
    send(chatWith(kChat, 1, 3));
    host.reset();
    c.spoil(dbPath());
    sent.clear();

    start();
    // Sent by hand instead of through call(), which would take the reply out of `sent` and lose
    // its place after "rebuilt".
    ASSERT_TRUE(host->handle({"open", 1, {}}));
    ASSERT_EQ(events(), (std::vector<std::string>{"rebuilt", "reply"}));
    ASSERT_TRUE(std::holds_alternative<StoreBoot>(sent[1].payload));
    EXPECT_TRUE(std::get<StoreBoot>(sent[1].payload).chats.empty());
    host.reset();
    sent.clear();
  }
}

TEST_F(StoreHostTest, ClearKeepsTheChatsAndProtectsTheNewFile) {
  start();
  open();
  send(chatWith(kChat, 1, 10));
  call("clear");
  EXPECT_EQ(host->connection().queryInt("SELECT count(*) FROM chats"), 1);
  EXPECT_EQ(host->connection().queryInt("SELECT count(*) FROM msg"), 0);
  struct stat st {};
  ASSERT_EQ(::lstat(dbPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The chat row outlived the clearing, and the emptied store takes messages for it again.
  send(chatWith(kChat, 1, 2));
  EXPECT_EQ(readNewest()->messages.size(), 2u);
}

TEST_F(StoreHostTest, CloseRepliesAndEndsTheWorker) {
  start();
  open();
  // A false result tells the caller to stop its loop. call() expects true, so the command is sent
  // directly here.
  EXPECT_FALSE(host->handle({"close", 9, {}}));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().name, "reply");
  EXPECT_EQ(sent.back().id, 9);
  EXPECT_FALSE(host->connection().isOpen());
}

TEST_F(StoreHostTest, AnInMemoryStoreWorksWithoutFiles) {
  start(std::nullopt, kMemoryPath);
  open();
  send(chatWith(kChat, 1, 4));
  EXPECT_EQ(readNewest()->messages.size(), 4u);
  auto stats = std::get<StoreStats>(call("stats"));
  EXPECT_GT(stats.bytes, 0);
  ASSERT_EQ(stats.chats.size(), 1u);
  EXPECT_EQ(stats.chats[0].count, 4);
}

}  // namespace
}  // namespace plimo::store
