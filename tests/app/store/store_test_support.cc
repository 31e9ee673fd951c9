/*
 * Builds the JSON messages, chat rows and operations that the store tests feed in, and reads the
 * tables back with plain SQL, so that a check does not depend on the code under test. The other
 * builders start from message() and add to it. The longest part damages a closed store on purpose:
 * misdirectUniqueIndex() looks up where an index lives through SQLite, then walks that page byte
 * by byte with readVarint() and readInt() and overwrites one row id.
 */
#include "tests/app/store/store_test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

namespace plimo::testing {

Json message(int64_t id, int64_t chat, const std::string& text, int64_t editDate) {
  Json m = Json::object();
  m["id"] = id;
  m["bot_id"] = chat;
  m["sender"] = "bot";
  // The default text gives every such message the word "message", which the full-text checks
  // search for.
  m["text"] = text.empty() ? "message " + std::to_string(id) : text;
  // Dates rise with ids, so ordering by either gives the same result.
  m["date"] = 1700000000 + id;
  // A negative value stands for never edited and gives null; 0 is kept as a date.
  m["edit_date"] = editDate >= 0 ? Json(editDate) : Json();
  m["reaction"] = "";
  m["album"] = nullptr;
  m["via"] = "";
  m["from"] = nullptr;
  m["buttons"] = Json::array();
  m["file"] = nullptr;
  return m;
}

Json fileMessage(int64_t id, const std::string& fileId, const std::string& name, int64_t chat) {
  Json m = message(id, chat);
  Json file = Json::object();
  file["id"] = fileId;
  file["kind"] = "document";
  file["name"] = name;
  file["mime"] = "";
  file["size"] = 10;
  file["gone"] = false;
  m["file"] = file;
  return m;
}

Json replyMessage(int64_t id, int64_t to, const std::string& text, int64_t chat) {
  Json m = message(id, chat, text);
  Json quote = Json::object();
  quote["id"] = to;
  quote["text"] = "old quote";
  m["reply"] = quote;
  return m;
}

Json chatRow(int64_t chat, int64_t lastDateSeconds) {
  Json row = Json::object();
  Json bot = Json::object();
  bot["id"] = chat;
  bot["username"] = "bot" + std::to_string(chat);
  bot["name"] = "Bot";
  bot["home"] = "";
  row["bot"] = bot;
  row["last_message"] = lastDateSeconds > 0 ? message(1, chat) : Json();
  // Replaces the date message() derived from id 1, so a test picks the row's date freely. Zero or
  // less leaves the row without a last message.
  if (lastDateSeconds > 0) row["last_message"]["date"] = lastDateSeconds;
  row["read_id"] = 0;
  row["bot_read_id"] = 0;
  row["unread"] = 0;
  return row;
}

std::vector<store::Segment> segments(store::SqliteDb& db, int64_t chat, int64_t home) {
  std::vector<store::Segment> out;
  store::SqliteStmt stmt = db.query("SELECT lo, hi FROM seg WHERE chat = ? AND home = ? ORDER BY lo");
  stmt.bindAll(chat, home);
  while (stmt.step()) out.push_back({stmt.int64(0), stmt.int64(1)});
  return out;
}

std::vector<int64_t> storedIds(store::SqliteDb& db, int64_t chat, int64_t home) {
  std::vector<int64_t> out;
  store::SqliteStmt stmt = db.query("SELECT id FROM msg WHERE chat = ? AND home = ? ORDER BY id");
  stmt.bindAll(chat, home);
  while (stmt.step()) out.push_back(stmt.int64(0));
  return out;
}

// The row ids come from the full-text table and are not message ids, so they suit counting and
// checks for emptiness.
std::vector<int64_t> ftsMatches(store::SqliteDb& db, const std::string& query) {
  std::vector<int64_t> out;
  store::SqliteStmt stmt = db.query("SELECT rowid FROM msg_fts WHERE msg_fts MATCH ? ORDER BY rowid");
  stmt.bindAll(query);
  while (stmt.step()) out.push_back(stmt.int64(0));
  return out;
}

Json storedBody(store::SqliteDb& db, int64_t chat, int64_t id, int64_t home) {
  auto text = db.queryText("SELECT body FROM msg WHERE chat = ? AND home = ? AND id = ?", chat, home, id);
  if (!text) return Json();
  return kit::parseJsonOrThrow(*text);
}

// A query that yields no value gives -1, which no count(*) can return, so the comparison in the
// test fails.
int64_t count(store::SqliteDb& db, const std::string& sql) { return db.queryInt(sql).value_or(-1); }

namespace {

// A SQLite varint at `at`; `at` moves past it.
uint64_t readVarint(const std::string& page, size_t& at) {
  // Seven bits a byte, highest first, with the top bit saying that more follow: 0x81 0x00 gives (1
  // << 7) | 0 = 128. A ninth byte, if reached, gives all its eight bits.
  uint64_t value = 0;
  for (int i = 0; i < 9; ++i) {
    const auto byte = static_cast<uint8_t>(page.at(at++));
    if (i == 8) return (value << 8) | byte;
    value = (value << 7) | (byte & 0x7f);
    if ((byte & 0x80) == 0) break;
  }
  return value;
}

// An integer value of a record (serial types 1 to 6, 8 and 9); `at` moves past it.
int64_t readInt(const std::string& page, size_t& at, uint64_t type) {
  // Bytes taken by each serial type; the steps are uneven, as type 5 takes 6 bytes and type 6
  // takes 8. Types 8 and 9 are the constants 0 and 1 and take none, so `at` stays where it is.
  static const int kWidths[] = {0, 1, 2, 3, 4, 6, 8};
  if (type == 8) return 0;
  if (type == 9) return 1;
  if (type < 1 || type > 6) throw std::runtime_error("not an integer in the index record");
  // Only the first byte is signed: 0xFF 0x38 becomes -1, then (-1 << 8) | 0x38 = -200.
  int64_t value = static_cast<int8_t>(page.at(at));  // sign from the first byte
  for (int i = 1; i < kWidths[type]; ++i) value = (value << 8) | static_cast<uint8_t>(page.at(at + i));
  at += kWidths[type];
  return value;
}

}  // namespace

void misdirectUniqueIndex(const std::string& path, int64_t chat, int64_t id, int64_t otherChat, int64_t otherId) {
  int64_t root = 0, pageSize = 0, rid = 0, otherRid = 0;
  {
    // The block closes the connection before the file is edited behind SQLite's back.
    store::SqliteDb db = store::SqliteDb::open(path, SQLITE_OPEN_READONLY);
    root = db.queryInt("SELECT rootpage FROM sqlite_master WHERE name = 'sqlite_autoindex_msg_1'").value();
    pageSize = db.queryInt("PRAGMA page_size").value();
    // NOT INDEXED makes SQLite read the row id from the table itself and not through an index.
    rid = db.queryInt("SELECT rid FROM msg NOT INDEXED WHERE chat = ? AND id = ?", chat, id).value();
    otherRid = db.queryInt("SELECT rid FROM msg NOT INDEXED WHERE chat = ? AND id = ?", otherChat, otherId).value();
  }
  // These values take exactly one byte in a record: 0 and 1 can be stored with none, and 128 needs
  // two. One can therefore replace the other without moving anything in the page.
  ASSERT_TRUE(rid >= 2 && rid <= 127 && otherRid >= 2 && otherRid <= 127) << rid << " " << otherRid;
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::string page(static_cast<size_t>(pageSize), '\0');
  // Pages count from 1, so with 4096-byte pages root 3 starts at byte 8192.
  file.seekg((root - 1) * pageSize);
  file.read(page.data(), pageSize);
  ASSERT_EQ(static_cast<uint8_t>(page[0]), 0x0a) << "the index is more than one leaf page";
  const int cells = (static_cast<uint8_t>(page[3]) << 8) | static_cast<uint8_t>(page[4]);
  for (int cell = 0; cell < cells; ++cell) {
    // Two-byte cell offsets, high byte first, follow the 8-byte header of a leaf page: those of
    // cell 2 are bytes 12 and 13. They count from the start of the page.
    size_t at = (static_cast<uint8_t>(page[8 + 2 * cell]) << 8) | static_cast<uint8_t>(page[9 + 2 * cell]);
    readVarint(page, at);  // the payload's size
    // The header's size includes the bytes that state it, so the header's end is counted from
    // here.
    const size_t recordStart = at;
    const uint64_t headerSize = readVarint(page, at);
    std::vector<uint64_t> types;
    while (at < recordStart + headerSize) types.push_back(readVarint(page, at));
    ASSERT_EQ(types.size(), 4u);  // chat, home, id, rid
    std::vector<int64_t> values;
    size_t ridAt = 0;
    for (uint64_t type : types) {
      // After the loop this is the start of the last value, the row id.
      ridAt = at;
      values.push_back(readInt(page, at, type));
    }
    if (values[0] != chat || values[2] != id) continue;
    ASSERT_EQ(values[3], rid);
    ASSERT_EQ(types[3], 1u);
    page[ridAt] = static_cast<char>(otherRid);
    // Only the one changed byte is written back, at its place in the file.
    file.seekp((root - 1) * pageSize + static_cast<std::streamoff>(ridAt));
    file.put(page[ridAt]);
    return;
  }
  ADD_FAILURE() << "no index entry of message " << id << " of chat " << chat;
}

StoreBatch batchOf(std::vector<StoreOp> ops, int64_t generation) {
  StoreBatch batch;
  batch.generation = generation;
  batch.ops = std::move(ops);
  return batch;
}

// Messages keep the order of `ids`. Fields not set here stay at the defaults of PageOp.
PageOp page(PageKind kind, std::vector<int64_t> ids, int64_t chat) {
  PageOp op;
  op.chat = chat;
  op.kind = kind;
  for (int64_t id : ids) op.messages.push_back(message(id, chat));
  return op;
}

}  // namespace plimo::testing
