// Boot and history reads. A read answers from inside one known range only, so it never skips a gap,
// and says whether its window reaches the chat's first message and its live head.

#include <charconv>

#include "app/kit/format_error.h"
#include "app/store/device_store_worker.h"
#include "app/store/store_database.h"
#include "app/store/store_segments.h"

namespace plimo::store {

namespace {

constexpr int64_t kBootWindow = 60;

// Throws instead of skipping, so one damaged row fails the whole read or boot; `what` names the
// kind of row in the error.
Json parseStored(const std::string& text, const char* what) {
  std::optional<Json> value = kit::parseJsonObject(text);
  if (!value) throw FormatError(std::string(what) + ": stored JSON is not an object");
  return std::move(*value);
}

}  // namespace

// The chat must exist and still belong to this origin. A chat that has moved to another home gives
// no value, and the reads below then answer nothing rather than rows of the wrong server.
std::optional<int64_t> DeviceStoreWorker::readHome(int64_t chat, const std::string& origin) {
  return _db.queryInt("SELECT c.home FROM chats c JOIN homes h ON h.home = c.home WHERE c.chat = ? AND h.url = ?", chat,
                      origin);
}

// The inner query picks which rows survive the limit and the outer one puts them in ascending
// order. With ids 1 to 5 and a limit of 2, newestFirst gives 4, 5 and otherwise 1, 2. The early
// return also matters because SQLite takes a negative LIMIT as no limit.
std::vector<Json> DeviceStoreWorker::rows(int64_t chat, int64_t home, int64_t lo, int64_t hi, int64_t limit,
                                          bool newestFirst) {
  std::vector<Json> out;
  if (limit <= 0 || hi < lo) return out;
  SqliteStmt stmt = _db.query(std::string("SELECT body FROM (SELECT id, body FROM msg WHERE chat = ? AND home = ? AND "
                                          "id BETWEEN ? AND ? ORDER BY id ") +
                              (newestFirst ? "DESC" : "ASC") + " LIMIT ?) ORDER BY id");
  stmt.bindAll(chat, home, lo, hi, limit);
  while (stmt.step()) out.push_back(parseStored(stmt.text(0), "message"));
  return out;
}

// rangeLo and rangeHi bound the known range, lo and hi the part that was asked for. With no
// messages, first and last are placed just outside that part, so the probes still look at the rest
// of the range. In a range of 100 to 500, reading before 100 gives hi 99, first 100 and last 99:
// nothing older is probed, and newer rows are sought from 100 to 500.
StoreWindow DeviceStoreWorker::window(int64_t chat, int64_t home, int64_t rangeLo, int64_t rangeHi, int64_t lo,
                                      int64_t hi, std::vector<Json> messages) {
  const int64_t first = messages.empty() ? oneAbove(hi) : idOf(messages.front());
  const int64_t last = messages.empty() ? oneBelow(lo) : idOf(messages.back());
  auto any = [&](int64_t from, int64_t to) {
    return _db.exists("SELECT 1 FROM msg WHERE chat = ? AND home = ? AND id BETWEEN ? AND ? LIMIT 1", chat, home, from,
                      to);
  };
  const bool older = first > rangeLo && any(rangeLo, first - 1);
  const bool newer = rangeHi > last && any(last + 1, rangeHi);
  StoreWindow out;
  out.messages = std::move(messages);
  // A range that starts above 0 says nothing about what lies below it, so a lack of older rows is
  // not enough. The same holds for the head and kHead.
  out.reachesOldest = rangeLo == 0 && !older;
  out.reachesHead = rangeHi == kHead && !newer;
  return out;
}

std::optional<StoreWindow> DeviceStoreWorker::readNewest(int64_t chat, const std::string& origin, int64_t limit) {
  const auto home = readHome(chat, origin);
  if (!home) return std::nullopt;
  std::optional<Segment> range;
  // The range that ends at kHead is preferred. Without one, the range around the highest stored id
  // is used, and the window then reports that it does not reach the head.
  if (auto lo = _db.queryInt("SELECT lo FROM seg WHERE chat = ? AND home = ? AND hi = ?", chat, *home, kHead)) {
    range = Segment{*lo, kHead};
  } else if (auto highest = _db.queryInt("SELECT max(id) AS m FROM msg WHERE chat = ? AND home = ?", chat, *home)) {
    range = segmentOf(_db, chat, *home, *highest);
  }
  if (!range) return std::nullopt;
  return window(chat, *home, range->lo, range->hi, range->lo, range->hi,
                rows(chat, *home, range->lo, range->hi, limit, true));
}

std::optional<StoreWindow> DeviceStoreWorker::readBefore(int64_t chat, const std::string& origin, int64_t before,
                                                         int64_t limit) {
  const auto home = readHome(chat, origin);
  if (!home) return std::nullopt;
  // The anchor itself need not be stored, but it must lie in a known range; otherwise there could
  // be a gap between it and the rows returned.
  const auto range = segmentOf(_db, chat, *home, before);
  if (!range) return std::nullopt;
  const int64_t hi = oneBelow(before);
  return window(chat, *home, range->lo, range->hi, range->lo, hi, rows(chat, *home, range->lo, hi, limit, true));
}

std::optional<StoreWindow> DeviceStoreWorker::readAround(int64_t chat, const std::string& origin, int64_t id,
                                                         int64_t limit) {
  const auto home = readHome(chat, origin);
  if (!home) return std::nullopt;
  const auto range = segmentOf(_db, chat, *home, id);
  if (!range) return std::nullopt;
  // Unlike the other anchored reads, this one needs the message itself to be stored, as the caller
  // wants to show it.
  if (!_db.exists("SELECT 1 FROM msg WHERE chat = ? AND home = ? AND id = ?", chat, *home, id)) return std::nullopt;
  // The limit applies to each side, and the anchor comes only from the second read, so it is not
  // doubled. A limit of 25 gives at most 25 older messages, the anchor and 24 newer ones.
  std::vector<Json> messages = rows(chat, *home, range->lo, oneBelow(id), limit, true);
  std::vector<Json> after = rows(chat, *home, id, range->hi, limit, false);
  for (Json& message : after) messages.push_back(std::move(message));
  return window(chat, *home, range->lo, range->hi, range->lo, range->hi, std::move(messages));
}

std::optional<StoreWindow> DeviceStoreWorker::readAfter(int64_t chat, const std::string& origin, int64_t after,
                                                        int64_t limit) {
  const auto home = readHome(chat, origin);
  if (!home) return std::nullopt;
  const auto range = segmentOf(_db, chat, *home, after);
  if (!range) return std::nullopt;
  // Rows are taken oldest first, so the window continues directly after the anchor; newest first
  // would leave a hole between them when the limit cuts.
  const int64_t lo = oneAbove(after);
  return window(chat, *home, range->lo, range->hi, lo, range->hi, rows(chat, *home, lo, range->hi, limit, false));
}

// Homes are loaded first because chats and marks store only the home's number. A number without a
// server throws and ends the whole boot.
StoreBoot DeviceStoreWorker::boot(size_t windowCount) {
  StoreBoot boot;
  std::map<int64_t, std::string> origins;
  {
    SqliteStmt stmt = _db.query("SELECT home, url FROM homes");
    while (stmt.step()) origins[stmt.int64(0)] = stmt.text(1);
  }
  auto originOf = [&](int64_t home) -> const std::string& {
    auto it = origins.find(home);
    if (it == origins.end()) throw FormatError("chat home " + std::to_string(home) + " has no server");
    return it->second;
  };
  {
    // This order also decides which chats get a window below; the chat id breaks ties so that the
    // choice is stable.
    SqliteStmt stmt = _db.query("SELECT chat, home, summary, head_live, sort_date FROM chats ORDER BY sort_date DESC, chat");
    while (stmt.step()) {
      StoreChat chat;
      chat.chat = stmt.int64(0);
      chat.home = originOf(stmt.int64(1));
      if (!stmt.isNull(2)) chat.summary = parseStored(stmt.text(2), "summary");
      chat.headLive = stmt.int64(3) == 1;
      boot.chats.push_back(std::move(chat));
    }
  }
  if (auto homes = _db.queryText("SELECT value FROM meta WHERE key = 'homes'")) {
    const Json map = parseStored(*homes, "homes");
    for (const auto& [key, value] : map.items()) {
      int64_t chat = 0;
      const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), chat);
      // The whole key must be a number that fits: "12" passes, "12a" stops early and is refused.
      if (ec != std::errc() || end != key.data() + key.size() || !value.is_string()) {
        throw FormatError("homes: malformed entry");
      }
      boot.homes[chat] = value.get<std::string>();
    }
  }
  {
    SqliteStmt stmt = _db.query("SELECT home, epoch, pts FROM marks");
    while (stmt.step()) boot.marks[originOf(stmt.int64(0))] = StoreMark{stmt.text(1), stmt.int64(2)};
  }
  const size_t windows = std::min<size_t>(boot.chats.size(), windowCount);
  for (size_t i = 0; i < windows; ++i) {
    const StoreChat& chat = boot.chats[i];
    // A chat with no known range keeps its row in boot.chats but gets no entry in newest or
    // reachesOldest.
    if (auto newest = readNewest(chat.chat, chat.home, kBootWindow)) {
      boot.reachesOldest[chat.chat] = newest->reachesOldest;
      boot.newest[chat.chat] = std::move(newest->messages);
    }
  }
  return boot;
}

}  // namespace plimo::store
