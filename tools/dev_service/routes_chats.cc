// The chat list with its sync position, history pages, the saved-messages summary and the
// difference since a sync position.
#include <algorithm>
#include <set>

#include "tools/dev_service/model.h"
#include "tools/dev_service/model_social.h"
#include "tools/dev_service/router.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/services.h"

namespace plimo::dev {
namespace {

// At most this many events go into one difference answer; the rest wait for the next ("more").
constexpr size_t kDifferenceEvents = 100;

// An absent key yields the fallback, but a key that is present and does not parse as an integer is
// answered with 400 rather than silently replaced. Callers pick a fallback that tells them what
// absence means, such as 0 for no `before` and -1 for a missing `pts`.
int64_t queryInt(const Request& request, const char* key, int64_t fallback) {
  auto found = request.query.find(key);
  if (found == request.query.end()) return fallback;
  std::optional<int64_t> value = parseInt64(found->second);
  if (!value) throw HttpError(400, std::string("Tham số \"") + key + "\" không hợp lệ.", "bad_request");
  return *value;
}

// Builds a row per chat, pairs it with the date of its last message and sorts on that date, newest
// first. The sync mark goes out in the same answer, so a client can continue from this list with
// `difference`.
Reply chatList(Services& services, Request& request) {
  const Account& me = callerAccount(services, request);
  std::vector<std::pair<int64_t, Json>> rows;
  const std::set<int64_t>& deleted = socialOf(services).deletedAccounts;
  for (const Chat* chat : services.model.chatsOf(me.id)) {
    // A deleted bot's chats went with it.
    if (chat->kind == ChatKind::bot &&
        std::any_of(chat->members.begin(), chat->members.end(), [&](int64_t m) { return deleted.contains(m); })) {
      // Only chats of kind bot are dropped; a group that has a deleted account among its members
      // keeps its row.
      continue;
    }
    Json row = chatRowJson(services, *chat, me.id);
    // The date is copied out before the row is moved into the vector. A chat whose last message is
    // not an object gets 0 and so sorts below the dated ones.
    int64_t date = row["last_message"].is_object() ? row["last_message"].value("date", int64_t{0}) : 0;
    rows.emplace_back(date, std::move(row));
  }
  // Stable, so rows with equal dates, including the chats without messages, keep the order in
  // which chatsOf returned them.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json list = Json::array();
  for (auto& [date, row] : rows) list.push_back(std::move(row));
  return Reply::ok(Json{{"chats", list}, {"sync", services.model.syncMark(me.id)}});
}

// One page of `all` (oldest first): the newest `limit` before `before` (0: the newest page), or the
// window of `limit` around `around`.
struct Page {
  // Half-open range of indexes: `begin` is included, `end` is not. Equal values mean an empty
  // page.
  size_t begin = 0;
  size_t end = 0;
};

// Works on indexes and asks `idOf` for ids, so saved messages and chat messages share the same
// paging. The ids must ascend with the index, since both scans stop at the first id that is not
// smaller. When `around` is set, `before` is ignored.
template <class IdOf>
Page pageOf(size_t size, IdOf idOf, int64_t before, std::optional<int64_t> around, int64_t limit) {
  if (around) {
    size_t at = 0;
    while (at < size && idOf(at) < *around) ++at;
    // With ids 1 to 100, around 50 and limit 20, `at` is 49 and the window is indexes 39 to 58,
    // that is ids 40 to 59. An id that is not in the list centres the window on the next larger
    // one.
    size_t older = static_cast<size_t>(limit / 2);
    size_t begin = at > older ? at - older : 0;
    size_t end = std::min(size, begin + static_cast<size_t>(limit));
    // Near the newest end the window is cut short, so `begin` moves back to fill it. With 100
    // items, around 98 and limit 20, `begin` is 87 and `end` is 100, and `begin` becomes 80. The
    // comparison with `limit` comes first because the subtraction is unsigned and would wrap.
    begin = end > static_cast<size_t>(limit) ? std::min(begin, end - static_cast<size_t>(limit)) : 0;
    return Page{begin, end};
  }
  size_t end = size;
  // `before` itself is excluded: with ids 1 to 100, before 51 and limit 20, `end` is 50 and the
  // page holds ids 31 to 50.
  if (before > 0) {
    end = 0;
    while (end < size && idOf(end) < before) ++end;
  }
  size_t begin = end > static_cast<size_t>(limit) ? end - static_cast<size_t>(limit) : 0;
  return Page{begin, end};
}

Reply history(Services& services, Request& request, const char* kind) {
  const Account& me = callerAccount(services, request);
  ChatRef ref = resolveChat(services, me.id, kind, request.params.at("id"));
  // The lower bound of 1 also matters to pageOf, which casts the limit to an unsigned type.
  int64_t limit = std::clamp<int64_t>(queryInt(request, "limit", 50), 1, 200);
  int64_t before = queryInt(request, "before", 0);
  std::optional<int64_t> around;
  // Presence is tested separately because `around=0` is a real request: it gives the oldest page,
  // whereas leaving it out gives the newest or the one set by `before`.
  if (request.query.count("around") != 0) around = queryInt(request, "around", 0);

  Json answer = Json::object();
  Json messages = Json::array();
  Page page;
  size_t size = 0;
  if (ref.saved) {
    const std::vector<Json>& saved = socialOf(services).saved[me.id];
    size = saved.size();
    page = pageOf(size, [&](size_t i) { return saved[i].value("id", int64_t{0}); }, before, around, limit);
    for (size_t i = page.begin; i < page.end; ++i) messages.push_back(saved[i]);
    // Saved messages have no read state, so the fields are filled with zeros here.
    answer["saved"] = Json{{"id", me.id}, {"home", ""}};
    answer["read_id"] = 0;
    answer["bot_read_id"] = 0;
    answer["unread"] = 0;
  } else {
    std::vector<const Message*> all = visibleMessages(services, *ref.chat, me.id);
    size = all.size();
    page = pageOf(size, [&](size_t i) { return all[i]->id; }, before, around, limit);
    for (size_t i = page.begin; i < page.end; ++i) messages.push_back(services.model.messageJson(*all[i], me.id));
    // Named: items() of a temporary would outlive the object it walks.
    Json profile = chatProfileJson(services, *ref.chat, me.id);
    Json read = readStateJson(services, *ref.chat, me.id);
    for (const auto& [key, value] : profile.items()) answer[key] = value;
    // Copied after the profile, so a read-state field wins over a profile field of the same name.
    for (const auto& [key, value] : read.items()) answer[key] = value;
  }
  answer["messages"] = messages;
  answer["has_older"] = page.begin > 0;
  answer["has_newer"] = page.end < size;
  return Reply::ok(answer);
}

Reply savedInfo(Services& services, Request& request) {
  const Account& me = callerAccount(services, request);
  const std::vector<Json>& saved = socialOf(services).saved[me.id];
  // The empty case is tested first because back() on an empty vector is undefined.
  return Reply::ok(Json{{"chat", Json{{"count", static_cast<int64_t>(saved.size())},
                                      {"bytes", 0},
                                      {"last_message", saved.empty() ? Json(nullptr) : saved.back()}}}});
}

// Replays the account's events after `pts` and folds them into messages, deletions and sets of
// chat ids. Chat rows are built once at the end from the current state, however many events
// touched the chat.
Reply difference(Services& services, Request& request) {
  const Account& me = callerAccount(services, request);
  auto epoch = request.query.find("epoch");
  if (epoch == request.query.end()) throw HttpError(400, "Thiếu tham số \"epoch\".", "bad_request");
  int64_t pts = queryInt(request, "pts", -1);
  if (pts < 0) throw HttpError(400, "Thiếu tham số \"pts\".", "bad_request");
  const SyncState& sync = services.model.sync(me.id);
  // A different epoch or a position ahead of the account's own cannot be continued from, so the
  // client gets the current position and `reset` instead of events.
  if (epoch->second != sync.epoch || pts > sync.pts) {
    return Reply::ok(Json{{"epoch", sync.epoch}, {"pts", sync.pts}, {"reset", true}});
  }
  Json messages = Json::array();
  Json deleted = Json::array();
  std::set<int64_t> touched;  // visible chat ids
  std::set<int64_t> seenMessages;  // a message edited later is sent once, in its newest form
  std::set<int64_t> removed;  // groups the account left
  std::set<int64_t> pins;     // chats whose pin bar changed
  std::set<int64_t> plans;    // chats whose bot plan changed
  size_t taken = 0;
  int64_t mark = sync.pts;
  bool more = false;
  for (const SyncEvent& event : sync.events) {
    if (event.pts <= pts) continue;
    // Tested only when a further event is waiting, so exactly 100 pending events do not set
    // `more`. From pts 40 with events 41 to 160, this answer takes 41 to 140 and returns pts 140;
    // the next call takes the other 20.
    if (taken == kDifferenceEvents) {
      more = true;
      break;
    }
    ++taken;
    // Moves forward before the event is interpreted, so events skipped below still count as
    // delivered.
    mark = event.pts;
    const Json& frame = event.frame;
    std::string type = frame.value("type", "");
    if (type == "message" || type == "message_edited") {
      const Json& message = frame.value("message", Json::object());
      int64_t id = message.value("id", int64_t{0});
      const Message* current = services.model.findMessage(id);
      // The message has since gone, so its old text is not sent.
      if (current == nullptr || current->deleted) continue;
      touched.insert(message.value("bot_id", int64_t{0}));
      if (seenMessages.insert(id).second) messages.push_back(services.model.messageJson(*current, me.id));
    } else if (type == "messages_deleted" || type == "message_deleted") {
      int64_t chat = frame.value("bot_id", int64_t{0});
      touched.insert(chat);
      // The single and the plural event are brought to one list of ids.
      std::vector<int64_t> ids = type == "message_deleted" ? std::vector<int64_t>{frame.value("id", int64_t{0})}
                                                           : frame.value("ids", std::vector<int64_t>{});
      for (int64_t id : ids) deleted.push_back(Json{{"chat_id", chat}, {"id", id}});
    } else if (type == "group_removed") {
      // No row: the account is no longer in the group.
      removed.insert(frame.value("bot_id", int64_t{0}));
    } else if (frame.contains("bot_id")) {
      // Other events that name a chat just refresh its row; `pins` and `plan` are also reported by
      // chat id. Frames without `bot_id` add nothing to the answer.
      const int64_t chat = frame.value("bot_id", int64_t{0});
      touched.insert(chat);
      if (type == "pins") pins.insert(chat);
      if (type == "plan") plans.insert(chat);
    }
  }
  // Without more events the position is the account's own: a gap in the numbering is passed over.
  if (!more) mark = sync.pts;
  Json chats = Json::array();
  for (int64_t visible : touched) {
    // A touched chat that can no longer be looked up for this account gets no row.
    if (const Chat* chat = services.model.chatSeenAs(me.id, visible)) chats.push_back(chatRowJson(services, *chat, me.id));
  }
  Json answer{{"epoch", sync.epoch}, {"pts", mark}};
  if (more) answer["more"] = true;
  answer["messages"] = messages;
  answer["deleted"] = deleted;
  answer["chats"] = chats;
  answer["removed"] = removed;
  answer["pins"] = pins;
  answer["plans"] = plans;
  return Reply::ok(answer);
}

}  // namespace

void addChatRoutes(Router& router, Services& services) {
  // The handlers run after this function has returned, so they hold a pointer to the services,
  // which must outlive the router. Copying `kind` is enough because it points to a string literal.
  Services* s = &services;
  router.add("GET", "/api/v1/chats", [s](Request& r) { return chatList(*s, r); });
  router.add("GET", "/api/v1/chats/difference", [s](Request& r) { return difference(*s, r); });
  router.add("GET", "/api/v1/saved", [s](Request& r) { return savedInfo(*s, r); });
  for (const char* kind : {"people", "chats", "groups"}) {
    router.add("GET", std::string("/api/v1/") + kind + "/{id}/messages",
               [s, kind](Request& r) { return history(*s, r, kind); });
  }
}

}  // namespace plimo::dev
