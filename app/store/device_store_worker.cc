/*
 * Applies batches of store operations to the SQLite message database. A batch runs in one
 * transaction, where each operation is dispatched by its type to an applyOp overload that changes
 * chat rows, message rows, full-text entries or segments. Beside the database, two ledgers in
 * memory, _touches and _goneFiles, record the sequence number at which a message or file was last
 * affected. The transaction cannot roll these back, so each ledger change also pushes a step to
 * _undo, which apply() runs when the batch fails. Ledger entries are trimmed only after the
 * commit.
 */
#include "app/store/device_store_worker.h"

#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/store/store_database.h"
#include "app/store/store_segments.h"

namespace plimo::store {

namespace {

// Long id lists are split because SQLite limits the parameters of one statement: 1200 ids run as
// 500, 500 and 200.
constexpr size_t kChunk = 500;

// A count of 3 gives "?, ?, ?". The callers' loops stop before a count of 0, which would give an
// empty list.
std::string placeholders(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

// The index is shared with the caller, so successive calls go on numbering where the last one
// stopped. It is raised before each bind because SQLite parameters start at 1.
void bindArgs(SqliteStmt& stmt, int& index, const std::vector<DeviceStoreWorker::SqlArg>& args) {
  for (const auto& arg : args) {
    std::visit([&](const auto& value) { stmt.bind(++index, value); }, arg);
  }
}

// "reply"."id" when "reply" is an object with an integer "id", else "reply_to" when it is an integer.
std::optional<int64_t> replyIdOf(const Json& message) {
  if (const Json* reply = kit::member(message, "reply"); reply != nullptr && reply->is_object()) {
    if (const Json* id = kit::member(*reply, "id"); id != nullptr && kit::isInt(*id)) return kit::asInt(*id);
  }
  if (const Json* replyTo = kit::member(message, "reply_to"); replyTo != nullptr) return kit::asInt(*replyTo);
  return std::nullopt;
}

// The result fills the file column, by which FilesGoneOp finds the messages of a file.
std::optional<std::string> fileIdOf(const Json& message) {
  if (const Json* file = kit::member(message, "file"); file != nullptr && file->is_object()) {
    if (const Json* id = kit::member(*file, "id"); id != nullptr) return kit::asString(*id);
  }
  return std::nullopt;
}

// Read to the end before returning, so that the callers' deletes do not run under an open SELECT.
std::vector<int64_t> chatsAt(SqliteDb& db, int64_t home) {
  std::vector<int64_t> chats;
  SqliteStmt stmt = db.query("SELECT chat FROM chats WHERE home = ?");
  stmt.bindAll(home);
  while (stmt.step()) chats.push_back(stmt.int64(0));
  return chats;
}

}  // namespace

bool DeviceStoreWorker::storable(const Json& message) {
  const Json* id = kit::member(message, "id");
  return id != nullptr && kit::isInt(*id);
}

// Throws on a message that storable() refuses. Inside a batch that would roll back the whole
// batch, so storable() is asked first.
int64_t DeviceStoreWorker::idOf(const Json& message) {
  const Json* id = kit::member(message, "id");
  if (id == nullptr || !kit::isInt(*id)) throw FormatError("id: expected integer");
  return *kit::asInt(*id);
}

bool DeviceStoreWorker::apply(const StoreBatch& batch) {
  // A batch of another generation is refused before the database or the ledgers are touched.
  if (batch.generation != _generation) return false;
  _wallMs = batch.wallMs;
  _undo.clear();
  try {
    // Marks are saved in the same transaction as the operations, so a mark never survives
    // operations that were rolled back.
    withTransaction(_db, [&] {
      for (const StoreOp& op : batch.ops) applyOp(op);
      for (const auto& [origin, mark] : batch.marks) saveMark(origin, mark);
    });
  } catch (...) {
    // Undone newest first. A new key touched at 5 and then at 6 leaves the steps "erase" and "put
    // 5 back"; run in reverse, they put 5 back and then erase it, which is the state before the
    // batch. In forward order the 5 would stay.
    for (auto it = _undo.rbegin(); it != _undo.rend(); ++it) (*it)();
    _undo.clear();
    throw;
  }
  _undo.clear();
  afterCommit(batch);
  return true;
}

void DeviceStoreWorker::afterCommit(const StoreBatch& batch) {
  // With no low water both ledgers are emptied. Otherwise entries below it go and the rest stay:
  // at 10, an entry of 9 is dropped and one of 10 is kept. This needs no undo, as the batch is
  // already committed.
  if (!batch.lowWater) {
    _touches.clear();
    _goneFiles.clear();
    return;
  }
  std::erase_if(_touches, [&](const auto& entry) { return entry.second.seq < *batch.lowWater; });
  std::erase_if(_goneFiles, [&](const auto& entry) { return entry.second < *batch.lowWater; });
}

void DeviceStoreWorker::saveMark(const std::string& origin, const StoreMark& mark) {
  const int64_t home = homeId(_db, origin);
  _db.run(
      "INSERT INTO marks (home, epoch, pts) VALUES (?, ?, ?) ON CONFLICT (home) DO UPDATE SET epoch = excluded.epoch, "
      "pts = excluded.pts",
      home, mark.epoch, mark.pts);
}

void DeviceStoreWorker::applyOp(const StoreOp& op) {
  _seq = seqOf(op);
  // The visitor passes the concrete type, which selects the matching overload. A new kind of
  // operation needs its own overload: without one it would convert back to StoreOp and call this
  // function again without end.
  std::visit([this](const auto& o) { applyOp(o); }, op);
}

// ---- Ledgers ----------------------------------------------------------------------------------------

void DeviceStoreWorker::touch(int64_t chat, int64_t home, int64_t id, int64_t seq, TouchKind kind) {
  // The ledger keeps one entry for each chat, home and id, and the latest touch replaces the
  // earlier one, its kind included. The undo step holds a copy of the old entry, since the map has
  // changed by the time it runs.
  const TouchKey key{chat, home, id};
  auto it = _touches.find(key);
  if (it == _touches.end()) {
    _undo.push_back([this, key] { _touches.erase(key); });
  } else {
    _undo.push_back([this, key, before = it->second] { _touches[key] = before; });
  }
  _touches[key] = Touch{seq, kind};
}

void DeviceStoreWorker::setGoneFile(const std::string& file, int64_t seq) {
  auto it = _goneFiles.find(file);
  if (it == _goneFiles.end()) {
    _undo.push_back([this, file] { _goneFiles.erase(file); });
  } else {
    _undo.push_back([this, file, before = it->second] { _goneFiles[file] = before; });
  }
  _goneFiles[file] = seq;
}

// ---- Shared steps -----------------------------------------------------------------------------------

std::optional<int64_t> DeviceStoreWorker::home(int64_t chat, const std::string& origin, const char* opName) {
  // Answers only when the chat now belongs to that server. An operation addressed to a chat's
  // former server, or to a chat with no row, is logged and skipped by the callers instead of
  // changing rows of the present one.
  auto home = _db.queryInt("SELECT c.home FROM chats c JOIN homes h ON h.home = c.home WHERE c.chat = ? AND h.url = ?",
                           chat, origin);
  if (!home) logLine("store home", opName);
  return home;
}

void DeviceStoreWorker::setBody(const std::string& expression, const std::vector<SqlArg>& args,
                                const std::string& condition, const std::vector<SqlArg>& conditionArgs, Shape shape) {
  // The expression stands twice in the statement, for the body and for its size, and SQLite
  // evaluates both against the old row, so they agree. The cast makes length() count bytes, not
  // characters: "é" counts 2, giving 50. The 48 must stay equal to the one in write(), or sizes
  // would depend on which path wrote the row last.
  const std::string sql =
      "UPDATE msg SET body = " + expression + ", bytes = length(CAST(" + expression + " AS BLOB)) + 48 WHERE " + condition;
  SqliteStmt stmt = shape == Shape::fixed ? _db.query(sql) : _db.prepareOnce(sql);
  int index = 0;
  // Bound twice because the expression, with its parameters, occurs twice.
  bindArgs(stmt, index, args);
  bindArgs(stmt, index, args);
  bindArgs(stmt, index, conditionArgs);
  stmt.run();
}

void DeviceStoreWorker::patch(const char* opName, int64_t seq, int64_t chat, const std::string& origin, int64_t id,
                              const std::string& expression, const std::vector<SqlArg>& args,
                              const std::string& extraCondition) {
  const auto home = this->home(chat, origin, opName);
  if (!home) return;
  // The extra condition is appended as it stands, so it must begin with " AND".
  setBody(expression, args, "chat = ? AND home = ? AND id = ?" + extraCondition, {chat, *home, id});
  // The change count is read before another statement can replace it. The touch is recorded even
  // when no row matched, then as blind.
  touch(chat, *home, id, seq, _db.changes() > 0 ? TouchKind::row : TouchKind::blind);
}

// Deletes by chat alone, whatever home the rows carry, and leaves the chat's own row in place. It
// records no touches.
void DeviceStoreWorker::wipeChat(int64_t chat, bool secure) {
  int64_t previous = 0;
  if (secure) {
    // The former setting is read first so that restore() can set it on both ways out. It belongs
    // to the connection and would otherwise stay changed for later deletes.
    previous = _db.queryInt("PRAGMA secure_delete").value_or(0);
    _db.exec("PRAGMA secure_delete = FAST");
  }
  auto restore = [&] {
    if (secure) _db.exec("PRAGMA secure_delete = " + std::to_string(previous));
  };
  try {
    // Full-text entries go before the rows, because their text is recomputed from the bodies still
    // stored there.
    ftsDeleteWhere(_db, "chat = ?", chat);
    _db.run("DELETE FROM msg WHERE chat = ?", chat);
    dropSegments(_db, chat);
  } catch (...) {
    try {
      restore();
    } catch (...) {
      // The wipe's own failure is the one that matters.
    }
    throw;
  }
  restore();
}

// Inserts the message, or updates the stored one unless that is newer. With quotes set, an update
// also refreshes the text quoted in stored replies.
void DeviceStoreWorker::write(int64_t chat, int64_t home, const Json& message, bool quotes) {
  const int64_t id = idOf(message);
  const std::string body = kit::dumpJson(message);
  const int64_t edit = kit::intOr(message, "edit_date", 0);
  const std::optional<int64_t> reply = replyIdOf(message);
  const std::optional<std::string> file = fileIdOf(message);

  std::optional<int64_t> rid;
  int64_t storedEdit = 0;
  std::string storedBody;
  {
    // The block ends the SELECT before the row it read is changed.
    SqliteStmt stmt = _db.query("SELECT rid, edit, body FROM msg WHERE chat = ? AND home = ? AND id = ?");
    stmt.bindAll(chat, home, id);
    if (stmt.step()) {
      rid = stmt.int64(0);
      storedEdit = stmt.int64(1);
      storedBody = stmt.text(2);
    }
  }
  if (!rid) {
    _db.run(
        "INSERT INTO msg (chat, home, id, edit, reply, file, bytes, body) VALUES (?, ?, ?, ?, ?, ?, "
        "length(CAST(? AS BLOB)) + 48, ?)",
        chat, home, id, edit, reply, file, body, body);
    // The full-text entry is tied to the message by the rowid of the insert just made, so no other
    // insert may come between.
    ftsInsert(_db, _db.lastInsertRowid(), body);
    return;
  }
  // With a stored edit date of 100, a message of 90 is ignored, one of 120 is written, and one of
  // 100 is written only if its body differs.
  if (edit < storedEdit) return;
  if (edit == storedEdit && body == storedBody) return;
  // The old full-text entry must go first: its text is recomputed from the body about to be replaced.
  ftsDelete(_db, *rid, storedBody);
  _db.run("UPDATE msg SET edit = ?, reply = ?, file = ?, bytes = length(CAST(? AS BLOB)) + 48, body = ? WHERE rid = ?",
          edit, reply, file, body, body, *rid);
  ftsInsert(_db, *rid, body);
  if (quotes) {
    // Only replies that hold a quote object are changed, and quotes marked deleted or hidden stay
    // as they are. The quoted text is cut to 200 code points.
    setBody("json_set(body, '$.reply.text', ?)", {kit::truncateCodePoints(kit::stringOr(message, "text"), 200)},
            "chat = ? AND home = ? AND reply = ? AND json_type(body, '$.reply') = 'object' AND "
            "json_extract(body, '$.reply.deleted') IS NULL AND json_extract(body, '$.reply.hidden') IS NULL",
            {chat, home, id});
  }
}

// ---- Operations -------------------------------------------------------------------------------------

void DeviceStoreWorker::applyOp(const HomesOp& op) {
  // The whole map is replaced at once, so chats missing from the operation are gone from it. Chat
  // ids become text because JSON keys are strings.
  Json map = Json::object();
  for (const auto& [chat, origin] : op.homes) map[std::to_string(chat)] = origin;
  _db.run("INSERT OR REPLACE INTO meta (key, value) VALUES ('homes', ?)", kit::dumpJson(map));
}

void DeviceStoreWorker::applyOp(const UsedAtOp& op) {
  _db.run("UPDATE chats SET used_at = ? WHERE chat = ?", op.usedAt, op.chat);
}

void DeviceStoreWorker::applyOp(const ChatRowOp& op) {
  std::optional<std::string> summary;
  if (op.summary) summary = kit::dumpJson(*op.summary);
  // Without a home only an existing row can be updated. An absent summary keeps the stored one
  // through coalesce, and the null bound for used_at does the same.
  if (!op.home) {
    _db.run("UPDATE chats SET summary = coalesce(?, summary), sort_date = ?, used_at = coalesce(?, used_at) WHERE chat = ?",
            summary, op.sortDate, kNull, op.chat);
    return;
  }
  const int64_t home = homeId(_db, *op.home);
  // A new row starts with its sort date as used_at. An existing row keeps its used_at and also its
  // home, which the update part leaves out; RehomeOp is what moves a chat.
  _db.run(
      "INSERT INTO chats (chat, home, summary, sort_date, used_at) VALUES (?, ?, ?, ?, ?) ON CONFLICT (chat) DO UPDATE "
      "SET summary = coalesce(excluded.summary, summary), sort_date = excluded.sort_date, used_at = coalesce(?, used_at)",
      op.chat, home, summary, op.sortDate, op.sortDate, kNull);
}

void DeviceStoreWorker::applyOp(const BlockOp& op) {
  for (size_t start = 0; start < op.senders.size(); start += kChunk) {
    const size_t count = std::min(kChunk, op.senders.size() - start);
    // Only the keys come into memory; each body stays in SQLite while its row and entry go.
    std::vector<std::pair<int64_t, TouchKey>> found;
    {
      // Only negative chat ids are searched, so the senders' messages in other chats stay.
      SqliteStmt stmt = _db.prepareOnce("SELECT rid, chat, home, id FROM msg WHERE chat < 0 AND "
                                        "json_extract(body, '$.from.id') IN (" + placeholders(count) + ")");
      for (size_t i = 0; i < count; ++i) stmt.bind(static_cast<int>(i + 1), op.senders[start + i]);
      while (stmt.step()) found.emplace_back(stmt.int64(0), TouchKey{stmt.int64(1), stmt.int64(2), stmt.int64(3)});
    }
    // Deleting starts after the SELECT has closed, so the rows found do not shift under it.
    for (const auto& [rid, key] : found) {
      removeRow(_db, rid);
      touch(key.chat, key.home, key.id, op.seq, TouchKind::gone);
    }
  }
}

void DeviceStoreWorker::applyOp(const ClampHomeOp& op) {
  // A server with no row in homes has nothing to clamp, and the lookup does not create one.
  const auto home = _db.queryInt("SELECT home FROM homes WHERE url = ?", op.home);
  if (!home) return;
  const std::vector<int64_t> chats = chatsAt(_db, *home);
  for (int64_t chat : chats) clamp(_db, chat, *home);
}

void DeviceStoreWorker::applyOp(const DropHomeOp& op) {
  const auto home = _db.queryInt("SELECT home FROM homes WHERE url = ?", op.home);
  if (!home) return;
  const std::vector<int64_t> chats = chatsAt(_db, *home);
  // The messages and the server's mark go, while its chat rows and its row in homes stay.
  for (int64_t chat : chats) wipeChat(chat, false);
  _db.run("DELETE FROM marks WHERE home = ?", *home);
}

void DeviceStoreWorker::applyOp(const RehomeOp& op) {
  // The old messages go first: their rows carry the former home, and lookups under the new one
  // would not find them.
  wipeChat(op.chat, false);
  _db.run("UPDATE chats SET home = ? WHERE chat = ?", homeId(_db, op.home), op.chat);
}

void DeviceStoreWorker::applyOp(const DropChatOp& op) {
  wipeChat(op.chat, false);
  // Once the row is gone, home() finds nothing for this chat, so later puts and patches are
  // skipped until a ChatRowOp with a home adds it again.
  _db.run("DELETE FROM chats WHERE chat = ?", op.chat);
}

// The one operation that can ask for a secure wipe; the other callers pass false.
void DeviceStoreWorker::applyOp(const WipeChatOp& op) { wipeChat(op.chat, op.secure); }

void DeviceStoreWorker::applyOp(const TooLongOp& op) {
  const auto home = this->home(op.chat, op.home, TooLongOp::kName);
  if (!home) return;
  clamp(_db, op.chat, *home);
  for (int64_t id : op.stale) {
    // The replies to the stale message are listed before cut() runs, then marked blind together
    // with it.
    std::vector<int64_t> replies;
    {
      SqliteStmt stmt = _db.query("SELECT id FROM msg WHERE chat = ? AND home = ? AND reply = ?");
      stmt.bindAll(op.chat, *home, id);
      while (stmt.step()) replies.push_back(stmt.int64(0));
    }
    cut(_db, op.chat, *home, id);
    touch(op.chat, *home, id, op.seq, TouchKind::blind);
    for (int64_t reply : replies) touch(op.chat, *home, reply, op.seq, TouchKind::blind);
  }
}

void DeviceStoreWorker::applyOp(const TouchOp& op) {
  // Takes the home from homeId() rather than home(), so the chat needs no row here.
  touch(op.chat, homeId(_db, op.home), op.id, op.seq, op.kind);
}

void DeviceStoreWorker::applyOp(const FilesGoneOp& op) {
  for (size_t start = 0; start < op.files.size(); start += kChunk) {
    const size_t count = std::min(kChunk, op.files.size() - start);
    std::vector<SqlArg> ids;
    for (size_t i = 0; i < count; ++i) ids.emplace_back(op.files[start + i]);
    // The keys are gathered before the update, which does not report which rows it changed.
    std::vector<TouchKey> hit;
    {
      SqliteStmt stmt = _db.prepareOnce("SELECT chat, home, id FROM msg WHERE file IN (" + placeholders(count) + ")");
      int index = 0;
      bindArgs(stmt, index, ids);
      while (stmt.step()) hit.push_back({stmt.int64(0), stmt.int64(1), stmt.int64(2)});
    }
    // json('true') stores a JSON boolean; a plain 'true' would be stored as a string.
    setBody("json_set(body, '$.file.gone', json('true'))", {}, "file IN (" + placeholders(count) + ")", ids,
            Shape::perLength);
    for (const TouchKey& key : hit) touch(key.chat, key.home, key.id, op.seq, TouchKind::row);
  }
  // Every file is recorded, including those that no stored message refers to.
  for (const std::string& file : op.files) setGoneFile(file, op.seq);
}

void DeviceStoreWorker::applyOp(const VoiceListenedOp& op) {
  // Without the extra condition json_set could add a voice object to a message that has none. Such
  // a message is left unchanged and touched as blind.
  patch(VoiceListenedOp::kName, op.seq, op.chat, op.home, op.id, "json_set(body, '$.file.voice.listened', json('true'))",
        {}, " AND json_type(body, '$.file.voice') = 'object'");
}

void DeviceStoreWorker::applyOp(const ReactionOp& op) {
  // No reaction is written as a JSON null in the body; the key is not removed.
  const SqlArg reaction = op.reaction ? SqlArg(*op.reaction) : SqlArg(kNull);
  patch(ReactionOp::kName, op.seq, op.chat, op.home, op.id, "json_set(body, '$.reaction', ?)", {reaction});
}

void DeviceStoreWorker::applyOp(const DeleteOp& op) {
  const auto home = this->home(op.chat, op.home, DeleteOp::kName);
  if (!home) return;
  removeMessage(_db, op.chat, *home, op.id);
  Json quote = Json::object();
  quote["id"] = op.id;
  quote["deleted"] = true;
  // Replies to message 7 get {"id":7,"deleted":true} in place of their quote, even when message 7
  // itself is not stored. json(?) makes it an object rather than a string, and the deleted key
  // keeps write() from filling in the quoted text later.
  setBody("json_set(body, '$.reply', json(?))", {kit::dumpJson(quote)}, "chat = ? AND home = ? AND reply = ?",
          {op.chat, *home, op.id});
  touch(op.chat, *home, op.id, op.seq, TouchKind::gone);
}

void DeviceStoreWorker::applyOp(const PutOp& op) {
  if (!storable(op.message)) {
    // Refused here too, so one bad message can never fail its batch and every batch merged after it.
    logLine("store write", "skipped a malformed message");
    return;
  }
  const auto home = this->home(op.chat, op.home, PutOp::kName);
  if (!home) return;
  const int64_t id = idOf(op.message);
  write(op.chat, *home, op.message, true);
  // Touched as a row even when write() kept the stored version, because a row is there in either
  // case.
  touch(op.chat, *home, id, op.seq, TouchKind::row);
  // A message outside the known segments gets one of its own, from its id to the same id.
  if (!segmentOf(_db, op.chat, *home, id)) cover(_db, op.chat, *home, id, id);
}

}  // namespace plimo::store
