/*
 * Keeps one snapshot of chats and messages per server origin and user, on disk or in memory.
 * Saving goes through encodeBounded(), which trims the data and writes the JSON text piece by
 * piece; loading goes through fromJson(), which accepts a snapshot whole or not at all. The file
 * cache encodes on a separate thread and passes its reads, writes and wipes through one work
 * queue, with the blocking file work done off the loop. Its shared state remembers what was last
 * written, so that unchanged files are not written again.
 */
#include "app/localstores/chat_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/async/deferred.h"
#include "app/async/off_loop.h"
#include "app/async/work_queue.h"
#include "app/kit/atomic_file.h"
#include "app/kit/log.h"
#include "app/kit/sha256.h"
#include "app/kit/text.h"
#include "app/kit/xdg.h"

namespace plimo {

namespace {

// A 64-bit decimal needs at most 20 characters with its sign, so this leaves room for surrounding
// white space that is trimmed before parsing.
constexpr size_t kMaxLastUserBytes = 32;

// The whole text must be one number: "12x", "+5", " 5" and values beyond 64 bits give nullopt,
// while a leading "-" is accepted.
std::optional<int64_t> parseDecimalKey(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A chat without a last message counts as time 0, which puts it behind every chat with a later
// date when encodeBounded() sorts.
int64_t rowTime(const ChatSummary& row) { return row.lastMessage ? epochMs(row.lastMessage->date) : 0; }

Json marksJson(const std::map<std::string, SyncMark>& marks) {
  Json out = Json::object();
  for (const auto& [origin, mark] : marks) out[origin] = Json{{"epoch", mark.epoch}, {"pts", mark.pts}};
  return out;
}

std::string quotedKey(int64_t chatId) { return "\"" + std::to_string(chatId) + "\":"; }

}  // namespace

// ---- ChatCacheData --------------------------------------------------------------------------------

Json ChatCacheData::toJson() const {
  // Writes everything without limits; encodeBounded() produces the same members but trims them. A
  // member added here must be added there too, and to fromJson(), or it is lost in the cache.
  Json out = Json::object();
  out["v"] = kVersion;
  out["user"] = user;
  out["origin"] = origin;
  Json rows = Json::array();
  for (const ChatSummary& row : chats) rows.push_back(row.toJson());
  out["chats"] = std::move(rows);
  Json byChat = Json::object();
  for (const auto& [chatId, list] : messages) {
    Json items = Json::array();
    for (const ChatMessage& message : list) items.push_back(message.toJson());
    byChat[std::to_string(chatId)] = std::move(items);
  }
  out["messages"] = std::move(byChat);
  out["marks"] = marksJson(marks);
  Json homesJson = Json::object();
  for (const auto& [chatId, home] : homes) homesJson[std::to_string(chatId)] = home;
  out["homes"] = std::move(homesJson);
  Json older = Json::object();
  for (const auto& [chatId, flag] : hasOlder) older[std::to_string(chatId)] = flag;
  out["hasOlder"] = std::move(older);
  return out;
}

// Checks version, user and origin before anything else, so a snapshot of another account or format
// is refused before its rows are read. One bad part refuses the whole snapshot; only "hasOlder"
// may be absent or null, which leaves that map empty.
std::optional<ChatCacheData> ChatCacheData::fromJson(const Json& json, const std::string& expectedOrigin,
                                                     int64_t expectedUser) {
  if (!json.is_object()) return std::nullopt;
  const Json* v = kit::member(json, "v");
  const Json* u = kit::member(json, "user");
  const Json* o = kit::member(json, "origin");
  if (!v || kit::asInt(*v) != kVersion || !u || kit::asInt(*u) != expectedUser || !o ||
      kit::asString(*o) != expectedOrigin) {
    return std::nullopt;
  }
  const Json* chats = kit::member(json, "chats");
  const Json* messages = kit::member(json, "messages");
  const Json* marks = kit::member(json, "marks");
  const Json* homes = kit::member(json, "homes");
  const Json* older = kit::member(json, "hasOlder");
  if (!chats || !chats->is_array() || !messages || !messages->is_object() || !marks || !marks->is_object() ||
      !homes || !homes->is_object() || (older && !older->is_null() && !older->is_object())) {
    return std::nullopt;
  }
  ChatCacheData out;
  out.user = expectedUser;
  out.origin = expectedOrigin;
  try {
    for (const Json& row : *chats) {
      if (!row.is_object()) return std::nullopt;
      out.chats.push_back(ChatSummary::fromJson(row));
    }
    for (const auto& [key, list] : messages->items()) {
      std::optional<int64_t> chatId = parseDecimalKey(key);
      if (!chatId || !list.is_array()) return std::nullopt;
      // The entry is created even for an empty list, so a chat saved with no messages stays
      // distinct from a chat without an entry.
      std::vector<ChatMessage>& into = out.messages[*chatId];
      for (const Json& message : list) {
        if (!message.is_object()) return std::nullopt;
        into.push_back(ChatMessage::fromJson(message));
      }
    }
    for (const auto& [origin, mark] : marks->items()) {
      const Json* epoch = kit::member(mark, "epoch");
      const Json* pts = kit::member(mark, "pts");
      if (!mark.is_object() || !epoch || !epoch->is_string() || !pts || !kit::isInt(*pts)) return std::nullopt;
      out.marks[origin] = SyncMark{epoch->get<std::string>(), *kit::asInt(*pts)};
    }
    for (const auto& [key, home] : homes->items()) {
      std::optional<int64_t> chatId = parseDecimalKey(key);
      if (!chatId || !home.is_string()) return std::nullopt;
      out.homes[*chatId] = home.get<std::string>();
    }
    if (older && older->is_object()) {
      for (const auto& [key, flag] : older->items()) {
        std::optional<int64_t> chatId = parseDecimalKey(key);
        if (!chatId || !flag.is_boolean()) return std::nullopt;
        out.hasOlder[*chatId] = flag.get<bool>();
      }
    }
  } catch (const std::exception&) {
    // A row or message reader refused its part: the whole snapshot is unusable.
    return std::nullopt;
  }
  return out;
}

// Encodes the newest chats within three limits: the number of chats, the messages per chat and the
// total bytes. Messages, homes and older flags are looked up by the ids of the kept rows, so
// entries for chats without a row are left out.
std::string ChatCacheData::encodeBounded() const {
  std::vector<const ChatSummary*> rows;
  rows.reserve(chats.size());
  for (const ChatSummary& row : chats) rows.push_back(&row);
  // Newest first, because rows are later dropped from the end; the stable sort keeps the given
  // order among equal times. Pointers are sorted to avoid copying the rows.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ChatSummary* a, const ChatSummary* b) { return rowTime(*a) > rowTime(*b); });
  if (rows.size() > kMaxChats) rows.resize(kMaxChats);

  Json headJson = Json::object();
  headJson["v"] = kVersion;
  headJson["user"] = user;
  headJson["origin"] = origin;
  headJson["marks"] = marksJson(marks);
  std::string head = kit::dumpJson(headJson);
  // The sections are appended as text inside this object, so it must stay open until the last
  // section closes it.
  head.pop_back();  // the closing "}"
  // Used only for its length: it stands for all the section openings and closings written at the
  // end. If a section is added or renamed below, this text must change with it, or the count is
  // wrong.
  static constexpr std::string_view kEmptyTail = R"(,"chats":[],"messages":{},"homes":{},"hasOlder":{}})";

  // The exact size is counted piece by piece, so that rows can be dropped from the end without
  // encoding the whole text again.
  struct Pieces {
    std::string row;
    std::string messages;  // "" when the chat has no messages entry
    std::string home;
    std::string older;
    size_t bytes = 0;
  };
  std::vector<Pieces> kept;
  kept.reserve(rows.size());
  size_t count = head.size() + kEmptyTail.size();
  size_t rowCount = 0, messageCount = 0, homeCount = 0, olderCount = 0;
  // Returns the bytes a piece adds to its section, counting a comma for every piece but the first.
  // An empty piece adds nothing and leaves the counter alone, just as the output loop skips it.
  auto add = [](const std::string& piece, size_t& inSection) -> size_t {
    if (piece.empty()) return 0;
    return piece.size() + (inSection++ > 0 ? 1 : 0);
  };
  for (const ChatSummary* row : rows) {
    const int64_t chatId = row->info.id;
    Pieces pieces;
    pieces.row = kit::dumpJson(row->toJson());
    if (auto list = messages.find(chatId); list != messages.end()) {
      std::vector<const ChatMessage*> sorted;
      sorted.reserve(list->second.size());
      for (const ChatMessage& message : list->second) sorted.push_back(&message);
      // Ascending ids put the newest messages at the end, so the cut below removes the lowest ids.
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const ChatMessage* a, const ChatMessage* b) { return a->id < b->id; });
      const bool cut = sorted.size() > kMaxMessagesPerChat;
      if (cut) sorted.erase(sorted.begin(), sorted.end() - kMaxMessagesPerChat);
      Json items = Json::array();
      for (const ChatMessage* message : sorted) items.push_back(message->toJson());
      pieces.messages = quotedKey(chatId) + kit::dumpJson(items);
      std::optional<bool> olderFlag;
      // Messages were just dropped, so older ones certainly exist and any stored flag is
      // overruled. Without a cut the stored flag is kept, and when none is known no flag is
      // written.
      if (cut) {
        olderFlag = true;
      } else if (auto known = hasOlder.find(chatId); known != hasOlder.end()) {
        olderFlag = known->second;
      }
      if (olderFlag) pieces.older = quotedKey(chatId) + (*olderFlag ? "true" : "false");
    }
    if (auto home = homes.find(chatId); home != homes.end()) {
      pieces.home = quotedKey(chatId) + kit::dumpJson(Json(home->second));
    }
    // The size is stored per row so that a dropped row can be subtracted in full, with its commas.
    pieces.bytes = add(pieces.row, rowCount) + add(pieces.messages, messageCount) + add(pieces.home, homeCount) +
                   add(pieces.older, olderCount);
    count += pieces.bytes;
    kept.push_back(std::move(pieces));
  }
  // Subtracting stays exact because rows leave in the reverse of the order they were counted. Two
  // rows with only a 100-byte row piece count 100 and 101; dropping the second takes off 101 and
  // leaves the first without a comma. A single row that is too large is dropped as well, which
  // leaves empty sections.
  while (!kept.empty() && count > kMaxBytes) {
    count -= kept.back().bytes;
    kept.pop_back();
  }

