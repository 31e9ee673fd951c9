#include "tests/app/store/store_test_support.h"

namespace plimo::testing {

Json message(int64_t id, int64_t chat, const std::string& text, int64_t editDate) {
  Json m = Json::object();
  m["id"] = id;
  m["bot_id"] = chat;
  m["sender"] = "bot";
  m["text"] = text.empty() ? "message " + std::to_string(id) : text;
  m["date"] = 1700000000 + id;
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

int64_t count(store::SqliteDb& db, const std::string& sql) { return db.queryInt(sql).value_or(-1); }

StoreBatch batchOf(std::vector<StoreOp> ops, int64_t generation) {
  StoreBatch batch;
  batch.generation = generation;
  batch.ops = std::move(ops);
  return batch;
}

PageOp page(PageKind kind, std::vector<int64_t> ids, int64_t chat) {
  PageOp op;
  op.chat = chat;
  op.kind = kind;
  for (int64_t id : ids) op.messages.push_back(message(id, chat));
  return op;
}

}  // namespace plimo::testing
