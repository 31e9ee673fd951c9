// What each operation sends (method, path with ids as one encoded segment, query in order, headers and
// the exact body bytes) and what it makes of the answer. The double answers each request with the
// row's canned body through a rule; the operation's result, in a compact JSON form, must equal the
// row's expected result (null for an operation that returns nothing).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/avatars_api.h"
#include "app/api/calls_api.h"
#include "app/api/files_api.h"
#include "app/api/folders_api.h"
#include "app/api/media_api.h"
#include "app/api/pins_api.h"
#include "app/api/search_api.h"
#include "app/api/storage_api.h"
#include "app/records/call_history.h"
#include "app/records/chat_message.h"
#include "app/records/chat_plan.h"
#include "app/records/folder_snapshot.h"
#include "app/records/instant.h"
#include "app/records/member.h"
#include "app/records/pin_bar_data.h"
#include "app/records/pin_page.h"
#include "app/records/search_page.h"
#include "app/records/speech_start.h"
#include "app/records/turn_ticket.h"
#include "app/records/usage_report.h"
#include "app/records/voice_list.h"
#include "tests/app/api/endpoint_fixture.h"

namespace plimo::testing {
namespace {

using namespace nlohmann::literals;

// The pair is already percent-encoded, with %2C for the commas, because expected queries are
// compared with the query exactly as it was sent. Rows write it as "{caps}", at the place in the
// query where the operation must put it.
constexpr const char* kCaps = "caps=people%2Ccallsmic%2Cgroupcall";

// The demo world's chats and the double's origin, known only once the double runs.
struct Ids {
  // `group` is the negative chat id and `groupId` the positive number found in group paths. The
  // tests derive one from the other as -group - 1000000000000, so chat -1000000000002 belongs to
  // group 2.
  int64_t person, group, groupId, bot;
  std::string origin;
};

// `text` with "{person}", "{group}" (the group's chat id), "{groupId}", "{bot}", "{origin}" and
// "{caps}" filled in.
std::string expand(std::string text, const Ids& i) {
  // The braces are part of each name, so "{group}" cannot match the front of "{groupId}" and the
  // order of the pairs does not matter for those two.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"{person}", std::to_string(i.person)}, {"{group}", std::to_string(i.group)},
      {"{groupId}", std::to_string(i.groupId)}, {"{bot}", std::to_string(i.bot)},
      {"{origin}", i.origin},                   {"{caps}", kCaps}};
  for (const auto& [name, value] : names) {
    // The next search starts behind the value just put in, so an inserted value is not itself
    // scanned for the same name and the loop ends even if a value contained it. A text without the
    // name is left as it is.
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

// ---- Compact forms of the results ------------------------------------------------------------------

template <class T>
Json opt(const std::optional<T>& value) {
  // A default-made Json is null, so a missing value shows up as an explicit null in the compact
  // form. Expected results therefore have to spell out null instead of leaving the member away.
  return value ? Json(*value) : Json();
}
Json optMs(const std::optional<Instant>& at) { return at ? Json(epochMs(*at)) : Json(); }

// {"id", "chat", "text"}
Json messageJson(const ChatMessage& m) { return Json{{"id", m.id}, {"chat", m.botId}, {"text", m.text}}; }
// The message ids, in order.
Json messageIdsJson(const std::vector<ChatMessage>& list) {
  // Starting from an explicit array makes an empty list come out as []. A default-made Json would
  // stay null and would not equal the [] the rows expect. The other list forms below start the
  // same way.
  Json out = Json::array();
  for (const ChatMessage& m : list) out.push_back(m.id);
  return out;
}
// Pins as [message id, remember, preview, kind]; the plan by its id.
Json pinBarJson(const PinBarData& d) {
  Json pins = Json::array();
  // The pinBar row shows what reading does to the pins. Message 6 is dropped, its pinned_at being
  // the text "1". Message 7 is kept with remember false, since "true" is a text and not the
  // literal, and it gets an empty preview and the kind "text".
  for (const PinEntry& p : d.pins) pins.push_back(Json::array({p.messageId, p.remember, p.preview, p.kind}));
  // The total is the service's own figure and not the length of the list: the pinBar row answers 3
  // and still expects 3 beside two pins. A plan that was not accepted gives null, as for the plan
  // with "v": 2 in the malformed row. `hiddenAt` stays in seconds, unlike the times in the other
  // forms.
  return Json{{"total", d.total},
              {"etag", d.etag},
              {"remember", Json::array({d.rememberCount, d.rememberChars})},
              {"pins", pins},
              {"plan", d.plan ? Json(d.plan->planId) : Json()},
              {"hidden_at", d.hiddenAt}};
}
// "remember" as [count, chars, max count, max chars]; pins as [message id, pinned by the bot, pinned at
// (ms), remember, pinned by id].
Json pinPageJson(const PinPage& page) {
  Json pins = Json::array();
  for (const PinListItem& p : page.items) {
    // Times go through epochMs, which yields whole milliseconds: a pinned_at of 1700000000.2504 is
    // expected as 1700000000250. A pin without pinned_by_id ends in null.
    pins.push_back(Json::array({p.message.id, p.pinnedByBot, epochMs(p.pinnedAt), p.remember, opt(p.pinnedById)}));
  }
  // The limits are listed beside the counts so that their defaults are tested too. The answer
  // {"pins": []} names no limits and must read as [0, 0, 10, 4000].
  return Json{{"total", page.total},
              {"remember", Json::array({page.count, page.chars, page.maxCount, page.maxChars})},
              {"pins", pins}};
}
// Hits as [chat, kind, server, message id, field, snippet, ranges, sender name].
Json searchPageJson(const SearchPage& page) {
  Json hits = Json::array();
  for (const SearchHit& h : page.results) {
    Json ranges = Json::array();
    // A highlight is a start and a length within the snippet. In "anh Ba" the answer's [4, 2, 0]
    // marks "Ba", and the third number must be gone from the result.
    for (const auto& [start, length] : h.hl) ranges.push_back(Json::array({start, length}));
    // The server does not come from the answer's hit. The rows expect "{origin}" there, the
    // address of the double that was asked. A message without "from" has no sender name and gives
    // null.
    hits.push_back(Json::array({h.chat, h.kind, h.server, h.message.id, h.field, h.snippet, ranges, opt(h.senderName)}));
  }
  // `next` and `total` are null when the answer lacks them, while the three flags are plain
  // booleans. In the first search row "timeout": "yes" must read as false, because a text does not
  // count as true.
  return Json{{"results", hits},         {"next", opt(page.next)},     {"total", opt(page.total)},
              {"total_capped", page.totalCapped}, {"building", page.building}, {"timeout", page.timeout}};
}
Json membersJson(const std::vector<Member>& list) {
  Json out = Json::array();
  // Here the record's own toJson is used, so the expected rows list the full member. They show the
  // filled-in values: a bot without a name gets its username, the role becomes "member" and the
  // avatar "".
  for (const Member& m : list) out.push_back(m.toJson());
  return out;
}
// Windows as [label, used percent, resets at (ms), note]; "updated_at" in ms.
Json usageJson(const UsageReport& r) {
  // This stays null when the report carries no usage, which keeps that case apart from a usage
  // with an empty list of windows.
  Json usage;
  if (r.usage) {
    Json windows = Json::array();
    for (const UsageWindow& w : r.usage->windows) {
      // The botUsage row traces the reading of windows. 120 percent is cut to 100, the window
      // without used_percent is left out, and a resets_at given as the text "1700003600" becomes
      // null while its window is kept.
      windows.push_back(Json::array({w.label, w.usedPercent, optMs(w.resetsAt), w.note}));
    }
    usage = Json{{"provider", r.usage->provider}, {"plan", r.usage->plan},     {"account", r.usage->account},
                 {"status", r.usage->status},     {"note", r.usage->note},     {"windows", windows},
                 {"updated_at", epochMs(r.usage->updatedAt)}};
  }
  return Json{{"usage", usage}, {"now", r.serverNow}};
}
// Folders as [id, title, emoji, chats].
Json foldersJson(const FolderSnapshot& s) {
  Json folders = Json::array();
  // The folders row shows the cleaning done while reading. Chats [5, 5, -1000000000002] lose the
  // repeated 5 and keep their order, and a folder whose title, emoji and chats are null reads as
  // "", "" and [].
  for (const ChatFolder& f : s.folders) folders.push_back(Json::array({f.id, f.title, f.emoji, f.chats}));
  return Json{{"version", s.version}, {"folders", folders}};
}
Json createdJson(const FolderCreated& c) {
  // The answer to a creation is a whole snapshot plus the new folder's id, so the folder form is
  // reused and one member is added to it.
  Json out = foldersJson(c.snapshot);
  out["created_id"] = c.createdId;
  return out;
}
Json speechJson(const SpeechStart& s) {
  // In the startSpeech row the answer's voice "male" must come out as "beno_lak", and the 5 among
  // the links must be skipped, leaving ["l0", "l1"].
  return Json{{"sid", s.sid}, {"segments", s.segments}, {"voice", s.voice}, {"links", s.links}, {"stream", s.stream}};
}
// Voices as [id, name, gender, region, description].
Json voicesJson(const VoiceList& list) {
  Json voices = Json::array();
  for (const VoiceChoice& v : list.voices) {
    // The voices row sends six entries and expects two. " An " is trimmed to "An". Left out are
    // the second "an_nu", the voice whose name is blank, the one whose gender is "Male" with a
    // capital, and the bare text "x".
    voices.push_back(Json::array({v.id, v.name, v.gender, v.region, v.description}));
  }
  return Json{{"voices", voices}, {"default", list.defaultVoice}};
}
// The expiry in ms.
Json turnJson(const TurnTicket& t) { return Json{{"ice_servers", t.iceServers}, {"expires_at", epochMs(t.expiresAt)}}; }
// Calls as [id, peer id, incoming, video, outcome, start (ms), duration]; rooms as [id, title, group id,
// missed, start (ms), duration, people].
Json callHistoryJson(const CallHistory& h) {
  Json calls = Json::array();
  for (const CallLogEntry& c : h.calls) {
    // A sparse call is still kept. With just an id, a peer and the direction "OUT" it reads as not
    // incoming, no video, outcome "failed", start 0 and duration 0. The entry 3 is not an object
    // and is skipped.
    calls.push_back(Json::array({c.id, c.peer.id, c.incoming, c.video, c.outcome, epochMs(c.startedAt), c.duration}));
  }
  Json rooms = Json::array();
  for (const RoomLogEntry& r : h.rooms) {
    // Rooms are read more strictly than calls. Of the three in the callHistory row one survives:
    // the room with the id "gc_x" and the one whose room_id is in capitals must both be dropped.
    rooms.push_back(Json::array({r.id, r.title, opt(r.groupId), r.missed, epochMs(r.startedAt), r.duration, r.people}));
  }
  // The two counters differ when they cannot be read. `missed` falls back to 0 and cuts 2.7 to 2,
  // whereas `roomMissed` is optional, so an absent value or the text "3" gives null and not 0.
  return Json{{"calls", calls}, {"missed", h.missed}, {"room_missed", opt(h.roomMissed)}, {"rooms", rooms}};
}
// For results that convert to Json directly, such as a count, a flag or an avatar name. Being
// generic, it fits `described` for all of these types without a describer for each.
constexpr auto plain = [](const auto& value) { return Json(value); };

// The result of an operation in its compact form. These wrappers are the only coroutines of the rows,
// so no temporary of a row ever sits inside a co_await.
template <class T, class Describe>
async::Task<Json> described(async::Task<T> task, Describe describe) {
  // The task is moved in by value and so lives in this coroutine's own frame, as does `describe`.
  // Both therefore outlast the row's lambda, which has already returned when the answer arrives.
  // The result gets a local name so that the describer works on a settled object after the await.
  T value = co_await std::move(task);
  co_return describe(value);
}
async::Task<Json> nothing(async::Task<void> task) {
  // There is no value to describe, so finishing without an exception is the outcome. The null
  // returned next equals the default of `Shape::result`, which is why such rows can leave their
  // last members out.
  co_await std::move(task);
  co_return nullptr;
}
// A streamed answer as {"status", "body"}.
async::Task<Json> streamed(async::Task<ApiResponse> task) {
  ApiResponse response = co_await std::move(task);
  // The stream is read to its end before the task finishes, so the test sees a complete text. The
  // body is kept as a string and not parsed: the openFile row expects the exact characters
  // {"bytes":"abc"}.
  std::string body = co_await response.body.readAll();
  co_return Json{{"status", response.status}, {"body", body}};
}

// ---- The table -------------------------------------------------------------------------------------

struct Shape {
  // The name has three uses: it is printed on failure, it becomes the test's name, and the answer
  // limit test finds a row by it. Renaming a row listed there means changing both places.
  const char* name;
  // The Api and the ids are parameters, not captures, because the rows are built when the tests
  // are registered, before a fixture has started the double.
  std::function<async::Task<Json>(Api&, const Ids&)> run;  // the operation, its result described
  std::string method;
  std::string path;   // raw, as sent, with the names of expand()
  std::string query;  // as sent, "" for none, with the names of expand()
  // An empty string is a real check: it demands that no body was sent. That differs from "{}",
  // which rows such as markListened expect. The order of members counts as well, since texts are
  // compared and not parsed objects.
  std::optional<std::string> body;  // exact bytes; nullopt: not checked
  Json answer = Json::object();     // the double's answer (status 200)
  Json result = nullptr;            // expected; strings may use the names of expand()
};

// GoogleTest finds this overload through the namespace of Shape and uses it to print a parameter.
// Without it a failing row would be shown as a dump of the object's bytes.
void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

// Builds the whole table anew on each call, and both the parameterised test and the answer limit
// test take their rows from here. The values of a row follow the order of the members of Shape,
// and trailing ones may be left out: the answer is then {} and the result null. Paths choose the
// chat's kind: a bot goes under chats, a person under people, and a group under groups with its
// positive id.
std::vector<Shape> shapes() {
  return {
      // Pins.
      {"pinBar", [](Api& a, const Ids& i) { return described(PinsApi::pinBar(a, i.bot), pinBarJson); }, "GET",
       "/api/v1/chats/{bot}/pinbar", "", "",
       R"({"pins": {"total": 3, "etag": "e1", "remember": {"count": 1, "chars": 12},
                    "pins": [{"message_id": 5, "pinned_at": 1.5, "remember": true, "preview": "chào", "kind": "photo"},
                             {"message_id": 6, "pinned_at": "1"},
                             {"message_id": 7, "pinned_at": 1700000000, "remember": "true", "sender": "bot"}]},
           "plan": {"v": 1, "plan_id": "ab12cd34", "revision": 3}, "hidden_at": 1700000000.5})"_json,
       R"({"total": 3, "etag": "e1", "remember": [1, 12], "pins": [[5, true, "chào", "photo"], [7, false, "", "text"]],
           "plan": "ab12cd34", "hidden_at": 1700000000.5})"_json},
      {"pinBar with malformed members",
       [](Api& a, const Ids& i) { return described(PinsApi::pinBar(a, i.person), pinBarJson); }, "GET",
       "/api/v1/people/{person}/pinbar", "", "",
       R"({"pins": {"total": "3", "etag": 5, "remember": [1, 12]}, "plan": {"v": 2, "plan_id": "ab12cd34"},
           "hidden_at": "1700000000"})"_json,
       R"({"total": 0, "etag": "", "remember": [0, 0], "pins": [], "plan": null, "hidden_at": 0})"_json},
      {"pin without remember", [](Api& a, const Ids& i) { return nothing(PinsApi::pin(a, i.person, 5)); }, "PUT",
       "/api/v1/people/{person}/pins/5", "", "{}"},
      {"pin remember false", [](Api& a, const Ids& i) { return nothing(PinsApi::pin(a, i.person, 5, false)); }, "PUT",
       "/api/v1/people/{person}/pins/5", "", R"({"remember":false})"},
      {"pin in group", [](Api& a, const Ids& i) { return nothing(PinsApi::pin(a, i.group, 5, true)); }, "PUT",
       "/api/v1/groups/{groupId}/pins/5", "", R"({"remember":true})"},
      {"unpin", [](Api& a, const Ids& i) { return nothing(PinsApi::unpin(a, i.bot, 6)); }, "DELETE",
       "/api/v1/chats/{bot}/pins/6", "", ""},
      {"unpinAll", [](Api& a, const Ids& i) { return described(PinsApi::unpinAll(a, i.bot), plain); }, "DELETE",
       "/api/v1/chats/{bot}/pins", "", "", R"({"removed": 4})"_json, 4},
      {"unpinAll without removed", [](Api& a, const Ids& i) { return described(PinsApi::unpinAll(a, i.bot), plain); },
       "DELETE", "/api/v1/chats/{bot}/pins", "", "", Json::object(), 0},
      {"pinList", [](Api& a, const Ids& i) { return described(PinsApi::pinList(a, i.bot, 100, false), pinPageJson); },
       "GET", "/api/v1/chats/{bot}/pins", "offset=100&limit=50", "",
       R"({"total": 2, "remember": {"count": 1, "chars": 30, "max_count": 5, "max_chars": 2000},
           "pins": [{"message": {"id": 40, "bot_id": 1, "text": "a", "date": 1700000000}, "pinned_by": "bot",
                     "pinned_at": 1700000000.2504, "remember": true, "pinned_by_id": 9},
                    {"message": {"id": 41, "bot_id": 1, "text": "b", "date": 1700000000}, "pinned_by": "user",
                     "pinned_at": 1700000001}]})"_json,
       R"({"total": 2, "remember": [1, 30, 5, 2000],
           "pins": [[40, true, 1700000000250, true, 9], [41, false, 1700000001000, false, null]]})"_json},
      {"pinList remembered (no limits given)",
       [](Api& a, const Ids& i) { return described(PinsApi::pinList(a, i.bot, 0, true), pinPageJson); }, "GET",
       "/api/v1/chats/{bot}/pins", "offset=0&limit=50&remember_only=1", "", R"({"pins": []})"_json,
       R"({"total": 0, "remember": [0, 0, 10, 4000], "pins": []})"_json},
      {"hidePlan", [](Api& a, const Ids& i) { return nothing(PinsApi::hidePlan(a, i.bot, "ab12cd34")); }, "PUT",
       "/api/v1/chats/{bot}/plan/hidden", "", R"({"plan_id":"ab12cd34"})"},
      {"showPlan", [](Api& a, const Ids& i) { return nothing(PinsApi::showPlan(a, i.bot)); }, "DELETE",
       "/api/v1/chats/{bot}/plan/hidden", "", ""},

      // Search, share links, consents, usage.
      {"search all chats (count not sent)",
       [](Api& a, const Ids&) {
         // A count is asked for with `true`, yet the expected query has no count=1, because no
         // chat is given. The search text must be escaped as a whole: "@ name/x" becomes
         // %40%20name%2Fx.
         return described(SearchApi::searchMessages(a, "@ name/x", std::nullopt, std::nullopt, true), searchPageJson);
       },
       "GET", "/api/v1/chats/search", "q=%40%20name%2Fx&limit=30&{caps}", "",
       R"({"results": [], "total_capped": true, "building": true, "timeout": "yes"})"_json,
       R"({"results": [], "next": null, "total": null, "total_capped": true, "building": true,
           "timeout": false})"_json},
      {"search one chat",
       [](Api& a, const Ids& i) {
         // With a chat given, the same `true` does add count=1, and it comes last, after the chat
         // and the cursor. The cursor "c/1" is encoded to c%2F1 like other text from the service.
         return described(SearchApi::searchMessages(a, "a", std::nullopt, i.person, true, "c/1"), searchPageJson);
       },
       "GET", "/api/v1/chats/search", "q=a&limit=30&{caps}&chat={person}&cursor=c%2F1&count=1", "",
       R"({"results": [{"chat": 5, "kind": "person", "message": {"id": 9, "bot_id": 5, "text": "anh Ba", "date": 1},
                        "match": {"field": "text", "snippet": "anh Ba", "hl": [[4, 2, 0]]}},
                       {"chat": -1000000000002, "kind": "group",
                        "message": {"id": 10, "bot_id": -1000000000002, "text": "", "date": 1,
                                    "from": {"id": 7, "username": "an", "name": "An"}},
                        "match": {"field": "voice", "snippet": "Ba ơi", "hl": []}}],
           "next": "c/2", "total": 2})"_json,
       R"({"results": [[5, "person", "{origin}", 9, "text", "anh Ba", [[4, 2]], null],
                       [-1000000000002, "group", "{origin}", 10, "voice", "Ba ơi", [], "An"]],
           "next": "c/2", "total": 2, "total_capped": false, "building": false, "timeout": false})"_json},
      {"shareGet",
       [](Api& a, const Ids&) {
         // Parameters are passed as a list of pairs and appear in the query in that order. The
         // operation already returns Json, so no describer is needed, and the answer must come
         // through untouched, even a title that is the number 5.
         Query query;
         query.emplace_back("tab", "active");
         return SearchApi::shareGet(a, "", query);
       },
       "GET", "/api/v1/share-links", "tab=active", "", R"({"links": [{"id": 7, "title": 5}], "tab": "active"})"_json,
       R"({"links": [{"id": 7, "title": 5}], "tab": "active"})"_json},
      {"shareSend patch",
       [](Api& a, const Ids&) {
         Json body = Json::object();
         // An explicit null has to reach the service as "password":null. Leaving the member out
         // would be a different body, and the exact comparison would fail.
         body["password"] = nullptr;
         return SearchApi::shareSend(a, "PATCH", "/7", body);
       },
       "PATCH", "/api/v1/share-links/7", "", R"({"password":null})", R"({"link": {"id": 7, "password": null}})"_json,
       R"({"link": {"id": 7, "password": null}})"_json},
      {"shareSend without body", [](Api& a, const Ids&) { return SearchApi::shareSend(a, "POST", "/7/seen"); }, "POST",
       "/api/v1/share-links/7/seen", "", "", Json::object(), Json::object()},
      {"consentNeeded", [](Api& a, const Ids& i) { return described(SearchApi::consentNeeded(a, i.bot), plain); },
       "GET", "/api/v1/consents/{bot}", "", "", R"({"needed": true})"_json, true},
      {"consentNeeded, needed not the literal true",
       [](Api& a, const Ids& i) { return described(SearchApi::consentNeeded(a, i.bot), plain); }, "GET",
       "/api/v1/consents/{bot}", "", "", R"({"needed": "true"})"_json, false},
      {"groupConsentNeeded (every member a bot)",
       [](Api& a, const Ids& i) { return described(SearchApi::groupConsentNeeded(a, i.group), membersJson); }, "GET",
       "/api/v1/groups/{groupId}/consents", "", "",
       R"({"bots": [{"id": 7, "username": "vui_bot", "is_bot": false},
                    {"id": 9, "username": "an_bot", "name": "An", "role": "admin", "avatar": "a.png"}]})"_json,
       R"([{"id": 7, "username": "vui_bot", "name": "vui_bot", "is_bot": true, "role": "member", "avatar": ""},
           {"id": 9, "username": "an_bot", "name": "An", "is_bot": true, "role": "admin", "avatar": "a.png"}])"_json},
      {"giveConsent", [](Api& a, const Ids& i) { return nothing(SearchApi::giveConsent(a, i.bot)); }, "PUT",
       "/api/v1/consents/{bot}", "", ""},
      {"giveGroupConsent (all done)",
       [](Api& a, const Ids& i) {
         // The ids go out in the order given. The answer {} names no bots, and that must read as
         // an empty list and not as an error.
         return described(SearchApi::giveGroupConsent(a, i.group, {7, 9}), membersJson);
       },
       "PUT", "/api/v1/groups/{groupId}/consents", "", R"({"bot_ids":[7,9]})", Json::object(), Json::array()},
      {"botUsage", [](Api& a, const Ids& i) { return described(SearchApi::botUsage(a, i.bot), usageJson); }, "GET",
       "/api/v1/chats/{bot}/usage", "", "",
       R"({"usage": {"provider": "claude", "updated_at": 1700000000, "plan": "Max", "status": "warning",
                     "windows": [{"label": "5 giờ", "used_percent": 120, "resets_at": 1700003600},
                                 {"label": "tuần"},
                                 {"label": "ngày", "used_percent": 12.5, "resets_at": "1700003600", "note": "n"}]},
           "now": 1700000100})"_json,
       R"({"usage": {"provider": "claude", "plan": "Max", "account": "", "status": "warning", "note": "",
                     "windows": [["5 giờ", 100, 1700003600000, ""], ["ngày", 12.5, null, "n"]],
                     "updated_at": 1700000000000},
           "now": 1700000100})"_json},

      // Folders.
      {"folders", [](Api& a, const Ids&) { return described(FoldersApi::folders(a), foldersJson); }, "GET",
       "/api/v1/folders", "{caps}", "",
       R"({"version": 4, "folders": [{"id": 1, "title": "Việc", "emoji": "💼", "chats": [5, 5, -1000000000002]},
                                     {"id": 2, "title": null, "emoji": null, "chats": null}]})"_json,
       R"({"version": 4, "folders": [[1, "Việc", "💼", [5, -1000000000002]], [2, "", "", []]]})"_json},
      {"createFolder",
       [](Api& a, const Ids&) {
         // The version passed first, 3 here, is sent along with the change, and the answer's
         // snapshot carries its own, 4. Chats keep their signed ids in the body, so the group
         // appears as -1000000000002 and not as 2.
         return described(FoldersApi::createFolder(a, 3, "Việc", "💼", {5, -1000000000002}), createdJson);
       },
       "POST", "/api/v1/folders", "{caps}", R"({"version":3,"title":"Việc","emoji":"💼","chats":[5,-1000000000002]})",
       R"({"version": 4, "created_id": 1,
           "folders": [{"id": 1, "title": "Việc", "emoji": "💼", "chats": [5, -1000000000002]}]})"_json,
       R"({"version": 4, "folders": [[1, "Việc", "💼", [5, -1000000000002]]], "created_id": 1})"_json},
      {"updateFolder",
       [](Api& a, const Ids&) { return described(FoldersApi::updateFolder(a, 3, 1, {5}, "", "T"), foldersJson); },
       "PUT", "/api/v1/folders/1", "{caps}", R"({"version":3,"title":"T","emoji":"","chats":[5]})",
       R"({"version": 5, "folders": [{"id": 1, "title": "T", "chats": [5]}]})"_json,
       R"({"version": 5, "folders": [[1, "T", "", [5]]]})"_json},
      {"deleteFolder (empty answer)",
       [](Api& a, const Ids&) { return described(FoldersApi::deleteFolder(a, 3, 1), foldersJson); }, "DELETE",
       "/api/v1/folders/1", "version=3&{caps}", "", Json::object(), R"({"version": 0, "folders": []})"_json},
      {"orderFolders",
       [](Api& a, const Ids&) {
         // The order of this list is the request itself, so the body must hold [2,1] unsorted. The
         // answer's folders must likewise stay in the order received, 2 before 1.
         return described(FoldersApi::orderFolders(a, 3, {2, 1}), foldersJson);
       },
       "PUT", "/api/v1/folders/order", "{caps}", R"({"version":3,"ids":[2,1]})",
       R"({"version": 6, "folders": [{"id": 2, "title": "B"}, {"id": 1, "title": "A"}]})"_json,
       R"({"version": 6, "folders": [[2, "B", "", []], [1, "A", "", []]]})"_json},
      {"setFolderChat",
       [](Api& a, const Ids& i) { return described(FoldersApi::setFolderChat(a, 3, 1, i.group, false), foldersJson); },
       "PUT", "/api/v1/folders/1/chats/{group}", "{caps}", R"({"version":3,"member":false})",
       R"({"version": 7, "folders": [{"id": 1, "title": "A", "chats": []}]})"_json,
       R"({"version": 7, "folders": [[1, "A", "", []]]})"_json},

      // Files, voice, speech, avatars.
      {"sendVoiceReceipt",
       [](Api& a, const Ids& i) {
         // The order of these assignments has no bearing on the body, whose member order is fixed
         // by the operation. The waveform and the voice mode are not set here and must still be
         // sent, as "" and false.
         FilesApi::VoiceReceipt post;
         post.chatId = i.person;
         post.receipt = "r1";
         post.autoText = true;
         post.clientId = "cid";
         post.durationMs = 1500;
         post.replyTo = 4;
         return described(FilesApi::sendVoiceReceipt(a, std::move(post)), messageJson);
       },
       "POST", "/api/v1/people/{person}/voice", "",
       R"({"file_receipt":"r1","duration_ms":1500,"waveform":"","client_id":"cid","auto_text":true,"reply_to":4,"voice_mode":false})",
       R"({"message": {"id": 9, "bot_id": 5, "text": "", "date": 1, "client_id": "cid"}})"_json,
       R"({"id": 9, "chat": 5, "text": ""})"_json},
      {"sendFileReceipt",
       [](Api& a, const Ids& i) {
         // The chat is named by its negative id, but the path must hold the group's positive one.
         // The optional parts are present in this row, and the album must come last in the body
         // although it is passed before the client id.
         return described(FilesApi::sendFileReceipt(a, i.group, "r", "chú thích", "al1", nullptr, "cid", 4),
                          messageJson);
       },
       "POST", "/api/v1/groups/{groupId}/messages", "",
       R"({"file_receipt":"r","caption":"chú thích","reply_to":4,"client_id":"cid","album":"al1"})",
       R"({"message": {"id": 10, "bot_id": -1000000000002, "text": "chú thích", "date": 1}})"_json,
       R"({"id": 10, "chat": -1000000000002, "text": "chú thích"})"_json},
      {"sendFileReceipt minimal",
       [](Api& a, const Ids& i) {
         // The counterpart with the optional parts missing. An absent album or reply leaves no
         // member in the body, not even a null, while an empty caption is still sent as "".
         return described(FilesApi::sendFileReceipt(a, i.bot, "r", "", std::nullopt, nullptr, "cid", std::nullopt),
                          messageJson);
       },
       "POST", "/api/v1/chats/{bot}/messages", "", R"({"file_receipt":"r","caption":"","client_id":"cid"})",
       R"({"message": {"id": 11, "bot_id": 3, "date": 1}})"_json, R"({"id": 11, "chat": 3, "text": ""})"_json},
      {"openFile", [](Api& a, const Ids&) { return streamed(MediaApi::openFile(a, "@ name/x")); }, "GET",
       "/api/v1/files/%40%20name%2Fx", "download=1", "", R"({"bytes": "abc"})"_json,
       R"({"status": 200, "body": "{\"bytes\":\"abc\"}"})"_json},
      {"checkFile", [](Api& a, const Ids&) { return nothing(MediaApi::checkFile(a, "a/b")); }, "GET",
       "/api/v1/files/a%2Fb", "", ""},
      {"startSpeech",
       [](Api& a, const Ids& i) { return described(MediaApi::startSpeech(a, i.bot, 5, "mira_sol", true), speechJson); },
       "POST", "/api/v1/chats/{bot}/messages/5/speech", "", R"({"voice":"mira_sol","voice_mode":true,"stream":true})",
       R"({"sid": "s/1", "segments": 3, "voice": "male", "links": ["l0", 5, "l1"], "stream": true})"_json,
       R"({"sid": "s/1", "segments": 3, "voice": "beno_lak", "links": ["l0", "l1"], "stream": true})"_json},
      {"markListened", [](Api& a, const Ids& i) { return nothing(MediaApi::markListened(a, i.bot, 5)); }, "POST",
       "/api/v1/chats/{bot}/messages/5/listened", "", "{}"},
      {"retryTranscript",
       [](Api& a, const Ids& i) { return described(MediaApi::retryTranscript(a, i.group, 5), messageJson); }, "POST",
       "/api/v1/groups/{groupId}/messages/5/transcript/retry", "", "{}",
       R"({"message": {"id": 5, "bot_id": -1000000000002, "text": "", "date": 1}})"_json,
       R"({"id": 5, "chat": -1000000000002, "text": ""})"_json},
      {"editTranscript",
       [](Api& a, const Ids& i) { return described(MediaApi::editTranscript(a, i.bot, 5, "chữ"), messageJson); },
       "POST", "/api/v1/chats/{bot}/messages/5/transcript", "", R"({"text":"chữ"})",
       R"({"message": {"id": 5, "bot_id": 3, "text": "", "date": 1}})"_json,
       R"({"id": 5, "chat": 3, "text": ""})"_json},
      {"voices", [](Api& a, const Ids&) { return described(MediaApi::voices(a), voicesJson); }, "GET", "/api/v1/voices",
       "", "",
       R"({"voices": [{"id": "an_nu", "name": " An ", "gender": "female", "region": "bac"},
                      {"id": "binh", "name": "Bình", "gender": "male", "description": "trầm"},
                      {"id": "an_nu", "name": "Lần hai", "gender": "female"},
                      {"id": "cu", "name": "  ", "gender": "male"},
                      {"id": "du", "name": "Dư", "gender": "Male"},
                      "x"],
           "default": "binh"})"_json,
       R"({"voices": [["an_nu", "An", "female", "bac", ""], ["binh", "Bình", "male", "", "trầm"]],
           "default": "binh"})"_json},
      {"choosePresetAvatar own",
       [](Api& a, const Ids&) { return described(AvatarsApi::choosePresetAvatar(a, "fox"), plain); }, "PUT",
       "/api/v1/me/avatar", "", R"({"avatar":"preset:fox"})", R"({"avatar": "p-fox"})"_json, "p-fox"},
      {"choosePresetAvatar bot",
       [](Api& a, const Ids&) { return described(AvatarsApi::choosePresetAvatar(a, "fox", 77), plain); }, "PUT",
       "/api/v1/mybots/77/avatar", "", R"({"avatar":"preset:fox"})", R"({"avatar": "p-fox"})"_json, "p-fox"},
      {"choosePresetAvatar group wins over bot",
       [](Api& a, const Ids& i) { return described(AvatarsApi::choosePresetAvatar(a, "g-team", 77, i.group), plain); },
       "PUT", "/api/v1/groups/{groupId}/avatar", "", R"({"avatar":"preset:g-team"})", R"({"avatar": "p-g-team"})"_json,
       "p-g-team"},
      {"removeAvatar", [](Api& a, const Ids&) { return nothing(AvatarsApi::removeAvatar(a, 77)); }, "DELETE",
       "/api/v1/mybots/77/avatar", "", ""},
      {"shared (entries that are not objects skipped)",
       [](Api& a, const Ids& i) { return described(MediaApi::shared(a, i.person, "media"), messageIdsJson); }, "GET",
       "/api/v1/people/{person}/shared", "type=media", "",
       R"({"messages": [{"id": 40, "bot_id": 5, "date": 1}, 5, {"id": 41, "bot_id": 5, "date": 2}]})"_json,
       R"([40, 41])"_json},
      {"shared before (no list)",
       [](Api& a, const Ids& i) { return described(MediaApi::shared(a, i.person, "links", 40), messageIdsJson); },
       "GET", "/api/v1/people/{person}/shared", "type=links&before=40", "", R"({"messages": "none"})"_json,
       Json::array()},

      // Calls, rooms, storage.
      {"turnTicket", [](Api& a, const Ids&) { return described(CallsApi::turnTicket(a), turnJson); }, "POST",
       "/api/v1/calls/turn", "", "",
       R"({"ice_servers": [{"urls": ["turn:t.example:3478"], "username": "u", "credential": "c"}, "stun:s.example"],
           "expires_at": 1700000600.5, "ttl": 60})"_json,
       R"({"ice_servers": [{"urls": ["turn:t.example:3478"], "username": "u", "credential": "c"}],
           "expires_at": 1700000600500})"_json},
      {"reportCall empty", [](Api& a, const Ids&) { return nothing(CallsApi::reportCall(a, "@ name/x")); }, "POST",
       "/api/v1/calls/%40%20name%2Fx/report", "", "{}"},
      {"reportCall full",
       [](Api& a, const Ids&) {
         // The quality is passed before the rating, but the body must hold the rating first. The
         // row above this one passes neither, and its body must be {} and not empty.
         Json quality = Json::object();
         quality["rtt_ms"] = 80;
         return nothing(CallsApi::reportCall(a, "c1", quality, 4));
       },
       "POST", "/api/v1/calls/c1/report", "", R"({"rating":4,"quality":{"rtt_ms":80}})"},
      {"callHistory", [](Api& a, const Ids&) { return described(CallsApi::callHistory(a, 30), callHistoryJson); },
       "GET", "/api/v1/calls", "{caps}&limit=30", "",
       R"({"calls": [{"id": "c1", "peer": {"id": 5, "username": "lan", "name": "Lan"}, "direction": "in",
                      "video": true, "outcome": "missed", "started_at": 1700000000, "duration": 12},
                     {"id": "c2", "peer": {"id": 6}, "direction": "OUT"},
                     3],
           "missed": 2.7, "room_missed": 1,
           "rooms": [{"id": "gc_0123456789abcdef0123456789abcdef", "room_id": "fedcba9876543210fedcba9876543210",
                      "title": "Nhóm", "group_id": 2, "missed": true, "started_at": 1700000100, "duration": 60,
                      "people": 3},
                     {"id": "gc_x", "room_id": "fedcba9876543210fedcba9876543210"},
                     {"id": "gc_0123456789abcdef0123456789abcdef", "room_id": "FEDCBA9876543210FEDCBA9876543210"}]})"_json,
       R"({"calls": [["c1", 5, true, true, "missed", 1700000000000, 12], ["c2", 6, false, false, "failed", 0, 0]],
           "missed": 2, "room_missed": 1,
           "rooms": [["gc_0123456789abcdef0123456789abcdef", "Nhóm", 2, true, 1700000100000, 60, 3]]})"_json},
      {"callHistory page (room_missed a text)",
       [](Api& a, const Ids&) { return described(CallsApi::callHistory(a, 30, 1700000000, "c/9"), callHistoryJson); },
       "GET", "/api/v1/calls", "{caps}&before=1700000000&before_id=c%2F9&limit=30", "", R"({"room_missed": "3"})"_json,
       R"({"calls": [], "missed": 0, "room_missed": null, "rooms": []})"_json},
      {"callsSeen", [](Api& a, const Ids&) { return nothing(CallsApi::callsSeen(a)); }, "POST", "/api/v1/calls/seen",
       "", ""},
      {"clearCalls (no caps)", [](Api& a, const Ids&) { return described(CallsApi::clearCalls(a), plain); }, "DELETE",
       "/api/v1/calls", "", "", R"({"missed": 2.0})"_json, 2},
      {"deleteCall (no missed)", [](Api& a, const Ids&) { return described(CallsApi::deleteCall(a, "a/b"), plain); },
       "DELETE", "/api/v1/calls/a%2Fb", "{caps}", "", Json::object(), 0},
      {"createGroupCall",
       [](Api& a, const Ids& i) { return CallsApi::createGroupCall(a, i.groupId, "dev12345", "KEY"); }, "POST",
       "/api/v1/groups/{groupId}/call", "{caps}", R"({"public_key":"KEY","device_id":"dev12345"})",
       R"({"room_id": "fedcba9876543210fedcba9876543210", "token": "t", "url": "wss://m.example", "identity": "p_1"})"_json,
       R"({"room_id": "fedcba9876543210fedcba9876543210", "token": "t", "url": "wss://m.example", "identity": "p_1"})"_json},
      {"joinCallRoom", [](Api& a, const Ids&) { return CallsApi::joinCallRoom(a, "r/1", "dev12345", "KEY"); }, "POST",
       "/api/v1/call-rooms/r%2F1/join", "{caps}", R"({"public_key":"KEY","device_id":"dev12345"})",
       R"({"token": "t", "key_mode": "e2ee", "session": null})"_json,
       R"({"token": "t", "key_mode": "e2ee", "session": null})"_json},
      {"manageCallRoom", [](Api& a, const Ids&) { return nothing(CallsApi::manageCallRoom(a, "r1", "mute", "p_1")); },
       "POST", "/api/v1/call-rooms/r1/manage", "{caps}", R"({"action":"mute","identity":"p_1"})"},
      {"declineGroupCall", [](Api& a, const Ids&) { return nothing(CallsApi::declineGroupCall(a, "r1")); }, "POST",
       "/api/v1/group-calls/r1/decline", "{caps}", ""},
      {"storageGet",
       [](Api& a, const Ids&) {
         Query query;
         // The value "0" is sent like any other; an operation that took it for unset and dropped
         // it would fail this row. The suffix "/files" is joined to the storage path, and the
         // three pairs keep their order.
         query.emplace_back("older_than", "0");
         query.emplace_back("sort", "size");
         query.emplace_back("limit", "60");
         return StorageApi::storageGet(a, "/files", query);
       },
       "GET", "/api/v1/storage/files", "older_than=0&sort=size&limit=60", "",
       R"({"files": [{"id": "a", "size": 10}], "next": null})"_json,
       R"({"files": [{"id": "a", "size": 10}], "next": null})"_json},
      {"storageDelete",
       [](Api& a, const Ids&) {
         Json body = Json::object();
         body["file_ids"] = Json::array({"a", "b"});
         // Despite the name this is a POST to /storage/delete, with the ids in the body. The
         // answer is handed back unchanged, including the amount freed.
         return StorageApi::storageDelete(a, body);
       },
       "POST", "/api/v1/storage/delete", "", R"({"file_ids":["a","b"]})",
       R"({"deleted": ["a", "b"], "freed": 30})"_json, R"({"deleted": ["a", "b"], "freed": 30})"_json},
  };
}