  std::string out;
  // The count matches the text about to be written, so the string does not have to grow while it
  // is filled.
  out.reserve(count);
  out += head;
  // Writes one member of every kept row as a section. The comma depends on the first non-empty
  // piece, not the first row, since a chat may lack messages, a home or a flag.
  auto section = [&](std::string_view open, std::string Pieces::*member, std::string_view close) {
    out += open;
    bool first = true;
    for (const Pieces& pieces : kept) {
      const std::string& piece = pieces.*member;
      if (piece.empty()) continue;
      if (!first) out += ',';
      out += piece;
      first = false;
    }
    out += close;
  };
  section(R"(,"chats":[)", &Pieces::row, "]");
  section(R"(,"messages":{)", &Pieces::messages, "}");
  section(R"(,"homes":{)", &Pieces::home, "}");
  // The second brace closes the outer object whose own brace was removed from the head.
  section(R"(,"hasOlder":{)", &Pieces::older, "}}");
  return out;
}

// ---- FileChatCache --------------------------------------------------------------------------------

namespace {

// The text of a snapshot with its hash, computed together on the worker so that the write step can
// compare digests without hashing on the loop.
struct Encoded {
  std::string bytes;
  std::string digest;
};

// The two files are reported separately, because the snapshot may be written before the last-user
// file fails.
struct WriteOutcome {
  bool snapshotWritten = false;
  bool userWritten = false;
  std::string failure;  // "" when every step that ran succeeded
};

std::filesystem::path originFolderIn(const std::filesystem::path& root, const std::string& origin) {
  // An origin holds ":" and "/", so its hash names the folder instead; 16 hex digits are the first
  // 64 bits of it.
  return root / kit::sha256Hex(origin).substr(0, 16);
}

std::filesystem::path snapshotFileIn(const std::filesystem::path& root, const std::string& origin, int64_t user) {
  return originFolderIn(root, origin) / (std::to_string(user) + ".json");
}

// Reads and checks one snapshot file; an unusable file is deleted.
std::optional<ChatCacheData> readSnapshotFile(const std::filesystem::path& file, const std::string& origin,
                                              int64_t user) {
  std::optional<ChatCacheData> result;
  kit::FileStatus status;
  if (std::optional<std::string> text = kit::readFile(file, ChatCacheData::kMaxBytes, &status)) {
    if (std::optional<Json> json = kit::parseJson(*text)) result = ChatCacheData::fromJson(*json, origin, user);
  } else if (status.error == EFBIG) {
    logLine("chat cache", "Oversized cache");
  }
  // Reached for unreadable, oversized, malformed and mismatched files alike. For a file that does
  // not exist the call merely fails, and its result is not needed.
  if (!result) ::unlink(file.c_str());
  return result;
}

}  // namespace

