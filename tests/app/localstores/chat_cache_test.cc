/*
 * Checks the chat snapshot from two sides: how ChatCacheData bounds, encodes and parses itself,
 * and how the file-backed and in-memory caches store the resulting text. The snapshot() builder
 * makes data that may be too big, encodeBounded() cuts it by chats, messages and bytes, and
 * fromJson() must accept the result for the same origin and user. The file tests compare the bytes
 * on disk with encodeBounded() of the same data, so that text is the reference for what a write
 * leaves. Cache calls return tasks, and the fixture's wait() runs them to the end before the files
 * are inspected.
 */
#include "app/localstores/chat_cache.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/kit/sha256.h"
#include "tests/app/localstores/local_test_support.h"
#include "tests/support/test_files.h"

namespace plimo {
namespace {

constexpr const char* kOrigin = "https://chat.example";

// Even ids come from the bot and odd ones do not, so a run of consecutive ids alternates between
// the two sides.
ChatMessage message(int64_t chat, int64_t id, int64_t seconds, std::string text = "tin nhắn") {
  return ChatMessage{.id = id, .botId = chat, .fromBot = id % 2 == 0, .text = std::move(text),
                     .date = Instant(std::chrono::seconds(seconds))};
}

ChatSummary row(int64_t chat, std::optional<int64_t> lastSeconds) {
  ChatSummary summary;
  summary.info.id = chat;
  summary.info.username = "bot" + std::to_string(chat);
  summary.info.storedName = "Bot " + std::to_string(chat);
  // Without a time the row has no last message at all, which is how the sorting test gets its
  // undated chat.
  if (lastSeconds) summary.lastMessage = message(chat, 1000, *lastSeconds);
  summary.read.readId = 3;
  return summary;
}

// `chats` chats, chat i last written at second i, each with `perChat` messages given newest first.
ChatCacheData snapshot(int chats, int perChat, size_t textBytes = 40) {
  ChatCacheData data;
  data.user = 7;
  data.origin = kOrigin;
  data.marks[""] = SyncMark{"ep", 99};
  data.marks["https://other.example"] = SyncMark{"e2", 5};
  for (int i = 1; i <= chats; ++i) {
    data.chats.push_back(row(i, 1'700'000'000 + i));
    std::vector<ChatMessage>& list = data.messages[i];
    // Ids run from perChat down to 1, the reverse of the ascending order expected in the encoded
    // text, so the encoder has to order by id and cannot rely on position.
    for (int id = perChat; id >= 1; --id) list.push_back(message(i, id, 1'600'000'000 + id, std::string(textBytes, 'x')));
    data.homes[i] = i % 2 ? "" : "https://other.example";
  }
  return data;
}

// A row carries its profile under "bot", "group" or "person". The key is looked for with
// contains() first because operator[] on a const Json must not be given a missing key. The set
// loses the order of the rows, so tests that care about order check positions themselves.
std::set<int64_t> chatIds(const Json& bounded) {
  std::set<int64_t> ids;
  for (const Json& r : bounded["chats"]) {
    const Json& profile = r.contains("bot") ? r["bot"] : r.contains("group") ? r["group"] : r["person"];
    ids.insert(profile["id"].get<int64_t>());
  }
  return ids;
}

using testing::fileText;

TEST(ChatCacheData, BoundedTextKeepsTheNewest200ChatsWithTheir60HighestIds) {
  const ChatCacheData data = snapshot(250, 75);
  const std::string text = data.encodeBounded();
  ASSERT_LE(text.size(), ChatCacheData::kMaxBytes);
  const Json json = Json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // The order of the keys is compared as well as their presence. It is not alphabetical, so this
  // holds only while Json keeps keys in insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "user", "origin", "marks", "chats", "messages", "homes", "hasOlder"}));
  std::set<int64_t> expected;
  // Chat i was last written at second i of the range, so keeping 200 of 250 drops chats 1 to 50
  // and leaves 51 to 250.
  for (int i = 51; i <= 250; ++i) expected.insert(i);
  EXPECT_EQ(chatIds(json), expected);
  EXPECT_EQ(json["chats"][0]["bot"]["id"], 250) << "newest first";
  for (int i = 51; i <= 250; ++i) {
    const Json& list = json["messages"][std::to_string(i)];
    ASSERT_EQ(list.size(), 60u);
    // Of ids 1 to 75 the 60 highest are 16 to 75, written oldest first. Because 15 messages were
    // cut, hasOlder turns true although the data never set it.
    EXPECT_EQ(list.front()["id"], 16);
    EXPECT_EQ(list.back()["id"], 75);
    EXPECT_EQ(json["hasOlder"][std::to_string(i)], true);
  }
  EXPECT_EQ(json["homes"]["52"], "https://other.example");
  EXPECT_FALSE(json["messages"].contains("50"));
  EXPECT_EQ(json["marks"]["https://other.example"]["pts"], 5);
  // The bounded text reads back as a snapshot.
  auto back = ChatCacheData::fromJson(json, kOrigin, 7);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->chats.size(), 200u);
}

TEST(ChatCacheData, HasOlderIsWrittenOnlyWhenKnownOrCut) {
  ChatCacheData data = snapshot(0, 0);
  data.chats = {row(1, 10), row(2, 9), row(3, 8), row(4, 7)};
  // Forty messages stay below the cap of 60, so nothing is cut and hasOlder can come only from the
  // data: absent for chat 1, an explicit false for chat 2.
  for (int id = 1; id <= 40; ++id) {
    data.messages[1].push_back(message(1, id, id));
    data.messages[2].push_back(message(2, id, id));
  }
  data.hasOlder[2] = false;
  data.hasOlder[3] = true;  // no messages entry: neither messages nor hasOlder are written
  // An empty home is still written for a kept chat, even one without messages, while chats with no
  // entry get none.
  data.homes[4] = "";
  const Json json = Json::parse(data.encodeBounded());
  EXPECT_FALSE(json["hasOlder"].contains("1"));
  EXPECT_EQ(json["hasOlder"]["2"], false);
  EXPECT_FALSE(json["hasOlder"].contains("3"));
  EXPECT_FALSE(json["messages"].contains("3"));
  EXPECT_EQ(json["homes"], Json::parse(R"({"4":""})"));
  EXPECT_EQ(json["messages"]["1"].size(), 40u);
}

TEST(ChatCacheData, RowsWithoutALastMessageSortLast) {
  ChatCacheData data = snapshot(0, 0);
  // Chats 2 and 3 are pinned to the two ends, so chat 1, which has no last message, must land
  // between second 5 and second -5.
  data.chats = {row(1, std::nullopt), row(2, 5), row(3, -5)};
  const Json json = Json::parse(data.encodeBounded());
  ASSERT_EQ(json["chats"].size(), 3u);
  EXPECT_EQ(json["chats"][0]["bot"]["id"], 2);
  EXPECT_EQ(json["chats"][2]["bot"]["id"], 3);
}

TEST(ChatCacheData, RowsAreDroppedFromTheEndUntilTheTextFits) {
  ChatCacheData data = snapshot(5, 1, 2'000'000);  // five rows of about 2 MB each
  const std::string text = data.encodeBounded();
  EXPECT_LE(text.size(), ChatCacheData::kMaxBytes);
  const Json json = Json::parse(text);
  // Five texts make a little over 10 MB and four of them fit, so one row has to go. It is chat 1,
  // the oldest, and its homes entry goes with it.
  EXPECT_EQ(chatIds(json), (std::set<int64_t>{5, 4, 3, 2}));
  EXPECT_EQ(json["homes"].size(), 4u);
  // Each chat has a single message and loses none while its row is kept, so there is nothing to
  // say about older ones.
  EXPECT_EQ(json["hasOlder"].size(), 0u);

  // The message text alone is as long as the whole limit, so with the JSON around it even the last
  // row cannot stay. What remains is a valid snapshot without chats, and both marks survive the
  // trimming.
  ChatCacheData huge = snapshot(1, 1, ChatCacheData::kMaxBytes);
  const Json alone = Json::parse(huge.encodeBounded());
  EXPECT_TRUE(alone["chats"].empty());
  EXPECT_TRUE(alone["messages"].empty());
  EXPECT_TRUE(alone["homes"].empty());
  EXPECT_EQ(alone["marks"].size(), 2u);
}

TEST(ChatCacheData, TextSizeIsCountedExactlyAtTheLimit) {
  // Grow one row's text until the whole snapshot is exactly at the limit: it must still be kept.
  ChatCacheData data = snapshot(1, 1, 0);
  // The size with an empty message text. Each 'y' needs no JSON escape and adds exactly one byte,
  // so base plus (kMaxBytes - base) letters gives kMaxBytes.
  const size_t base = data.encodeBounded().size();
  data.messages[1][0].text = std::string(ChatCacheData::kMaxBytes - base, 'y');
  const std::string exact = data.encodeBounded();
  EXPECT_EQ(exact.size(), ChatCacheData::kMaxBytes);
  EXPECT_EQ(Json::parse(exact)["chats"].size(), 1u);
  // One byte more passes the limit, and the only row is dropped rather than its text being
  // shortened.
  data.messages[1][0].text.push_back('y');
  EXPECT_EQ(Json::parse(data.encodeBounded())["chats"].size(), 0u);
}

TEST(ChatCacheData, ReaderRefusesAnyIllFormedPart) {
  const Json good = Json::parse(snapshot(2, 2).encodeBounded());
  ASSERT_TRUE(ChatCacheData::fromJson(good, kOrigin, 7));
  // The user and origin stored in the text must equal the ones asked for, so a well-formed
  // snapshot of somebody else is refused too.
  EXPECT_FALSE(ChatCacheData::fromJson(good, kOrigin, 8));
  EXPECT_FALSE(ChatCacheData::fromJson(good, "https://other.example", 7));
  // Changes one place in a copy of the good snapshot, so a refusal can be blamed on that place
  // alone. A pointer to a key that does not exist yet, such as /messages/abc or /marks/x, adds it.
  auto broken = [&](const char* pointer, Json value) {
    Json copy = good;
    copy[Json::json_pointer(pointer)] = std::move(value);
    return ChatCacheData::fromJson(copy, kOrigin, 7).has_value();
  };
  EXPECT_FALSE(broken("/v", 2));
  EXPECT_FALSE(broken("/chats", Json::object()));
  EXPECT_FALSE(broken("/chats/0", 5));
  EXPECT_FALSE(broken("/chats/0/read_id", "x"));
  EXPECT_FALSE(broken("/messages/abc", Json::array()));
  EXPECT_FALSE(broken("/messages/1", Json::object()));
  EXPECT_FALSE(broken("/messages/1/0/id", "x"));
  // The epoch is a proper string here, so it is the fractional pts that must cause the refusal.
  EXPECT_FALSE(broken("/marks/x", Json::parse(R"({"epoch":"e","pts":1.5})")));
  EXPECT_FALSE(broken("/homes/1", 3));
  EXPECT_FALSE(broken("/hasOlder/1", "yes"));
  // hasOlder may be absent and then reads as an empty map, whereas a text without marks is refused
  // as a whole.
  Json noOlder = good;
  noOlder.erase("hasOlder");
  auto read = ChatCacheData::fromJson(noOlder, kOrigin, 7);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->hasOlder.empty());
  Json noMarks = good;
  noMarks.erase("marks");
  EXPECT_FALSE(ChatCacheData::fromJson(noMarks, kOrigin, 7));
}

class FileChatCacheTest : public testing::LocalTest {
 protected:
  // Built after the LocalTest base, so inherited members such as home already exist when
  // chatCacheDir() is called.
  FileChatCache cache{chatCacheDir()};
  std::filesystem::path snapshotPath(int64_t user = 7) { return cache.snapshotFile(kOrigin, user); }
};

TEST_F(FileChatCacheTest, FilesLiveInPrivateFoldersNamedByTheOriginsDigest) {
  EXPECT_EQ(cache.root(), home.data() / "plimochat" / "cache");
  // The folder name is the first 16 hex digits of the origin's SHA-256, which keeps characters
  // like ':' and '/' out of the path.
  EXPECT_EQ(cache.originFolder(kOrigin), cache.root() / kit::sha256Hex(kOrigin).substr(0, 16));
  const ChatCacheData data = snapshot(3, 4);
  wait(cache.write(data));
  EXPECT_EQ(modeOf(cache.root()), 0700u);
  EXPECT_EQ(modeOf(cache.originFolder(kOrigin)), 0700u);
  EXPECT_EQ(modeOf(snapshotPath()), 0600u);
  EXPECT_EQ(modeOf(cache.originFolder(kOrigin) / "last-user"), 0600u);
  EXPECT_EQ(fileText(cache.originFolder(kOrigin) / "last-user"), "7");
  // The temporary sibling must be gone once the write has finished.
  EXPECT_FALSE(std::filesystem::exists(snapshotPath().string() + ".tmp"));
  EXPECT_EQ(fileText(snapshotPath()), data.encodeBounded());
  EXPECT_EQ(wait(cache.lastUserId(kOrigin)), 7);

  auto read = wait(cache.read(7, kOrigin));
  ASSERT_TRUE(read);
  // Comparing the encodings leaves message order out of it: data lists the newest first, while the
  // text lists ascending ids.
  EXPECT_EQ(read->encodeBounded(), data.encodeBounded());
}

TEST_F(FileChatCacheTest, UnchangedSnapshotIsNotWrittenAgain) {
  const ChatCacheData data = snapshot(3, 4);
  wait(cache.write(data));
  const ino_t first = inodeOf(snapshotPath());
  wait(cache.write(data));
  // The inode number tells whether the file was replaced. This relies on a write putting a new
  // file in place of the old one instead of overwriting its contents.
  EXPECT_EQ(inodeOf(snapshotPath()), first);
  ChatCacheData changed = data;
  changed.marks[""].pts = 100;
  wait(cache.write(changed));
  EXPECT_NE(inodeOf(snapshotPath()), first);
  EXPECT_EQ(fileText(snapshotPath()), changed.encodeBounded());
}

TEST_F(FileChatCacheTest, WritesLandInCallOrder) {
  std::vector<async::Task<void>> writes;
  ChatCacheData data = snapshot(20, 30);
  for (int pts = 1; pts <= 6; ++pts) {
    data.marks[""].pts = pts;
    writes.push_back(cache.write(data));
  }
  // Only the last task is awaited. If an earlier write landed after it, the file would hold a pts
  // below 6 and the comparison would fail.
  wait(std::move(writes.back()));
  EXPECT_EQ(fileText(snapshotPath()), data.encodeBounded());
}

TEST_F(FileChatCacheTest, UnusableFilesAreDeletedByRead) {
  wait(cache.write(snapshot(2, 2)));
  // Another user's snapshot under this user's name.
  std::filesystem::copy_file(snapshotPath(7), snapshotPath(8));
  // The copy is named for user 8 but says user 7 inside, so the name alone does not make it
  // acceptable. As in the cases below, the read answers nullopt and also removes the file.
  EXPECT_EQ(wait(cache.read(8, kOrigin)), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(snapshotPath(8)));
  // Not JSON.
  std::ofstream(snapshotPath(9)) << "{not json";
  EXPECT_EQ(wait(cache.read(9, kOrigin)), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(snapshotPath(9)));
  // One byte over the limit.
  std::ofstream(snapshotPath(10)) << std::string(ChatCacheData::kMaxBytes + 1, ' ');
  EXPECT_EQ(wait(cache.read(10, kOrigin)), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(snapshotPath(10)));
  // The right one is still there.
  EXPECT_TRUE(wait(cache.read(7, kOrigin)));
}

TEST_F(FileChatCacheTest, FailedReadMakesTheNextWriteRewriteTheFile) {
  const ChatCacheData data = snapshot(2, 2);
  wait(cache.write(data));
  std::ofstream(snapshotPath()) << "garbage";
  EXPECT_EQ(wait(cache.read(7, kOrigin)), std::nullopt);
  // The data equals what was last written, which would normally be skipped. The failed read has to
  // clear that memory, or the snapshot it deleted would never come back.
  wait(cache.write(data));
  EXPECT_EQ(fileText(snapshotPath()), data.encodeBounded());
}

TEST_F(FileChatCacheTest, LastUserFileMustHoldAPositiveInteger) {
  // Nothing has been written yet, so the origin's folder does not exist and has to be made by
  // hand.
  std::filesystem::create_directories(cache.originFolder(kOrigin));
  const auto file = cache.originFolder(kOrigin) / "last-user";
  // Besides the sign and the digits, the length counts: 31 zeros and a 5 make 32 characters and
  // read as 5, while 33 characters are refused although the number would be the same.
  struct Case {
    std::string content;
    std::optional<int64_t> user;
  } cases[] = {{"12", 12}, {"0", std::nullopt}, {"-3", std::nullopt}, {"abc", std::nullopt},
               {std::string(31, '0') + "5", 5}, {std::string(32, '0') + "5", std::nullopt}, {"", std::nullopt}};
  for (const Case& c : cases) {
    std::ofstream(file, std::ios::trunc) << c.content;
    EXPECT_EQ(wait(cache.lastUserId(kOrigin)), c.user) << c.content;
  }
  EXPECT_EQ(wait(cache.lastUserId("https://never.example")), std::nullopt);
}

TEST_F(FileChatCacheTest, WipeEmptiesTheCacheAndForgetsWhatWasWritten) {
  const ChatCacheData data = snapshot(2, 2);
  wait(cache.write(data));
  // A file the cache did not create. The wipe takes everything below the root, not just snapshots,
  // and leaves an empty root with mode 0700.
  std::ofstream(cache.root() / "store.db") << "device store file";
  wait(cache.wipe());
  EXPECT_TRUE(std::filesystem::is_empty(cache.root()));
  EXPECT_EQ(modeOf(cache.root()), 0700u);
  EXPECT_EQ(wait(cache.lastUserId(kOrigin)), std::nullopt);
  wait(cache.write(data));  // written again: the wipe forgot the digest
  EXPECT_EQ(fileText(snapshotPath()), data.encodeBounded());
  EXPECT_EQ(wait(cache.lastUserId(kOrigin)), 7);
}

TEST_F(FileChatCacheTest, WipeThatCannotMakeTheFolderFails) {
  std::ofstream(home.root() / "blocker") << "x";
  // "blocker" is a regular file, so no folder can be created beneath it. The wipe has to report
  // that by throwing.
  FileChatCache blocked(home.root() / "blocker" / "cache");
  EXPECT_THROW(wait(blocked.wipe()), std::runtime_error);
  // A write there fails quietly.
  wait(blocked.write(snapshot(1, 1)));
}

// The CPU time this thread has used so far, in microseconds: unlike the time on the wall, a busy
// machine does not stretch it.
gint64 threadCpuMicros() {
  timespec used{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  // Whole seconds and nanoseconds are joined into microseconds: 1 s and 2,500,000 ns give
  // 1,002,500.
  return gint64(used.tv_sec) * 1'000'000 + used.tv_nsec / 1000;
}

// The loop keeps turning while a big snapshot is written: its own thread does only a sliver of the
// work that encoding the snapshot takes, which therefore happens elsewhere (and the snapshot is freed
// there too).
TEST_F(FileChatCacheTest, WritingABigSnapshotNeverStallsTheLoop) {
  const ChatCacheData data = snapshot(250, 75, 400);
  gint64 encodeCost = 0;
  {
    // The copy is made before the clock is read, so only encoding and freeing are measured.
    ChatCacheData copy = data;
    const gint64 before = threadCpuMicros();
    const std::string encoded = copy.encodeBounded();
    // Frees the snapshot inside the measured span, because the write has to free its snapshot as
    // well.
    copy = {};
    encodeCost = threadCpuMicros() - before;
  }
  ChatCacheData changed = data;
  const gint64 before = threadCpuMicros();
  wait(cache.write(std::move(changed)));
  // The condition never holds, so the loop turns until the limit of 50 is reached and late
  // clean-up on this thread still counts.
  loop.spinUntil([] { return false; }, 50);  // what the write leaves behind is freed meanwhile
  const gint64 loopCost = threadCpuMicros() - before;
  // The loop must stay below a quarter of the encoding cost: if encoding takes 8000 µs, it may use
  // less than 2000 µs.
  EXPECT_LT(loopCost * 4, encodeCost) << "the loop spent " << loopCost << " µs of the " << encodeCost
                                      << " µs that encoding takes";

  const std::string written = fileText(snapshotPath());
  EXPECT_LE(written.size(), ChatCacheData::kMaxBytes);
  const Json json = Json::parse(written);
  EXPECT_EQ(json["chats"].size(), 200u);
  EXPECT_EQ(json["messages"]["250"].size(), 60u);
  EXPECT_EQ(json["messages"]["250"][0]["id"], 16);
}

TEST_F(FileChatCacheTest, MemoryCacheKeepsBoundedTextsPerOriginAndUser) {
  MemoryChatCache memory;
  const ChatCacheData data = snapshot(3, 70);
  wait(memory.write(data));
  auto read = wait(memory.read(7, kOrigin));
  ASSERT_TRUE(read);
  // 70 messages went in and 60 come out, so the in-memory cache applies the same bounds as the
  // file cache and does not hand back the original data.
  EXPECT_EQ(read->messages[1].size(), 60u);
  EXPECT_EQ(wait(memory.read(8, kOrigin)), std::nullopt);
  EXPECT_EQ(wait(memory.lastUserId(kOrigin)), 7);
  wait(memory.wipe());
  EXPECT_EQ(wait(memory.read(7, kOrigin)), std::nullopt);
  EXPECT_EQ(wait(memory.lastUserId(kOrigin)), std::nullopt);
}

}  // namespace
}  // namespace plimo
