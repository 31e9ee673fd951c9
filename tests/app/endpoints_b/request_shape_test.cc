// What each operation sends: method, path (ids as one encoded segment), query in order, headers and
// the exact body bytes. The double answers each request with a canned body through a rule.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/call_history.h"
#include "app/chat_message.h"
#include "app/folder_snapshot.h"
#include "app/member.h"
#include "app/pin_bar_data.h"
#include "app/pin_page.h"
#include "app/search_page.h"
#include "app/speech_start.h"
#include "app/turn_ticket.h"
#include "app/usage_report.h"
#include "app/voice_list.h"
#include "tests/app/endpoints_b/endpoints_fixture.h"

namespace plimo::testing {
namespace {

// Runs one table of client operations through a single parameterised test and compares the
// requests as raw text. shapes() lists the rows, the instantiation turns each into its own test,
// and the test body fills in the chat ids, arms a canned answer, runs the call and reads the
// double's log. A last test covers addresses that the client only builds and does not request.
// Expected strings are written out in encoded form, as with the commas (%2C) in this constant, so
// a change in key order, parameter order or escaping makes a row fail.
constexpr const char* kCaps = "caps=people%2Ccallsmic%2Cgroupcall";

// The ids come from the double at run time, so the rows receive them as an argument instead of
// holding them. group is the negative chat id passed to the client, and groupId is the positive
// number used in group paths.
struct Ids {
  int64_t person, group, groupId, bot;
};

// One row of the table. Members are filled by position, so a new one belongs at the end with a
// default, or the existing rows shift.
struct Shape {
  // Also becomes part of the test's name, so it must stay unique after punctuation and spaces are
  // turned into underscores.
  const char* name;
  // The coroutine keeps only references to the client and the ids, so both must outlive the task.
  // The lambdas capture nothing and leave no closure state to dangle.
  std::function<async::Task<void>(Api&, const Ids&)> call;
  std::string method;
  // Built from the ids: the raw path and the path with its query, as sent.
  std::function<std::string(const Ids&)> path;
  std::string query;  // "" for none
  std::optional<std::string> body;  // exact bytes; nullopt: not checked
  // An empty object will do where the operation needs nothing from the answer. Other rows must
  // supply what the reader requires, or the call throws and the test fails.
  nlohmann::json answer = nlohmann::json::object();
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Shape's namespace.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

std::string s(int64_t v) { return std::to_string(v); }
// This and the next two give the path prefix for a bot, a person and a group. The client has to
// pick the right one from the chat id alone, which is why similar operations are tried with
// different chats.
std::string chats(const Ids& i) { return "/api/v1/chats/" + s(i.bot); }
std::string people(const Ids& i) { return "/api/v1/people/" + s(i.person); }
std::string groups(const Ids& i) { return "/api/v1/groups/" + s(i.groupId); }
// Wraps a path that needs no ids in the signature the rows expect. The string is captured by value
// because the returned function outlives the parameter.
std::function<std::string(const Ids&)> fixed(std::string path) {
  return [path](const Ids&) { return path; };
}

// Answer for the operations that read a message back, such as sending a receipt or editing a
// transcript.
const nlohmann::json kMessage = {{"message", {{"id", 9}, {"bot_id", 1}, {"text", ""}, {"date", 1}}}};

std::vector<Shape> shapes() {
  // In the body column "" demands an empty body and "{}" an empty JSON object; the two are not
  // interchangeable. The pin rows show three states of one optional: left out it gives {}, while
  // false and true are both written. In pinList the limit of 50 comes from the client, and
  // remember_only appears only when it is true.
  return {
      // Pins.
      {"pinBar", [](Api& a, const Ids& i) -> async::Task<void> { co_await a.pinBar(i.bot); }, "GET",
       [](const Ids& i) { return chats(i) + "/pinbar"; }, "", "", {{"pins", nlohmann::json::object()}}},
      {"pin without remember", [](Api& a, const Ids& i) -> async::Task<void> { co_await a.pin(i.person, 5); }, "PUT",
       [](const Ids& i) { return people(i) + "/pins/5"; }, "", "{}"},
      {"pin remember false", [](Api& a, const Ids& i) -> async::Task<void> { co_await a.pin(i.person, 5, false); },
       "PUT", [](const Ids& i) { return people(i) + "/pins/5"; }, "", R"({"remember":false})"},
      {"pin in group", [](Api& a, const Ids& i) -> async::Task<void> { co_await a.pin(i.group, 5, true); }, "PUT",
       [](const Ids& i) { return groups(i) + "/pins/5"; }, "", R"({"remember":true})"},
      {"unpin", [](Api& a, const Ids& i) -> async::Task<void> { co_await a.unpin(i.bot, 6); }, "DELETE",
       [](const Ids& i) { return chats(i) + "/pins/6"; }, "", ""},
      {"unpinAll", [](Api& a, const Ids& i) -> async::Task<void> { co_await a.unpinAll(i.bot); }, "DELETE",
       [](const Ids& i) { return chats(i) + "/pins"; }, "", ""},
      {"pinList", [](Api& a, const Ids& i) -> async::Task<void> { co_await a.pinList(i.bot, 100, false); }, "GET",
       [](const Ids& i) { return chats(i) + "/pins"; }, "offset=100&limit=50", ""},
      {"pinList remembered", [](Api& a, const Ids& i) -> async::Task<void> { co_await a.pinList(i.bot, 0, true); },
       "GET", [](const Ids& i) { return chats(i) + "/pins"; }, "offset=0&limit=50&remember_only=1", ""},
      {"hidePlan", [](Api& a, const Ids& i) -> async::Task<void> { co_await a.hidePlan(i.bot, "ab12cd34"); }, "PUT",
       [](const Ids& i) { return chats(i) + "/plan/hidden"; }, "", R"({"plan_id":"ab12cd34"})"},
      {"showPlan", [](Api& a, const Ids& i) -> async::Task<void> { co_await a.showPlan(i.bot); }, "DELETE",
       [](const Ids& i) { return chats(i) + "/plan/hidden"; }, "", ""},

      // Search, share links, consents, usage.
      {"search all chats (count not sent)",
       [](Api& a, const Ids&) -> async::Task<void> { co_await a.searchMessages("@ name/x", std::nullopt, std::nullopt, true); },
       "GET", fixed("/api/v1/chats/search"), std::string("q=%40%20name%2Fx&limit=30&") + kCaps, "",
       {{"results", nlohmann::json::array()}}},
      {"search one chat",
       [](Api& a, const Ids& i) -> async::Task<void> { co_await a.searchMessages("a", std::nullopt, i.person, true, "c/1"); },
       "GET", fixed("/api/v1/chats/search"), "", "", {{"results", nlohmann::json::array()}}},
      {"shareGet", [](Api& a, const Ids&) -> async::Task<void> {
         Query query;
         // Query keeps its pairs in insertion order, and they are sent in that order.
         query.emplace_back("tab", "active");
         co_await a.shareGet("", query);
       },
       "GET", fixed("/api/v1/share-links"), "tab=active", ""},
      {"shareSend patch", [](Api& a, const Ids&) -> async::Task<void> {
         Json body = Json::object();
         // An explicit null must reach the service as "password":null; dropping the key would make
         // it a different request.
         body["password"] = nullptr;
         co_await a.shareSend("PATCH", "/7", body);
       }, "PATCH", fixed("/api/v1/share-links/7"), "", R"({"password":null})"},
      {"shareSend without body", [](Api& a, const Ids&) -> async::Task<void> { co_await a.shareSend("POST", "/7/seen"); },
       "POST", fixed("/api/v1/share-links/7/seen"), "", ""},
      {"consentNeeded", [](Api& a, const Ids& i) -> async::Task<void> { co_await a.consentNeeded(i.bot); }, "GET",
       [](const Ids& i) { return "/api/v1/consents/" + s(i.bot); }, "", ""},
      {"groupConsentNeeded", [](Api& a, const Ids& i) -> async::Task<void> { co_await a.groupConsentNeeded(i.group); },
       "GET", [](const Ids& i) { return groups(i) + "/consents"; }, "", ""},
      {"giveConsent", [](Api& a, const Ids& i) -> async::Task<void> { co_await a.giveConsent(i.bot); }, "PUT",
       [](const Ids& i) { return "/api/v1/consents/" + s(i.bot); }, "", ""},
      {"giveGroupConsent", [](Api& a, const Ids& i) -> async::Task<void> { std::vector<int64_t> bots{7, 9};
         co_await a.giveGroupConsent(i.group, bots);
       },
       "PUT", [](const Ids& i) { return groups(i) + "/consents"; }, "", R"({"bot_ids":[7,9]})"},
      {"botUsage", [](Api& a, const Ids& i) -> async::Task<void> { co_await a.botUsage(i.bot); }, "GET",
       [](const Ids& i) { return chats(i) + "/usage"; }, "", ""},

      // Folders.
      {"folders", [](Api& a, const Ids&) -> async::Task<void> { co_await a.folders(); }, "GET", fixed("/api/v1/folders"),
       kCaps, ""},
      {"createFolder", [](Api& a, const Ids&) -> async::Task<void> { std::vector<int64_t> chats{5, -1000000000002};
         // Inside a body the group's chat id stays negative, unlike in group paths. setFolderChat
         // below likewise puts the negative id in its path. The version passed in is sent along by
         // the operations that change folders.
         co_await a.createFolder(3, "Việc", "💼", chats);
       },
       "POST", fixed("/api/v1/folders"), kCaps, R"({"version":3,"title":"Việc","emoji":"💼","chats":[5,-1000000000002]})",
       {{"version", 4}, {"created_id", 1}}},
      {"updateFolder", [](Api& a, const Ids&) -> async::Task<void> { std::vector<int64_t> chats{5};
         // The emoji comes before the title in the arguments but after it in the body. The empty
         // emoji is still sent as "", not left out.
         co_await a.updateFolder(3, 1, chats, "", "T");
       },
       "PUT", fixed("/api/v1/folders/1"), kCaps, R"({"version":3,"title":"T","emoji":"","chats":[5]})"},
      {"deleteFolder", [](Api& a, const Ids&) -> async::Task<void> { co_await a.deleteFolder(3, 1); }, "DELETE",
       fixed("/api/v1/folders/1"), std::string("version=3&") + kCaps, ""},
      {"orderFolders", [](Api& a, const Ids&) -> async::Task<void> { std::vector<int64_t> ids{2, 1};
         // The ids are deliberately not in ascending order, so sorting them on the way out would
         // be noticed.
         co_await a.orderFolders(3, ids);
       }, "PUT",
       fixed("/api/v1/folders/order"), kCaps, R"({"version":3,"ids":[2,1]})"},
      {"setFolderChat", [](Api& a, const Ids& i) -> async::Task<void> { co_await a.setFolderChat(3, 1, i.group, false); },
       "PUT", [](const Ids& i) { return "/api/v1/folders/1/chats/" + s(i.group); }, kCaps,
       R"({"version":3,"member":false})"},

      // Files, voice, speech, avatars.
      {"sendVoiceReceipt", [](Api& a, const Ids& i) -> async::Task<void> {
         // Fields that are not set here still show up in the body with their defaults:
         // "waveform":"" and "voice_mode":false.
         Api::VoiceReceipt post;
         post.chatId = i.person;
         post.receipt = "r1";
         post.autoText = true;
         post.clientId = "cid";
         post.durationMs = 1500;
         post.replyTo = 4;
         co_await a.sendVoiceReceipt(std::move(post));
       }, "POST", [](const Ids& i) { return people(i) + "/voice"; }, "",
       R"({"file_receipt":"r1","duration_ms":1500,"waveform":"","client_id":"cid","auto_text":true,"reply_to":4,"voice_mode":false})",
       kMessage},
      {"sendFileReceipt", [](Api& a, const Ids& i) -> async::Task<void> {
         co_await a.sendFileReceipt(i.group, "r", "chú thích", "al1", nullptr, "cid", 4);
       }, "POST", [](const Ids& i) { return groups(i) + "/messages"; }, "",
       R"({"file_receipt":"r","caption":"chú thích","reply_to":4,"client_id":"cid","album":"al1"})", kMessage},
      {"sendFileReceipt minimal", [](Api& a, const Ids& i) -> async::Task<void> {
         // Without an album or a reply both keys disappear, while the empty caption is kept.
         co_await a.sendFileReceipt(i.bot, "r", "", std::nullopt, nullptr, "cid", std::nullopt);
       }, "POST", [](const Ids& i) { return chats(i) + "/messages"; }, "",
       R"({"file_receipt":"r","caption":"","client_id":"cid"})", kMessage},
      {"openFile", [](Api& a, const Ids&) -> async::Task<void> { co_await a.openFile("@ name/x"); }, "GET",
       fixed("/api/v1/files/%40%20name%2Fx"), "download=1", ""},
      {"checkFile", [](Api& a, const Ids&) -> async::Task<void> { co_await a.checkFile("a/b"); }, "GET",
       fixed("/api/v1/files/a%2Fb"), "", ""},
      {"startSpeech", [](Api& a, const Ids& i) -> async::Task<void> { co_await a.startSpeech(i.bot, 5, "mira_sol", true); },
       "POST", [](const Ids& i) { return chats(i) + "/messages/5/speech"; }, "",
       R"({"voice":"mira_sol","voice_mode":true,"stream":true})", {{"sid", "s"}, {"segments", 1}}},
      {"markListened", [](Api& a, const Ids& i) -> async::Task<void> { co_await a.markListened(i.bot, 5); }, "POST",
       [](const Ids& i) { return chats(i) + "/messages/5/listened"; }, "", "{}"},
      {"retryTranscript", [](Api& a, const Ids& i) -> async::Task<void> { co_await a.retryTranscript(i.group, 5); },
       "POST", [](const Ids& i) { return groups(i) + "/messages/5/transcript/retry"; }, "", "{}", kMessage},
      {"editTranscript", [](Api& a, const Ids& i) -> async::Task<void> { co_await a.editTranscript(i.bot, 5, "chữ"); },
       "POST", [](const Ids& i) { return chats(i) + "/messages/5/transcript"; }, "", R"({"text":"chữ"})", kMessage},
      {"voices", [](Api& a, const Ids&) -> async::Task<void> { co_await a.voices(); }, "GET", fixed("/api/v1/voices"), "",
       ""},
      {"choosePresetAvatar own", [](Api& a, const Ids&) -> async::Task<void> { co_await a.choosePresetAvatar("fox"); },
       "PUT", fixed("/api/v1/me/avatar"), "", R"({"avatar":"preset:fox"})", {{"avatar", "p-fox"}}},
      {"choosePresetAvatar bot", [](Api& a, const Ids&) -> async::Task<void> { co_await a.choosePresetAvatar("fox", 77); },
       "PUT", fixed("/api/v1/mybots/77/avatar"), "", R"({"avatar":"preset:fox"})", {{"avatar", "p-fox"}}},
      {"choosePresetAvatar group wins over bot",
       [](Api& a, const Ids& i) -> async::Task<void> { co_await a.choosePresetAvatar("g-team", 77, i.group); }, "PUT",
       [](const Ids& i) { return groups(i) + "/avatar"; }, "", R"({"avatar":"preset:g-team"})", {{"avatar", "p-g-team"}}},
      {"removeAvatar", [](Api& a, const Ids&) -> async::Task<void> { co_await a.removeAvatar(77); }, "DELETE",
       fixed("/api/v1/mybots/77/avatar"), "", ""},
      {"shared", [](Api& a, const Ids& i) -> async::Task<void> { co_await a.shared(i.person, "media"); }, "GET",
       [](const Ids& i) { return people(i) + "/shared"; }, "type=media", ""},
      {"shared before", [](Api& a, const Ids& i) -> async::Task<void> { co_await a.shared(i.person, "links", 40); },
       "GET", [](const Ids& i) { return people(i) + "/shared"; }, "type=links&before=40", ""},

      // Calls, rooms, storage.
      {"turnTicket", [](Api& a, const Ids&) -> async::Task<void> { co_await a.turnTicket(); }, "POST",
       fixed("/api/v1/calls/turn"), "", ""},
      {"reportCall empty", [](Api& a, const Ids&) -> async::Task<void> { co_await a.reportCall("@ name/x"); }, "POST",
       fixed("/api/v1/calls/%40%20name%2Fx/report"), "", "{}"},
      {"reportCall full", [](Api& a, const Ids&) -> async::Task<void> {
         Json quality = Json::object();
         quality["rtt_ms"] = 80;
         // The quality is passed first but the rating is written first. With neither of them, as
         // in the row above, the body is {}.
         co_await a.reportCall("c1", quality, 4);
       }, "POST", fixed("/api/v1/calls/c1/report"), "", R"({"rating":4,"quality":{"rtt_ms":80}})"},
      {"callHistory", [](Api& a, const Ids&) -> async::Task<void> { co_await a.callHistory(30); }, "GET",
       fixed("/api/v1/calls"), std::string(kCaps) + "&limit=30", ""},
      {"callHistory page", [](Api& a, const Ids&) -> async::Task<void> { co_await a.callHistory(30, 1700000000, "c/9"); },
       "GET", fixed("/api/v1/calls"), std::string(kCaps) + "&before=1700000000&before_id=c%2F9&limit=30", ""},
      {"callsSeen", [](Api& a, const Ids&) -> async::Task<void> { co_await a.callsSeen(); }, "POST",
       fixed("/api/v1/calls/seen"), "", ""},
      {"clearCalls (no caps)", [](Api& a, const Ids&) -> async::Task<void> { co_await a.clearCalls(); }, "DELETE",
       fixed("/api/v1/calls"), "", ""},
      {"deleteCall", [](Api& a, const Ids&) -> async::Task<void> { co_await a.deleteCall("a/b"); }, "DELETE",
       fixed("/api/v1/calls/a%2Fb"), kCaps, ""},
      {"createGroupCall", [](Api& a, const Ids& i) -> async::Task<void> { co_await a.createGroupCall(i.groupId, "dev12345", "KEY"); },
       "POST", [](const Ids& i) { return groups(i) + "/call"; }, kCaps, R"({"public_key":"KEY","device_id":"dev12345"})"},
      {"joinCallRoom", [](Api& a, const Ids&) -> async::Task<void> { co_await a.joinCallRoom("r/1", "dev12345", "KEY"); },
       "POST", fixed("/api/v1/call-rooms/r%2F1/join"), kCaps, R"({"public_key":"KEY","device_id":"dev12345"})"},
      {"manageCallRoom", [](Api& a, const Ids&) -> async::Task<void> { co_await a.manageCallRoom("r1", "mute", "p_1"); },
       "POST", fixed("/api/v1/call-rooms/r1/manage"), kCaps, R"({"action":"mute","identity":"p_1"})"},
      {"declineGroupCall", [](Api& a, const Ids&) -> async::Task<void> { co_await a.declineGroupCall("r1"); }, "POST",
       fixed("/api/v1/group-calls/r1/decline"), kCaps, ""},
      {"storageGet", [](Api& a, const Ids&) -> async::Task<void> {
         // The values are strings already, and "0" is sent like the others instead of being
         // dropped as empty.
         Query query;
         query.emplace_back("older_than", "0");
         query.emplace_back("sort", "size");
         query.emplace_back("limit", "60");
         co_await a.storageGet("/files", query);
       }, "GET", fixed("/api/v1/storage/files"), "older_than=0&sort=size&limit=60", ""},
      {"storageDelete", [](Api& a, const Ids&) -> async::Task<void> {
         Json body = Json::object();
         body["file_ids"] = Json::array({"a", "b"});
         // The deletion is a POST to a path of its own, with the file ids in the body.
         co_await a.storageDelete(body);
       }, "POST", fixed("/api/v1/storage/delete"), "", R"({"file_ids":["a","b"]})"},
  };
}

// Gives a task without a value a result, so that start() has something to hold. The task is taken
// by value and therefore lives in this coroutine's frame until it is done.
async::Task<bool> finished(async::Task<void> task) {
  co_await std::move(task);
  co_return true;
}

// GoogleTest builds a new fixture for each row, so a row gets its own double and client, and no
// canned answer or log entry carries over.
class RequestShapes : public DemoTest, public ::testing::WithParamInterface<Shape> {};

TEST_P(RequestShapes, SendsExactlyWhatTheServiceExpects) {
  const Shape& shape = GetParam();
  // Undoes the chat id offset: a group chat of -1000000000002 gives 1000000000002 - 1000000000000
  // = 2 for the path.
  Ids ids{person, group, -group - 1000000000000, bot};
  std::string path = shape.path(ids);
  // Has to be armed before the call starts. The rule is tied to method and path, so a request that
  // goes elsewhere does not receive this answer.
  answerNext(shape.method, path, shape.answer);
  // Starts the log afresh, so the count below covers this row's requests alone.
  service.clearLog();
  auto out = start(finished(shape.call(*api, ids)));
  // The result may be read only once the task is done, so a call that never finishes ends the test
  // here.
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  // Rethrows what the operation threw, for instance when its reader rejects the canned answer.
  ASSERT_NO_THROW(out->get());
  auto requests = log();
  // Exactly one request: a repeat or an extra lookup would fail here, and requests[0] below needs
  // an entry to exist.
  ASSERT_EQ(requests.size(), 1u);
  const LoggedRequest& r = requests[0];
  EXPECT_EQ(r.method, shape.method);
  EXPECT_EQ(r.rawPath, path);
  // This row's query holds the person's id, which is unknown when the table is built, so its query
  // column stays empty and is not compared. The row is recognised by name; renaming it means
  // changing this line too. The std::string makes the comparison go by content, not by pointer.
  if (std::string(shape.name) != "search one chat") {
    EXPECT_EQ(r.query, shape.query);
  } else {
    // Parameter order is part of the check, and the cursor "c/1" is escaped to c%2F1. count=1 is
    // sent because a chat is given; the row that searches all chats also passes true, yet expects
    // no count.
    EXPECT_EQ(r.query, "q=a&limit=30&" + std::string(kCaps) + "&chat=" + s(person) + "&cursor=c%2F1&count=1");
  }
  if (shape.body) {
    EXPECT_EQ(r.body, *shape.body);
  }
  EXPECT_EQ(r.header("Authorization"), "Bearer " + service.demoToken());
  // The split is by method, not by body: a DELETE with an empty body, such as unpin, still carries
  // both headers.
  if (shape.method == "GET") {
    EXPECT_FALSE(r.header("X-PLIMOChat-Client"));
    EXPECT_FALSE(r.header("Content-Type"));
  } else {
    EXPECT_EQ(r.header("X-PLIMOChat-Client"), "desktop");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, RequestShapes, ::testing::ValuesIn(shapes()),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           std::string name;
                           // GoogleTest accepts only letters, digits and underscores here, so "pin
                           // remember false" becomes pin_remember_false. The cast is needed
                           // because std::isalnum is undefined for negative char values.
                           for (char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// ---- Addresses that are built without a request --------------------------------------------------

TEST_F(DemoTest, UrlsEncodeServerGivenIdsAsOneSegment) {
  // Clears the log so that the final check proves that building these addresses sends nothing.
  service.clearLog();
  std::string base = service.origin();
  // Ids are encoded exactly as given. The at sign and the space stay, as %40 and %20, unlike in
  // the lookup of a person by name.
  EXPECT_EQ(api->fileUrl("@ name/x"), base + "/api/v1/files/%40%20name%2Fx");
  EXPECT_EQ(api->fileUrl("f1", true), base + "/api/v1/files/f1?thumb=1");
  // Dots normally need no escaping, but a bare ".." segment would mean the parent path, so both
  // are written as %2E.
  EXPECT_EQ(api->fileUrl(".."), base + "/api/v1/files/%2E%2E");
  // The whole link becomes a single value. Left unescaped, its & would end the value and make f a
  // parameter of its own.
  EXPECT_EQ(api->linkImageUrl("https://a.b/c?d=e&f"), base + "/api/v1/linkimage?u=https%3A%2F%2Fa.b%2Fc%3Fd%3De%26f");
  EXPECT_EQ(api->voiceSampleUrl("@ name/x"), base + "/api/v1/voices/%40%20name%2Fx/sample");
  EXPECT_EQ(api->speechUrl(bot, "s/1", 2), base + "/api/v1/chats/" + s(bot) + "/speech/s%2F1/2");
  // With no format named, the last flag selects m4a; in the next line the explicit "ogg" wins
  // although the flag is set again.
  EXPECT_EQ(api->speechUrl(bot, "s", 0, std::nullopt, true), base + "/api/v1/chats/" + s(bot) + "/speech/s/0?format=m4a");
  EXPECT_EQ(api->speechUrl(person, "s", 1, "ogg", true), base + "/api/v1/people/" + s(person) + "/speech/s/1?format=ogg");
  EXPECT_TRUE(log().empty());
}

}  // namespace
}  // namespace plimo::testing