// Shared by the cache object and its queued steps, so a step that is still running when the cache
// object is destroyed keeps the state alive. The two maps start empty, so the first write of each
// file in a process is not skipped.
struct FileChatCache::State {
  std::filesystem::path root;
  async::WorkQueue queue;
  std::map<std::filesystem::path, std::string> digests;  // the last digest written per snapshot file
  std::map<std::string, int64_t> lastUsers;  // the last user written per origin
};

namespace {

using State = FileChatCache::State;

// Encodes and hashes the snapshot on a thread of its own. The snapshot moves into the worker, so that
// it is also freed there, not on the loop.
async::Task<void> encodeInto(async::Deferred<std::shared_ptr<const Encoded>> done,
                             std::shared_ptr<const ChatCacheData> data) {
  // Emptying the parameter matters: otherwise this coroutine's frame would hold a second reference
  // and could be the one to free the snapshot. The job is a std::function, which must be copyable,
  // hence a shared pointer.
  std::function<std::shared_ptr<const Encoded>()> job = [snapshot = std::exchange(data, nullptr)] {
    auto encoded = std::make_shared<Encoded>();
    encoded->bytes = snapshot->encodeBounded();
    encoded->digest = kit::sha256Hex(encoded->bytes);
    return std::shared_ptr<const Encoded>(std::move(encoded));
  };
  try {
    done.resolve(co_await async::runOnOwnThread<std::shared_ptr<const Encoded>>(std::move(job)));
  } catch (...) {
    // Passes the failure on to the write step that waits for the encoding, instead of leaving it
    // without a result.
    done.reject(std::current_exception());
  }
}

async::Task<void> writeStep(std::shared_ptr<State> s, async::Deferred<std::shared_ptr<const Encoded>> encoding,
                            std::string origin, int64_t user) {
  // The wait happens inside the queued step, so a later snapshot that finishes encoding first
  // still does not overtake this one.
  std::shared_ptr<const Encoded> encoded = co_await encoding.wait();
  const std::filesystem::path root = s->root;
  const std::filesystem::path folder = originFolderIn(root, origin);
  const std::filesystem::path file = snapshotFileIn(root, origin, user);
  auto digest = s->digests.find(file);
  const bool writeSnapshot = digest == s->digests.end() || digest->second != encoded->digest;
  auto last = s->lastUsers.find(origin);
  // Decided apart from the snapshot: after writes for users 1, 2 and 1 again with unchanged data,
  // the third skips the snapshot but still has to put 1 back into the last-user file.
  const bool writeUser = last == s->lastUsers.end() || last->second != user;

  // Captures copies and not the shared state, so the maps are read and changed only outside the
  // worker.
  std::function<WriteOutcome()> job = [=] {
    WriteOutcome result;
    kit::FileStatus status = kit::makePrivateDir(root);
    if (status) status = kit::makePrivateDir(folder);
    if (status && writeSnapshot) {
      status = kit::writeFileAtomic(file, encoded->bytes, 0600, ".tmp");
      result.snapshotWritten = status.ok();
    }
    // Runs only if the steps before it succeeded, so a failed snapshot write does not make its
    // user the last one.
    if (status && writeUser) {
      status = kit::writeFileAtomic(folder / "last-user", std::to_string(user), 0600, ".tmp");
      result.userWritten = status.ok();
    }
    if (!status) result.failure = status.message();
    return result;
  };
  WriteOutcome outcome = co_await async::runOffLoop<WriteOutcome>(std::move(job));
  // Recorded before the throw below, so partial success counts: if only the last-user file failed,
  // the next write of the same data retries just that file. Recording a failed write would make
  // later equal snapshots be skipped.
  if (outcome.snapshotWritten) s->digests[file] = encoded->digest;
  if (outcome.userWritten) s->lastUsers[origin] = user;
  if (!outcome.failure.empty()) throw std::runtime_error("write failed: " + outcome.failure);
}

// The queued step has no return value, so the snapshot is delivered through the shared holder that
// read() also owns.
async::Task<void> readStep(std::shared_ptr<State> s, std::string origin, int64_t user,
                           std::shared_ptr<std::optional<ChatCacheData>> into) {
  const std::filesystem::path file = snapshotFileIn(s->root, origin, user);
  std::function<std::optional<ChatCacheData>()> job = [file, origin, user] {
    return readSnapshotFile(file, origin, user);
  };
  *into = co_await async::runOffLoop<std::optional<ChatCacheData>>(std::move(job));
  // The file is gone now: the next write must write it whatever its digest.
  if (!*into) s->digests.erase(file);
}

async::Task<void> wipeStep(std::shared_ptr<State> s) {
  // Forgotten before the deletion starts, because it may fail halfway. With the digests kept, a
  // later equal snapshot would be skipped although its file is gone.
  s->digests.clear();
  s->lastUsers.clear();
  const std::filesystem::path root = s->root;
  std::function<std::string()> job = [root]() -> std::string {
    std::error_code error;
    std::filesystem::remove_all(root, error);  // removes links themselves, never what they point to
    if (error) return "Could not delete cache: " + error.message();
    if (kit::FileStatus made = kit::makePrivateDir(root); !made) return "Could not protect cache: " + made.message();
    return {};
  };
  std::string failure = co_await async::runOffLoop<std::string>(std::move(job));
  if (!failure.empty()) throw std::runtime_error(failure);
}

}  // namespace

