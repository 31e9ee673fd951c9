// The older JSON chat cache file: {"v": 1, "user", "origin", "marks", "chats", "messages", "homes",
// "hasOlder"}, read here directly and checked as strictly as its own reader would: anything of the
// wrong type fails the whole import.

#include "app/store/legacy_import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <system_error>
#include <vector>

#include "app/kit/atomic_file.h"
#include "app/kit/format_error.h"
#include "app/kit/json_read.h"
#include "app/kit/log.h"
#include "app/records/chat_message.h"
#include "app/records/chat_summary.h"
#include "app/store/store_database.h"
#include "app/store/store_errors.h"
#include "app/store/store_segments.h"

namespace plimo::store {

namespace {

// One entry of the file's "chats" list. `row` is the ChatSummary written back as JSON, not the raw
// entry, so what lands in the summary column has passed through the current reader.
struct LegacyChat {
  int64_t chat = 0;
  std::string home;  // the origin of the row's profile
  int64_t sortDate = 0;
  Json row;
};

// The whole file, read and checked in memory before the database is touched, so a bad value near
// the end fails the import before a single row is written. `marks` maps an origin to its epoch and
// pts; `messages`, `homes` and `hasOlder` are keyed by chat id.
struct LegacyCache {
  std::vector<LegacyChat> chats;
  std::map<int64_t, std::vector<Json>> messages;
  std::map<std::string, std::pair<std::string, int64_t>> marks;
  std::map<int64_t, std::string> homes;
  std::map<int64_t, bool> hasOlder;
};

// Object keys in JSON are strings, so chat ids arrive as text. The whole key must be one number
// that fits in 64 bits: "42" and "-42" pass, while "", "42x", "+42" and an overflowing number
// throw.
int64_t decimalKey(const std::string& key) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), value);
  if (key.empty() || ec != std::errc() || end != key.data() + key.size()) throw FormatError("legacy json");
  return value;
}

// A missing member and one of the wrong type fail alike. The returned reference points into `obj`,
// so it must not outlive it.
const Json& objectMember(const Json& obj, const char* key) {
  const Json* value = kit::member(obj, key);
  if (value == nullptr || !value->is_object()) throw FormatError("legacy json");
  return *value;
}

LegacyCache readCache(const Json& json, const std::string& origin, int64_t userId) {
  // An empty optional equals no value, so a field that does not read as the expected type is
  // refused just like one with the wrong value.
  if (!json.is_object() || kit::asInt(json.value("v", Json())) != 1 ||
      kit::asInt(json.value("user", Json())) != userId || kit::asString(json.value("origin", Json())) != origin) {
    throw FormatError("legacy json");
  }
  LegacyCache cache;
  const Json* chats = kit::member(json, "chats");
  if (chats == nullptr || !chats->is_array()) throw FormatError("legacy json");
  for (const Json& entry : *chats) {
    if (!entry.is_object()) throw FormatError("legacy json");
    const ChatSummary row = ChatSummary::fromJson(entry);
    cache.chats.push_back({row.info.id, row.info.home, storeSortDate(row), row.toJson()});
  }
  for (const auto& [key, list] : objectMember(json, "messages").items()) {
    if (!list.is_array()) throw FormatError("legacy json");
    // The entry is created even for an empty list, which is why importCache() tests for empty() as
    // well as for a missing chat.
    std::vector<Json>& messages = cache.messages[decimalKey(key)];
    for (const Json& message : list) {
      if (!message.is_object()) throw FormatError("legacy json");
      (void)ChatMessage::fromJson(message);  // checked as strictly as the cache's own reader
      messages.push_back(message);
    }
  }
  for (const auto& [key, mark] : objectMember(json, "marks").items()) {
    const auto epoch = kit::asString(mark.value("epoch", Json()));
    const auto pts = kit::asInt(mark.value("pts", Json()));
    if (!mark.is_object() || !epoch || !pts) throw FormatError("legacy json");
    cache.marks[key] = {*epoch, *pts};
  }
  for (const auto& [key, value] : objectMember(json, "homes").items()) {
    if (!value.is_string()) throw FormatError("legacy json");
    cache.homes[decimalKey(key)] = value.get<std::string>();
  }
  // The one member that may be absent. The map then stays empty, and importCache() assumes that
  // older messages may exist for each chat.
  if (const Json* hasOlder = kit::member(json, "hasOlder"); hasOlder != nullptr) {
    if (!hasOlder->is_object()) throw FormatError("legacy json");
    for (const auto& [key, value] : hasOlder->items()) {
      if (!value.is_boolean()) throw FormatError("legacy json");
      cache.hasOlder[decimalKey(key)] = value.get<bool>();
    }
  }
  return cache;
}

