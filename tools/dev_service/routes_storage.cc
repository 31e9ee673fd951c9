// The account's server storage: usage per file kind and per chat, the stored files page by page
// with filters and sorting, and deleting files by id or by filter.
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "tools/dev_service/auth.h"
#include "tools/dev_service/file_store.h"
#include "tools/dev_service/model.h"
#include "tools/dev_service/router.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/services.h"
#include "tools/dev_service/socket_hub.h"

namespace plimo::dev {
namespace {

// Reports, lists and deletes the stored files of the chats an account belongs to. summary, page
// and remove all get their files from filesOf, which applies membership and the filter, so no
// handler reaches a file of a chat the caller isn't in. Files live in the model's FileStore, and
// StorageFaults, also held by the model, changes what these handlers report. Deleting a file that
// is marked as held only flags it as dropped; it stays in the store and still counts in the
// totals. The control handler sets the faults and the held marks.
constexpr int64_t kDefaultQuota = int64_t{5} << 30;
constexpr int64_t kMaxPage = 200;

// What tests set through /_control/storage: ids the next deletes report as missed (and leave alone),
// the regions every summary and page names as not gathered, and the accounts' quota.
struct StorageFaults {
  std::set<std::string> missed;
  Json partial = Json::array();
  // In bytes; the default is 5 × 2^30 = 5368709120, which is why the shift is done in 64 bits.
  int64_t quota = kDefaultQuota;
};

// Kinds not named here become "other", so every file lands in one of the six categories summary
// lists.
std::string categoryOf(const StoredFile& file) {
  if (file.kind == "document") return "file";
  if (file.kind == "photo" || file.kind == "video" || file.kind == "audio" || file.kind == "voice") return file.kind;
  return "other";
}

// A default Filter lets every file through; remove uses one to get all of the caller's files.
struct Filter {
  std::optional<std::string> category;
  std::optional<int64_t> chat;  // as the caller sees it
  int64_t olderThan = 0;        // seconds; 0 means any age
};

// The caller's files (those of chats they are in) that pass the filter.
std::vector<const StoredFile*> filesOf(Services& s, int64_t account, const Filter& filter) {
  // The pointers refer to entries of the store, so they must not be used once those files have
  // been dropped.
  std::vector<const StoredFile*> out;
  int64_t now = nowMs() / 1000;
  for (const auto& [id, file] : s.model.extra<FileStore>().files) {
    const Chat* chat = s.model.chat(file.chat);
    // Files whose chat is gone are left out here, which lets summary and itemJson dereference the
    // chat without a check of their own.
    if (chat == nullptr || !s.model.isMember(*chat, account)) continue;
    if (filter.category && categoryOf(file) != *filter.category) continue;
    if (filter.chat && s.model.visibleChatId(*chat, account) != *filter.chat) continue;
    // With now at 1000000 and olderThan 86400, files dated up to 913600 stay; one exactly that old
    // is included.
    if (filter.olderThan > 0 && file.date > now - filter.olderThan) continue;
    out.push_back(&file);
  }
  return out;
}

// A missing key gives no value, but a value that isn't a number is an error and not ignored.
std::optional<int64_t> queryInt(const Request& request, const char* key) {
  auto found = request.query.find(key);
  if (found == request.query.end()) return std::nullopt;
  std::optional<int64_t> value = parseInt64(found->second);
  if (!value) throw HttpError(400, "Yêu cầu không hợp lệ.", "bad_request");
  return value;
}

Filter filterFromQuery(const Request& request) {
  Filter filter;
  // The text isn't checked against the known categories; an unknown one matches no file and gives
  // an empty result.
  if (auto found = request.query.find("category"); found != request.query.end()) filter.category = found->second;
  filter.chat = queryInt(request, "chat");
  filter.olderThan = queryInt(request, "older_than").value_or(0);
  return filter;
}

// Builds all totals in one pass over the filtered files. A filter therefore narrows used, free and
// pct as well, not just the lists.
Reply summary(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  Filter filter = filterFromQuery(request);
  std::vector<const StoredFile*> files = filesOf(s, caller.accountId, filter);
  std::map<std::string, std::pair<int64_t, int64_t>> byCategory;  // bytes, count
  std::map<std::string, std::pair<int64_t, int64_t>> keptByCategory;  // bytes, count
  std::map<int64_t, const StoredFile*> firstOfChat;
  std::map<int64_t, Json> byChat;
  int64_t used = 0;
  for (const StoredFile* file : files) {
    used += file->size;
    auto& category = byCategory[categoryOf(*file)];
    category.first += file->size;
    category.second += 1;
    // Dropped files are counted here in addition to the full totals, so the kept figures are a
    // part of bytes and count, not an extra to add.
    if (file->dropped) {
      auto& kept = keptByCategory[categoryOf(*file)];
      kept.first += file->size;
      kept.second += 1;
    }
    const Chat* chat = s.model.chat(file->chat);
    int64_t seen = s.model.visibleChatId(*chat, caller.accountId);
    Json& row = byChat[seen];
    // A new map entry is null, which marks the first file of this chat; the row is then set up
    // with zeros for the sums below.
    if (row.is_null()) {
      std::string title = chat->title;
      // A chat without a title takes the name of the account whose id equals the chat id the
      // caller sees, if there is one.
      if (title.empty()) {
        if (const Account* peer = s.model.account(seen)) title = peer->name;
      }
      row = Json{{"chat_id", seen},
                 {"type", chat->kind == ChatKind::group ? "group" : chat->kind == ChatKind::bot ? "bot" : "person"},
                 {"title", title},
                 {"bytes", 0},
                 {"count", 0},
                 {"by_me", 0},
                 {"by_bot", 0},
                 {"chat_kind", chat->kind == ChatKind::person ? "person" : ""},
                 {"kept_count", 0},
                 {"kept_bytes", 0}};
    }
    if (file->dropped) {
      row["kept_count"] = row["kept_count"].get<int64_t>() + 1;
      row["kept_bytes"] = row["kept_bytes"].get<int64_t>() + file->size;
    }
    row["bytes"] = row["bytes"].get<int64_t>() + file->size;
    row["count"] = row["count"].get<int64_t>() + 1;
    // Both fields hold bytes, not counts, and together they equal the row's bytes. Whatever the
    // caller didn't send goes to by_bot, in group and person chats too.
    const char* side = file->sender == caller.accountId ? "by_me" : "by_bot";
    row[side] = row[side].get<int64_t>() + file->size;
  }
  Json categories = Json::array();
  // A fixed list keeps the order steady, and looking up a missing key creates zeros, so categories
  // without files are still listed.
  for (const char* key : {"photo", "video", "file", "audio", "voice", "other"}) {
    auto [bytes, count] = byCategory[key];
    auto [keptBytes, keptCount] = keptByCategory[key];
    categories.push_back(
        Json{{"key", key}, {"bytes", bytes}, {"count", count}, {"kept_count", keptCount}, {"kept_bytes", keptBytes}});
  }
  Json chats = Json::array();
  for (auto& [id, row] : byChat) chats.push_back(row);
  const int64_t quota = s.model.extra<StorageFaults>().quota;
  // A quota of 0 gives 0 and avoids dividing by it. With 6 GiB used of 5 GiB the result would be
  // 120, so it is held at 100, while free is held at 0.
  double pct = quota <= 0 ? 0 : std::min(100.0, 100.0 * static_cast<double>(used) / static_cast<double>(quota));
  return Reply::ok(Json{{"used", used},
                        {"quota", quota},
                        {"free", std::max<int64_t>(0, quota - used)},
                        {"pct", pct},
                        {"categories", categories},
                        {"chats", chats},
                        {"partial", s.model.extra<StorageFaults>().partial}});
}

// Expects a file that came from filesOf, since the chat pointer is used without a null check.
Json itemJson(Services& s, int64_t account, const StoredFile& file) {
  const Chat* chat = s.model.chat(file.chat);
  return Json{{"file_id", file.id},
              {"chat_id", s.model.visibleChatId(*chat, account)},
              {"category", categoryOf(file)},
              {"name", file.name},
              {"size", file.size},
              {"date", file.date},
              {"thumb", file.kind == "photo"},
              {"duration", 0},
              {"sender", file.sender == account ? "user" : "bot"},
              {"home", ""},
              {"width", 0},
              {"height", 0},
              {"held_by", file.heldBy},
              {"dropped", file.dropped}};
}

Reply page(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  std::vector<const StoredFile*> files = filesOf(s, caller.accountId, filterFromQuery(request));
  std::string sort = request.query.count("sort") ? request.query.at("sort") : "new";
  if (sort != "size" && sort != "new" && sort != "old") throw HttpError(400, "Cách sắp xếp không hợp lệ.", "bad_sort");
  // Files of equal size fall back to newest first. Where message ids are equal too, the stable
  // sort keeps the order of filesOf.
  std::stable_sort(files.begin(), files.end(), [&](const StoredFile* a, const StoredFile* b) {
    if (sort == "size" && a->size != b->size) return a->size > b->size;
    if (sort == "old") return a->messageId < b->messageId;
    return a->messageId > b->messageId;
  });
  // The cursor is a position in the sorted list, not an id. It must be sent with the same sort and
  // filter, or it points at other files.
  int64_t offset = queryInt(request, "cursor").value_or(0);
  int64_t limit = std::clamp<int64_t>(queryInt(request, "limit").value_or(60), 1, kMaxPage);
  if (offset < 0) throw HttpError(400, "Yêu cầu không hợp lệ.", "bad_request");
  Json items = Json::array();
  for (int64_t i = offset; i < static_cast<int64_t>(files.size()) && i < offset + limit; ++i) {
    items.push_back(itemJson(s, caller.accountId, *files[i]));
  }
  // With 130 files and limit 60, the pages start at 0, 60 and 120, and next is "60", "120" and
  // then null. A start past the end gives an empty page and null.
  Json next = offset + limit < static_cast<int64_t>(files.size()) ? Json(std::to_string(offset + limit)) : Json();
  return Reply::ok(Json{{"items", items}, {"next", next}, {"partial", s.model.extra<StorageFaults>().partial}});
}

// First settles which ids to delete, from a list or a filter, then handles them one by one in a
// shared loop. If the list holds a held file of 100 bytes, a file set as missed and a plain one of
// 50 bytes, the reply has deleted 2, freed 50 and one id each in missed and kept.
Reply remove(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  Json body = request.jsonObject();
  std::vector<std::string> chosen;
  Json missed = Json::array();
  FileStore& store = s.model.extra<FileStore>();
  if (body.contains("file_ids")) {
    if (!body["file_ids"].is_array()) throw HttpError(400, "Yêu cầu không hợp lệ.", "bad_request");
    std::vector<const StoredFile*> mine = filesOf(s, caller.accountId, Filter{});
    for (const Json& id : body["file_ids"]) {
      std::string text = id.is_string() ? id.get<std::string>() : "";
      bool found = std::any_of(mine.begin(), mine.end(), [&](const StoredFile* f) { return f->id == text; });
      if (found) {
        chosen.push_back(text);
      } else {
        // Ids the caller has no file for are reported as missed, whether they don't exist or
        // belong to a chat of others.
        missed.push_back(id);
      }
    }
  } else if (body.contains("filter") && body["filter"].is_object()) {
    const Json& f = body["filter"];
    Filter filter;
    filter.category = optionalText(f, "category");
    filter.chat = optionalInt(f, "chat");
    filter.olderThan = optionalInt(f, "older_than").value_or(0);
    std::vector<const StoredFile*> matched = filesOf(s, caller.accountId, filter);
    // Lets a client delete exactly the number it showed the user: if the filter now matches a
    // different number, nothing is deleted and the reply carries the new count.
    if (auto expect = optionalInt(body, "expect_count"); expect && *expect != static_cast<int64_t>(matched.size())) {
      return Reply::json(409, Json{{"error", "Số tệp đã thay đổi."},
                                   {"code", "count_changed"},
                                   {"count", static_cast<int64_t>(matched.size())}});
    }
    // Ids are copied because the loop below drops files, after which the matched pointers could no
    // longer be followed.
    for (const StoredFile* file : matched) chosen.push_back(file->id);
  } else {
    throw HttpError(400, "Cần chọn tệp để xoá.", "bad_request");
  }
  StorageFaults& faults = s.model.extra<StorageFaults>();
  int64_t freed = 0;
  int64_t deleted = 0;
  Json gone = Json::array();
  Json kept = Json::array();
  for (const std::string& id : chosen) {
    auto found = store.files.find(id);
    if (found == store.files.end()) continue;
    // Checked before the held mark, so such a file stays untouched. The set isn't used up: the
    // same ids are missed again until a control call replaces it.
    if (faults.missed.count(id) != 0) {
      missed.push_back(id);
      continue;
    }
    // Counts held files too, while freed grows just for those really dropped from the store.
    ++deleted;
    if (found->second.heldBy) {
      // Someone else still holds it: dropped from the caller's side, its space still theirs.
      found->second.dropped = true;
      kept.push_back(id);
      continue;
    }
    // The size is read before dropFile, since the entry can't be relied on afterwards.
    freed += found->second.size;
    dropFile(s.model, store, id);
    gone.push_back(id);
  }
  // The frame lists just the files that are gone; held ones appear in the reply under kept.
  if (!gone.empty()) s.sockets.sendText(caller.accountId, dumpJson(Json{{"type", "files_gone"}, {"file_ids", gone}}));
  return Reply::ok(Json{{"deleted", deleted}, {"freed", freed}, {"missed", missed}, {"kept", kept}});
}

// {"held": [ids]} marks files as still held by another participant; {"missed": [ids]} makes deletes
// report those ids as missed; {"partial": [regions]} is named by every summary and page. Each key
// given replaces what it set before.
Reply changeFaults(Services& s, Request& request) {
  Json body = request.jsonObject();
  StorageFaults& faults = s.model.extra<StorageFaults>();
  FileStore& store = s.model.extra<FileStore>();
  // A missing key and an empty list both give an empty result, so callers that must tell them
  // apart check contains themselves.
  auto ids = [&](const char* key) {
    std::vector<std::string> out;
    if (!body.contains(key)) return out;
    if (!body[key].is_array()) throw HttpError(400, std::string(key) + ": expected list", "bad_request");
    for (const Json& id : body[key]) {
      if (!id.is_string()) throw HttpError(400, std::string(key) + ": expected text", "bad_request");
      out.push_back(id.get<std::string>());
    }
    return out;
  };
  for (const std::string& id : ids("held")) {
    auto found = store.files.find(id);
    if (found == store.files.end()) throw HttpError(404, "no such file", "not_found");
    // Marks are added to those set by earlier calls; a file left out of the list keeps its mark.
    found->second.heldBy = true;
  }
  if (body.contains("quota")) {
    if (!body["quota"].is_number_integer() || body["quota"].get<int64_t>() < 0) {
      throw HttpError(400, "quota: expected a whole number of bytes", "bad_request");
    }
    faults.quota = body["quota"].get<int64_t>();
  }
  // The key is tested first so that an empty list clears the set while a missing key leaves it
  // alone.
  if (body.contains("missed")) {
    std::vector<std::string> missed = ids("missed");
    faults.missed = std::set<std::string>(missed.begin(), missed.end());
  }
  // Anything but a list, null included, resets this to empty.
  if (body.contains("partial")) faults.partial = body["partial"].is_array() ? body["partial"] : Json::array();
  return Reply::ok(Json::object());
}

}  // namespace

void addStorageRoutes(Router& router, Router& control, Services& services) {
  Services* s = &services;
  // The control route checks no caller, and its settings apply to all accounts at once.
  control.add("POST", "/_control/storage", [s](Request& r) { return changeFaults(*s, r); });
  router.add("GET", "/api/v1/storage", [s](Request& r) { return summary(*s, r); });
  router.add("GET", "/api/v1/storage/files", [s](Request& r) { return page(*s, r); });
  router.add("POST", "/api/v1/storage/delete", [s](Request& r) { return remove(*s, r); });
}

}  // namespace plimo::dev