FileChatCache::FileChatCache(std::filesystem::path root) : _state(std::make_shared<State>()) {
  _state->root = std::move(root);
}

FileChatCache::~FileChatCache() = default;

const std::filesystem::path& FileChatCache::root() const { return _state->root; }

std::filesystem::path FileChatCache::originFolder(const std::string& origin) const {
  return originFolderIn(_state->root, origin);
}

std::filesystem::path FileChatCache::snapshotFile(const std::string& origin, int64_t user) const {
  return snapshotFileIn(_state->root, origin, user);
}

async::Task<void> FileChatCache::write(ChatCacheData snapshot) {
  std::shared_ptr<State> s = _state;
  // Both are copied out first, since the snapshot is moved into the encoder below and can no
  // longer be read here.
  const std::string origin = snapshot.origin;
  const int64_t user = snapshot.user;
  // The encoding starts at once, on its own thread, while earlier file tasks may still run.
  async::Deferred<std::shared_ptr<const Encoded>> encoding;
  async::spawn(encodeInto(encoding, std::make_shared<const ChatCacheData>(std::move(snapshot))), "chat cache");
  std::function<async::Task<void>()> step = [s, encoding, origin, user] { return writeStep(s, encoding, origin, user); };
  // A failure leaves the previous snapshot; the next change writes again.
  co_await s->queue.pushSettled(std::move(step), "chat cache");
}