// Joins the fixture that runs the double with a row of the table. GoogleTest makes a new fixture
// object for each row, so rows do not share the fixture's members.
class RequestShapes : public DemoTest, public ::testing::WithParamInterface<Shape> {};

TEST_P(RequestShapes, SendsExactlyWhatTheServiceExpectsAndReadsTheAnswer) {
  const Shape& shape = GetParam();
  Ids ids{person, group, -group - 1000000000000, bot, service.origin()};
  // The same filled-in path serves twice, for the rule that gives the canned answer and for the
  // check on the logged request further down.
  std::string path = expand(shape.path, ids);
  answerNext(shape.method, path, shape.answer);
  // The rule must be in place before the operation starts, and clearing the log here keeps earlier
  // requests out of the count below.
  service.clearLog();
  auto out = start(shape.run(*api, ids));
  // The operation runs on its own while this waits. A failed wait has to end the test at once,
  // since the result may not be asked for before `done` is set.
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  Json result;
  // `get` passes on an exception thrown by the operation, and the macro turns that into a failure
  // of this row. The variable stands outside because the macro wraps its statement in a block of
  // its own.
  ASSERT_NO_THROW(result = out->get());
  auto requests = log();
  // Exactly one request: a repeat or an extra call fails the row. It must be an ASSERT, because
  // the next line takes the first entry and would read past the end of an empty log.
  ASSERT_EQ(requests.size(), 1u);
  const LoggedRequest& r = requests[0];
  EXPECT_EQ(r.method, shape.method);
  // The path is compared before decoding. Decoded, "a%2Fb" and "a/b" would look alike, and an id
  // that had split into two segments would go unnoticed.
  EXPECT_EQ(r.rawPath, path);
  EXPECT_EQ(r.query, expand(shape.query, ids));
  if (shape.body) {
    EXPECT_EQ(r.body, *shape.body);
  }
  EXPECT_EQ(r.header("Authorization"), "Bearer " + service.demoToken());
  // The rule goes by method and not by whether there is a body. A DELETE without a body must still
  // carry both headers, and a GET must carry neither.
  if (shape.method == "GET") {
    EXPECT_FALSE(r.header("X-PLIMOChat-Client"));
    EXPECT_FALSE(r.header("Content-Type"));
  } else {
    EXPECT_EQ(r.header("X-PLIMOChat-Client"), "desktop");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
  // Compared as unordered objects: the order of a description's members means nothing.
  EXPECT_EQ(nlohmann::json(result), nlohmann::json::parse(expand(shape.result.dump(), ids)));
}

// The table is evaluated at registration, when there are no ids or origin yet. That is why rows
// carry names in braces and the test fills them in.
INSTANTIATE_TEST_SUITE_P(EveryOperation, RequestShapes, ::testing::ValuesIn(shapes()),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           std::string name;
                           // GoogleTest accepts just letters, digits and underscores in a test
                           // name, and names must differ within the suite. "pinList remembered (no
                           // limits given)" becomes "pinList_remembered__no_limits_given_". The
                           // cast is needed because isalnum is undefined for negative char values.
                           for (char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// ---- Answer limits ---------------------------------------------------------------------------------

// A row's canned answer behind `padding` bytes of JSON white space: read as before when it fits the
// operation's endpoint, else refused as too large before it is parsed.
struct Padded {
  // Must equal the `name` of a row in shapes(), letter for letter.
  const char* shape;
  size_t padding;
  // States which side of the limit the padded answer falls on. The limit itself is not written
  // here, so a row pins it down just as far as its padding goes.
  bool fits;
};

TEST_F(DemoTest, EachOperationReadsItsAnswerUpToItsEndpointsLimit) {
  constexpr size_t kMebibyte = size_t{1} << 20;
  // The rows bracket the limits. An answer of 2097152 blanks plus its JSON is too much for the
  // first three operations and fine for the lists. With 9437184 blanks storageGet refuses too, so
  // its limit lies between the two sizes.
  const std::vector<Padded> rows = {
      // One record or an acknowledgement.
      {"startSpeech", 2 * kMebibyte, false},
      {"turnTicket", 2 * kMebibyte, false},
      {"storageDelete", 2 * kMebibyte, false},
      // A page or a list.
      {"pinList", 2 * kMebibyte, true},
      {"folders", 2 * kMebibyte, true},
      {"callHistory", 2 * kMebibyte, true},
      {"storageGet", 2 * kMebibyte, true},
      {"storageGet", 9 * kMebibyte, false},
  };
  // The table is kept in a local because the iterators found below point into it.
  const std::vector<Shape> all = shapes();
  Ids ids{person, group, -group - 1000000000000, bot, service.origin()};
  for (const Padded& row : rows) {
    SCOPED_TRACE(std::string(row.shape) + " after " + std::to_string(row.padding) + " bytes");
    // Both sides are compared as strings, since comparing two `const char*` would compare
    // addresses. The first row with the name is taken.
    auto shape =
        std::find_if(all.begin(), all.end(), [&](const Shape& s) { return std::string(s.name) == row.shape; });
    // Catches a name that is no longer in the table; going on would dereference the end iterator.
    ASSERT_NE(shape, all.end());
    // All rows share one fixture here, so rules left by the row before must go first, or an old
    // one could answer this request.
    service.clearRules();
    // Used with status 200, this sends a success with raw text. The rule of the other test takes a
    // Json value, which could not carry the blanks. White space before a JSON value is legal, so
    // the padding changes the size and not the meaning.
    service.failNextText(shape->method, expand(shape->path, ids), 200,
                         std::string(row.padding, ' ') + shape->answer.dump());
    auto out = start(shape->run(*api, ids));
    ASSERT_TRUE(waitReal([&] { return out->done; }));
    if (row.fits) {
      Json result;
      ASSERT_NO_THROW(result = out->get());
      // The same expected result as without padding. The request itself is not examined again
      // here, since the other test does that for the row.
      EXPECT_EQ(nlohmann::json(result), nlohmann::json::parse(expand(shape->result.dump(), ids)));
    } else {
      // The refusal has to arrive as an ApiException; the check that follows must end the test if
      // it did not, because the pointer-like value is then used.
      auto e = out->errorAs<ApiException>();
      ASSERT_TRUE(e) << "not refused as too large";
      // The expected error is taken from the function that makes it and not written out, so the
      // test follows a change of its wording. The 200 is the status the double answered with.
      EXPECT_EQ(e->error, ApiException::answerTooLarge(200).error);
    }
  }
}

// ---- Addresses that are built without a request --------------------------------------------------

TEST_F(DemoTest, UrlsEncodeServerGivenIdsAsOneSegment) {
  // Emptied first so that the check at the end speaks of the address builders alone.
  service.clearLog();
  std::string base = service.origin();
  std::string s = std::to_string(bot);
  EXPECT_EQ(MediaApi::fileUrl(*api, "@ name/x"), base + "/api/v1/files/%40%20name%2Fx");
  // The flag adds thumb=1 as a query; without it, as in the line before, there is no question mark
  // at all.
  EXPECT_EQ(MediaApi::fileUrl(*api, "f1", true), base + "/api/v1/files/f1?thumb=1");
  // Dots normally need no escaping, but a bare ".." segment means the parent directory in a URL
  // path. An id made of two dots must therefore be written as %2E%2E.
  EXPECT_EQ(MediaApi::fileUrl(*api, ".."), base + "/api/v1/files/%2E%2E");
  // The whole address becomes one parameter value. Its own "?", "=" and "&" must be escaped, or
  // "&f" would start a second parameter and the image address would be cut short.
  EXPECT_EQ(MediaApi::linkImageUrl(*api, "https://a.b/c?d=e&f"),
            base + "/api/v1/linkimage?u=https%3A%2F%2Fa.b%2Fc%3Fd%3De%26f");
  EXPECT_EQ(MediaApi::voiceSampleUrl(*api, "@ name/x"), base + "/api/v1/voices/%40%20name%2Fx/sample");
  // The last segment is the number of the speech part, 2 here. The slash in the session id "s/1"
  // must not add a segment of its own.
  EXPECT_EQ(MediaApi::speechUrl(*api, bot, "s/1", 2), base + "/api/v1/chats/" + s + "/speech/s%2F1/2");
  // With no format named, the final `true` asks for m4a.
  EXPECT_EQ(MediaApi::speechUrl(*api, bot, "s", 0, std::nullopt, true),
            base + "/api/v1/chats/" + s + "/speech/s/0?format=m4a");
  // A format that is named wins over the same `true`, so this one is ogg. It also shows a person's
  // speech lying under people, where the bot's lies under chats.
  EXPECT_EQ(MediaApi::speechUrl(*api, person, "s", 1, "ogg", true),
            base + "/api/v1/people/" + std::to_string(person) + "/speech/s/1?format=ogg");
  // An empty log shows that building the addresses sent nothing to the service.
  EXPECT_TRUE(log().empty());
}

}  // namespace
}  // namespace plimo::testing