// Stores one message and indexes its text. The size is taken from a blob because length() counts
// characters in text but bytes in a blob; a body of 200 bytes is recorded as 248.
void insertMessage(SqliteDb& db, int64_t chat, int64_t home, const Json& message) {
  const std::string body = kit::dumpJson(message);
  std::optional<int64_t> reply;
  // An integer id inside the nested "reply" object wins; "reply_to" is consulted only when there
  // is none.
  if (const Json* r = kit::member(message, "reply"); r != nullptr && r->is_object() && kit::member(*r, "id") != nullptr &&
                                                     kit::isInt(*kit::member(*r, "id"))) {
    reply = kit::asInt(*kit::member(*r, "id"));
  } else if (const Json* replyTo = kit::member(message, "reply_to"); replyTo != nullptr) {
    reply = kit::asInt(*replyTo);
  }
  std::optional<std::string> file;
  if (const Json* f = kit::member(message, "file"); f != nullptr && f->is_object() && kit::member(*f, "id") != nullptr) {
    file = kit::asString(*kit::member(*f, "id"));
  }
  db.run(
      "INSERT OR IGNORE INTO msg (chat, home, id, edit, reply, file, bytes, body) VALUES (?, ?, ?, ?, ?, ?, "
      "length(CAST(? AS BLOB)) + 48, ?)",
      chat, home, kit::asInt(*kit::member(message, "id")).value(), kit::intOr(message, "edit_date", 0), reply, file,
      body, body);
  // After an ignored insert the last rowid still belongs to an earlier row, so indexing then would
  // tie this body to the wrong message.
  if (db.changes() > 0) ftsInsert(db, db.lastInsertRowid(), body);
}

// Expects an open transaction, since it writes several tables that must change together. Chats the
// store already holds are left untouched, with their messages and coverage.
void importCache(SqliteDb& db, const LegacyCache& data) {
  Json homes = Json::object();
  for (const auto& [chat, origin] : data.homes) homes[std::to_string(chat)] = origin;
  db.run("INSERT OR REPLACE INTO meta (key, value) VALUES ('homes', ?)", kit::dumpJson(homes));
  for (const auto& [origin, mark] : data.marks) {
    db.run(
        "INSERT INTO marks (home, epoch, pts) VALUES (?, ?, ?) ON CONFLICT (home) DO UPDATE SET epoch = excluded.epoch, "
        "pts = excluded.pts",
        homeId(db, origin), mark.first, mark.second);
  }
  for (const LegacyChat& row : data.chats) {
    auto homeIt = data.homes.find(row.chat);
    // The "homes" entry for the chat takes precedence over the origin in its own row.
    const std::string& origin = homeIt != data.homes.end() ? homeIt->second : row.home;
    const int64_t home = homeId(db, origin);
    db.run("INSERT OR IGNORE INTO chats (chat, home, summary, sort_date, used_at) VALUES (?, ?, ?, ?, ?)", row.chat, home,
           kit::dumpJson(row.row), row.sortDate, row.sortDate);
    if (db.changes() == 0) continue;  // the store already held the chat
    auto messagesIt = data.messages.find(row.chat);
    // Without messages, or without a mark for the origin, the chat keeps just its summary row: no
    // messages are stored, no range is covered and head_live is not set.
    if (messagesIt == data.messages.end() || messagesIt->second.empty() || !data.marks.contains(origin)) continue;
    std::vector<Json> messages = messagesIt->second;
    auto idOf = [](const Json& m) { return kit::asInt(*kit::member(m, "id")).value(); };
    // The order matters below, where front() is taken as the lowest id held.
    std::sort(messages.begin(), messages.end(), [&](const Json& a, const Json& b) { return idOf(a) < idOf(b); });
    for (const Json& message : messages) insertMessage(db, row.chat, home, message);
    auto olderIt = data.hasOlder.find(row.chat);
    // With ids 40, 45 and 52, coverage starts at 40 when "hasOlder" is true or missing. An
    // explicit false means nothing precedes them, so it starts at 0.
    const int64_t lo = olderIt != data.hasOlder.end() && !olderIt->second ? 0 : idOf(messages.front());
    cover(db, row.chat, home, lo, kHead);
    db.run("UPDATE chats SET head_live = 1 WHERE chat = ?", row.chat);
  }
}

// A file that is already gone is no error, and other failures are just logged. If the file
// survives a successful import, the marker in `meta` prevents a second import and the next call
// tries the deletion again.
void deleteJson(const std::string& path) {
  for (const std::string& file : {path, path + ".tmp"}) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      logLine("store import delete", "FileSystemError");
    }
  }
}

}  // namespace

bool importLegacyJson(SqliteDb& db, const std::string& path, const std::string& origin, int64_t userId) {
  struct stat st {};
  // lstat() does not follow a symbolic link, so a link fails the regular-file test below, and
  // deleteJson() then removes the link rather than its target.
  if (::lstat(path.c_str(), &st) != 0) return true;
  // Kept outside the try block: if this query throws, the JSON file stays on disk instead of being
  // deleted by the handler.
  if (db.exists("SELECT 1 FROM meta WHERE key = 'imported_json' AND value = '1'")) {
    deleteJson(path);
    return true;
  }
  try {
    if (!S_ISREG(st.st_mode)) throw FormatError("legacy json");
    if (st.st_size > kLegacyJsonMaxBytes) throw FormatError("legacy json size");
    kit::FileStatus status;
    std::optional<std::string> text = kit::readFile(path, static_cast<size_t>(kLegacyJsonMaxBytes), &status);
    if (!text) throw std::system_error(status.error, std::system_category(), "legacy json read");
    std::optional<Json> json = kit::parseJson(*text);
    if (!json) throw FormatError("legacy json");
    const LegacyCache data = readCache(*json, origin, userId);
    withTransaction(db, [&] {
      importCache(db, data);
      // Committed together with the imported rows, so a stop between the commit and the deletion
      // cannot lead to a second import.
      db.run("INSERT OR REPLACE INTO meta (key, value) VALUES ('imported_json', '1')");
    });
  } catch (...) {
    logLine("store import", errorTypeName(std::current_exception()));
    // A failed file is deleted too, so the same bad data is not tried again at the next start.
    deleteJson(path);
    return false;
  }
  deleteJson(path);
  return true;
}

}  // namespace plimo::store