async::Task<std::optional<ChatCacheData>> FileChatCache::read(int64_t user, std::string origin) {
  std::shared_ptr<State> s = _state;
  auto result = std::make_shared<std::optional<ChatCacheData>>();
  std::function<async::Task<void>()> step = [s, origin, user, result] { return readStep(s, origin, user, result); };
  // A failed read counts as a missing snapshot, so the caller needs to handle only nullopt.
  try {
    co_await s->queue.push(std::move(step));
  } catch (const std::exception& e) {
    logError("chat cache", e);
    co_return std::nullopt;
  }
  co_return std::move(*result);
}

async::Task<void> FileChatCache::wipe() {
  std::shared_ptr<State> s = _state;
  std::function<async::Task<void>()> step = [s] { return wipeStep(s); };
  co_await s->queue.push(std::move(step));
}

async::Task<std::optional<int64_t>> FileChatCache::lastUserId(std::string origin) {
  std::shared_ptr<State> s = _state;
  // Waits for work already queued, so that a pending write can first put its user into the file.
  // The read itself then runs outside the queue.
  async::Task<void> earlier = s->queue.idle();
  const std::filesystem::path file = originFolderIn(s->root, origin) / "last-user";
  co_await std::move(earlier);
  std::function<std::optional<int64_t>()> job = [file]() -> std::optional<int64_t> {
      std::optional<std::string> text = kit::readFile(file, kMaxLastUserBytes);
      if (!text) return std::nullopt;
      std::optional<int64_t> user = parseDecimalKey(kit::trim(*text));
      // User ids must be positive: a file with "0" or "-5" gives no user, like a missing or
      // malformed one.
      if (!user || *user <= 0) return std::nullopt;
      return user;
  };
  try {
    co_return co_await async::runOffLoop<std::optional<int64_t>>(std::move(job));
  } catch (...) {
  }
  co_return std::nullopt;
}

