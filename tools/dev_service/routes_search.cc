// Message search of this server: over every chat of the caller, or one chat ("chat"), matching the
// query in message texts and file names regardless of case. Pages of 30 newest first with a
// cursor, and the total when "count" is asked.
#include <glib.h>

#include <algorithm>
#include <vector>

#include "tools/dev_service/caller_chat.h"
#include "tools/dev_service/model.h"
#include "tools/dev_service/router.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/services.h"

namespace plimo::dev {
namespace {

// Folds the query and the texts to one case, searches the folded bytes, and maps a match back to
// UTF-16 positions in the original. search gathers hits from the caller's chats through matchIn,
// which folds each text with fold, then sorts, counts, cuts at the cursor and builds the reply.
// The count has to come before the cut, or later pages would report smaller totals. Nothing is
// kept between requests, so every page runs the whole search again.
constexpr int64_t kMaxLimit = 50;
constexpr int64_t kCountCap = 1000;

// Case-folded text with, for each folded byte, the code point index of the original it came from.
struct Folded {
  std::string text;
  std::vector<size_t> pointOf;  // per folded byte
  std::vector<size_t> utf16Before;  // per original code point, plus one at the end
};

// Folds one code point at a time, because folding can change the length and the way back to the
// original must be kept. For "aß" the folded text is "ass", pointOf is 0, 1, 1 and utf16Before is
// 0, 1, 2.
Folded fold(const std::string& original) {
  Folded out;
  std::string valid = original;
  // Bad UTF-8 and embedded zero bytes are replaced first, since the loop below steps by lead bytes
  // and stops at the first zero.
  if (!g_utf8_validate(valid.data(), static_cast<gssize>(valid.size()), nullptr)) {
    gchar* fixed = g_utf8_make_valid(valid.data(), static_cast<gssize>(valid.size()));
    valid = fixed;
    g_free(fixed);
  }
  size_t units = 0;
  size_t index = 0;
  for (const char* p = valid.c_str(); *p != '\0'; p = g_utf8_next_char(p), ++index) {
    gunichar c = g_utf8_get_char(p);
    out.utf16Before.push_back(units);
    units += c > 0xFFFF ? 2 : 1;
    const char* next = g_utf8_next_char(p);
    gchar* piece = g_utf8_casefold(p, next - p);
    for (const char* q = piece; *q != '\0'; ++q) {
      out.text += *q;
      out.pointOf.push_back(index);
    }
    g_free(piece);
  }
  // The closing entry lets matchIn read last + 1 even when the match ends at the final code point.
  out.utf16Before.push_back(units);
  return out;
}

struct Match {
  std::string field;
  std::string snippet;
  int64_t start = 0;  // UTF-16 units
  int64_t length = 0;
};

// Reports the first occurrence; foldedQuery must already have gone through fold. With text "aß b"
// and query "SS", the folded match covers bytes 1 and 2, both from code point 1, so start is 1 and
// length is 1: the whole letter is marked.
std::optional<Match> matchIn(const std::string& field, const std::string& text, const std::string& foldedQuery) {
  if (text.empty() || foldedQuery.empty()) return std::nullopt;
  Folded folded = fold(text);
  size_t at = folded.text.find(foldedQuery);
  if (at == std::string::npos) return std::nullopt;
  size_t first = folded.pointOf[at];
  size_t last = folded.pointOf[at + foldedQuery.size() - 1];
  Match match;
  match.field = field;
  match.snippet = text;
  match.start = static_cast<int64_t>(folded.utf16Before[first]);
  match.length = static_cast<int64_t>(folded.utf16Before[last + 1] - folded.utf16Before[first]);
  return match;
}

struct Hit {
  const Message* message;
  const Chat* chat;
  Match match;
};

Reply search(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  auto query = [&](const char* key) -> std::optional<std::string> {
    auto found = request.query.find(key);
    if (found == request.query.end()) return std::nullopt;
    return found->second;
  };
  std::string q = query("q").value_or("");
  if (q.empty() || q.size() > 256) throw HttpError(400, "Từ khoá tìm kiếm không hợp lệ.", "bad_query");
  // A limit that can't be read falls back to 30, while one out of range is pulled in: 0 gives 1
  // and 500 gives 50.
  int64_t limit = parseInt64(query("limit").value_or("30")).value_or(30);
  limit = std::clamp<int64_t>(limit, 1, kMaxLimit);
  std::vector<const Chat*> chats;
  if (auto chat = query("chat")) {
    std::optional<int64_t> id = parseInt64(*chat);
    const Chat* found = id ? s.model.chatSeenAs(caller.accountId, *id) : nullptr;
    if (found == nullptr) throw HttpError(404, "Không tìm thấy cuộc trò chuyện.", "chat_not_found");
    chats.push_back(found);
  } else {
    chats = s.model.chatsOf(caller.accountId);
  }
  // The cursor is the id of the last message of the previous page.
  std::optional<int64_t> before;
  if (auto cursor = query("cursor")) {
    before = parseInt64(*cursor);
    if (!before) throw HttpError(400, "Con trỏ trang không hợp lệ.", "bad_cursor");
  }
  Folded foldedQuery = fold(q);
  std::vector<Hit> hits;
  for (const Chat* chat : chats) {
    for (const Message* message : s.model.messages(chat->id)) {
      if (message->deleted ||
          std::find(message->hiddenFor.begin(), message->hiddenFor.end(), caller.accountId) != message->hiddenFor.end()) {
        continue;
      }
      std::optional<Match> match = matchIn("text", message->text, foldedQuery.text);
      // The file name is tried only when the text has no match, so a message gives at most one
      // hit.
      if (!match && message->extra.contains("file") && message->extra["file"].is_object()) {
        const Json& file = message->extra["file"];
        match = matchIn("file", file.value("name", ""), foldedQuery.text);
      }
      if (match) hits.push_back(Hit{message, chat, std::move(*match)});
    }
  }
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.message->id > b.message->id; });
  size_t total = hits.size();
  // With ids 9, 7, 5, 3 and limit 2, page one ends at 7 and returns it as next; page two drops 9
  // and 7 and shows 5 and 3. Newer messages arriving in between don't shift the pages.
  if (before) std::erase_if(hits, [&](const Hit& h) { return h.message->id >= *before; });
  Json results = Json::array();
  for (size_t i = 0; i < hits.size() && static_cast<int64_t>(i) < limit; ++i) {
    const Hit& hit = hits[i];
    results.push_back(Json{{"chat", s.model.visibleChatId(*hit.chat, caller.accountId)},
                           {"kind", hit.chat->kind == ChatKind::group    ? "group"
                                    : hit.chat->kind == ChatKind::person ? "person"
                                                                         : "bot"},
                           {"message", s.model.messageJson(*hit.message, caller.accountId)},
                           {"match", Json{{"field", hit.match.field},
                                          {"snippet", hit.match.snippet},
                                          {"hl", Json::array({Json::array({hit.match.start, hit.match.length})})}}}});
  }
  Json answer{{"results", results}};
  if (static_cast<int64_t>(hits.size()) > limit) answer["next"] = std::to_string(hits[limit - 1].message->id);
  // A search over all chats gets no total, even with count=1.
  if (query("count") == "1" && query("chat")) {
    answer["total"] = std::min<int64_t>(static_cast<int64_t>(total), kCountCap);
    if (static_cast<int64_t>(total) > kCountCap) answer["total_capped"] = true;
  }
  return Reply::ok(answer);
}

}  // namespace

void addSearchRoutes(Router& router, Services& services) {
  // The handler keeps this pointer, so services must outlive the router.
  Services* s = &services;
  router.add("GET", "/api/v1/chats/search", [s](Request& r) { return search(*s, r); });
}

}  // namespace plimo::dev
