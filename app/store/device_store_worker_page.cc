// Writing a page of history: the page's messages (unless a later local change wins), the range the
// page proves complete, and the chat's claim to reach the live head.

#include "app/kit/log.h"
#include "app/store/device_store_worker.h"
#include "app/store/store_database.h"
#include "app/store/store_segments.h"

namespace plimo::store {

namespace {

// An empty page of newer messages still reaches the head if it has an anchor, because then nothing
// follows that anchor. An empty page around a message gives no id to end at, so it does not count.
bool reachesHead(const PageOp& op, bool hasMessages) {
  switch (op.kind) {
    case PageKind::newest:
      return true;
    case PageKind::before:
      return false;
    case PageKind::around:
      return !op.hasNewer && hasMessages;
    case PageKind::newer:
      return !op.hasNewer && (hasMessages || op.after.has_value());
  }
  return false;
}

}  // namespace

// The order of steps matters: the chat row must exist before its home is looked up, rows are
// written before the last loop asks which ids have none, and the cuts follow the covers so that a
// range recorded here cannot hide them again.
void DeviceStoreWorker::applyOp(const PageOp& op) {
  if (!_db.exists("SELECT 1 FROM chats WHERE chat = ?", op.chat)) {
    std::optional<std::string> summary;
    if (op.summary) summary = kit::dumpJson(*op.summary);
    _db.run("INSERT INTO chats (chat, home, summary, sort_date, used_at) VALUES (?, ?, ?, ?, ?)", op.chat,
            homeId(_db, op.home), summary, op.sortDate, op.usedNow ? _wallMs : op.sortDate);
  }
  const auto home = this->home(op.chat, op.home, PageOp::kName);
  if (!home) return;

  // A malformed message is not stored; the page then proves no range, since the store would claim
  // completeness over a message it does not hold.
  std::vector<const Json*> messages;
  bool malformed = false;
  for (const Json& message : op.messages) {
    if (storable(message)) {
      messages.push_back(&message);
    } else {
      malformed = true;
    }
  }
  if (malformed) logLine("store write", "skipped a malformed message");
  const bool hasMessages = !messages.empty();

  // Only a live page may extend a range to kHead, so any other page that ends at the head clamps
  // the chat first and then covers no further than its own last id.
  if (!op.live && reachesHead(op, hasMessages)) clamp(_db, op.chat, *home);

  for (const Json* message : messages) {
    const int64_t id = idOf(*message);
    // A local change made after the page was asked for wins. With askedAt 10, a touch of seq 12
    // skips the message and one of seq 10 does not. A skipped message still counts for the page's
    // ends below.
    if (auto t = _touches.find({op.chat, *home, id}); t != _touches.end() && t->second.seq > op.askedAt) continue;
    const std::optional<std::string> fileId = [&]() -> std::optional<std::string> {
      const Json* file = kit::member(*message, "file");
      if (file == nullptr || !file->is_object()) return std::nullopt;
      const Json* fid = kit::member(*file, "id");
      return fid != nullptr ? kit::asString(*fid) : std::nullopt;
    }();
    if (fileId) {
      // The page was asked for before the file was noted as gone, so its JSON may still show the
      // file as present; the stored copy is marked instead.
      if (auto g = _goneFiles.find(*fileId); g != _goneFiles.end() && g->second > op.askedAt) {
        Json copy = *message;
        copy["file"]["gone"] = true;
        write(op.chat, *home, copy, false);
        continue;
      }
    }
    write(op.chat, *home, *message, false);
  }

  if (!malformed) {
    // The page's ends; taken as the lowest and highest id so that a page out of order never records a
    // range it does not prove.
    int64_t first = 0, last = 0;
    if (hasMessages) {
      first = last = idOf(*messages.front());
      for (const Json* message : messages) {
        first = std::min(first, idOf(*message));
        last = std::max(last, idOf(*message));
      }
    }
    // A page that is not full covers down to 0. Fifty messages 101 to 150 with older ones left
    // prove only from 101; twelve messages 5 to 40 prove from 0.
    const bool fullPage = messages.size() >= 50 && op.hasOlder;
    auto coverHead = [&](int64_t lo, int64_t hi) {
      if (op.live) {
        cover(_db, op.chat, *home, lo, kHead);
        _db.run("UPDATE chats SET head_live = 1 WHERE chat = ?", op.chat);
      } else {
        cover(_db, op.chat, *home, lo, hi);
      }
    };
    switch (op.kind) {
      case PageKind::newest:
        if (hasMessages) {
          coverHead(fullPage ? first : 0, last);
        } else if (op.live) {
          coverHead(0, kHead);
        }
        break;
      case PageKind::before:
        // The range runs up to the anchor and not just to the last id: before 200, a full page of
        // 140 to 189 covers 140 to 199, as nothing lies between.
        if (op.before) cover(_db, op.chat, *home, fullPage ? first : 0, oneBelow(*op.before));
        break;
      case PageKind::around:
      case PageKind::newer: {
        const std::optional<int64_t> anchor = op.kind == PageKind::newer ? op.after : std::nullopt;
        if (!hasMessages && !anchor) break;
        const int64_t anchorId = anchor.value_or(0);
        const int64_t lo = !op.hasOlder ? 0 : (!anchor ? first : oneAbove(anchorId));
        const int64_t hi = hasMessages ? last : anchorId;
        if (op.hasNewer) {
          cover(_db, op.chat, *home, lo, hi);
        } else {
          coverHead(lo, hi);
        }
        break;
      }
    }
  }

  // A blind touch newer than the page may concern a message that has no row. Its id is cut, or the
  // range would claim completeness over it. This runs for malformed pages too.
  const auto end = _touches.upper_bound({op.chat, *home, INT64_MAX});
  for (auto it = _touches.lower_bound({op.chat, *home, INT64_MIN}); it != end; ++it) {
    const auto& [key, touch] = *it;
    if (touch.kind != TouchKind::blind || touch.seq <= op.askedAt) continue;
    if (!_db.exists("SELECT 1 FROM msg WHERE chat = ? AND home = ? AND id = ?", op.chat, *home, key.id)) {
      cut(_db, op.chat, *home, key.id);
    }
  }
}

}  // namespace plimo::store