// ---- MemoryChatCache ------------------------------------------------------------------------------

async::Task<std::optional<ChatCacheData>> MemoryChatCache::read(int64_t user, std::string origin) {
  auto byOrigin = _texts.find(origin);
  if (byOrigin == _texts.end()) co_return std::nullopt;
  auto text = byOrigin->second.find(user);
  if (text == byOrigin->second.end()) co_return std::nullopt;
  // Decodes the stored text on each read, with the same checks as for a file. Unlike the file
  // cache, it keeps a text that does not decode.
  std::optional<Json> json = kit::parseJson(text->second);
  if (!json) co_return std::nullopt;
  co_return ChatCacheData::fromJson(*json, origin, user);
}

async::Task<void> MemoryChatCache::write(ChatCacheData snapshot) {
  // Stores the encoded text and not the object, so the limits on chats, messages and bytes apply
  // here as they do on disk.
  _texts[snapshot.origin][snapshot.user] = snapshot.encodeBounded();
  _lastUser[snapshot.origin] = snapshot.user;
  co_return;
}

async::Task<void> MemoryChatCache::wipe() {
  _texts.clear();
  _lastUser.clear();
  co_return;
}

async::Task<std::optional<int64_t>> MemoryChatCache::lastUserId(std::string origin) {
  auto it = _lastUser.find(origin);
  if (it == _lastUser.end()) co_return std::nullopt;
  co_return it->second;
}

// ---- The application's cache ----------------------------------------------------------------------

std::filesystem::path chatCacheDir() { return kit::appDataDir() / "cache"; }

// Each call makes a separate object with its own queue and digests, so two of them on this folder
// neither order their file work nor know what the other wrote or wiped.
std::unique_ptr<ChatCache> chatCache() { return std::make_unique<FileChatCache>(chatCacheDir()); }

}  // namespace plimo
