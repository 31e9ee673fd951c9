// Relay tickets, call reports and the call history with its missed counts, group call rooms, and the
// account's storage, against the service double's demo world.

#include <gtest/gtest.h>

#include "app/api/calls_api.h"
#include "app/api/files_api.h"
#include "app/api/media_api.h"
#include "app/api/storage_api.h"
#include "app/localstores/incoming_file.h"
#include "app/records/call_history.h"
#include "app/records/chat_message.h"
#include "app/records/turn_ticket.h"
#include "tests/app/api/endpoint_fixture.h"

namespace plimo::testing {
namespace {

// Call and storage endpoints run against the double's demo account and the results are read back
// through the same client. Calls expected to succeed go through finish(), while expected failures
// are started, waited for and then examined for their error. The history, room and storage tests
// are sequences: later steps use ids, identities and files from earlier ones and count on what
// those steps changed or removed.
class CallsTest : public DemoTest {};

TEST_F(CallsTest, TurnTicketsCarryRelayServersAndAnExpiry) {
  TurnTicket ticket = finish(CallsApi::turnTicket(*api));
  ASSERT_EQ(ticket.iceServers.size(), 1u);
  EXPECT_TRUE(ticket.iceServers[0].contains("credential"));
  EXPECT_GT(wholeSeconds(ticket.expiresAt), 1700000000);
}

TEST_F(CallsTest, TheHistoryPagesAndCountsMissedCalls) {
  // A limit of 1 forces a second page although the demo history holds just two calls.
  CallHistory first = finish(CallsApi::callHistory(*api, 1));
  ASSERT_EQ(first.calls.size(), 1u);
  EXPECT_EQ(first.missed, 1);
  EXPECT_EQ(first.roomMissed, 0);
  // Newest first: the missed call from the first person, then an answered call to the second.
  EXPECT_EQ(first.calls[0].outcome, "missed");
  EXPECT_TRUE(first.calls[0].incoming);
  EXPECT_EQ(first.calls[0].peer.id, person);
  // The cursor is the last row's start time together with its id, so the next page goes on right
  // after that row.
  CallHistory next = finish(CallsApi::callHistory(*api, 30, wholeSeconds(first.calls[0].startedAt), first.calls[0].id));
  ASSERT_EQ(next.calls.size(), 1u);
  EXPECT_EQ(next.calls[0].outcome, "answered");
  EXPECT_FALSE(next.calls[0].incoming);

  finish(completed(CallsApi::reportCall(*api, next.calls[0].id, Json{{"rtt_ms", 80}}, 5)));
  auto unknown = start(completed(CallsApi::reportCall(*api, "nope")));
  // The wait has to succeed before the error is read. ASSERT leaves the test here if no answer
  // comes, so the lines below never dereference a missing error.
  ASSERT_TRUE(waitReal([&] { return unknown->done; }));
  EXPECT_EQ(unknown->errorAs<ApiException>()->status, 404);

  // The returned number is the missed count that remains, not the number of deleted rows: the
  // answered call went, and the missed one still counts.
  EXPECT_EQ(finish(CallsApi::deleteCall(*api, next.calls[0].id)), 1);
  // Marking calls as seen resets the missed count but keeps the rows, which is why one call is
  // still listed afterwards.
  finish(completed(CallsApi::callsSeen(*api)));
  EXPECT_EQ(finish(CallsApi::callHistory(*api, 1)).missed, 0);
  EXPECT_EQ(finish(CallsApi::callHistory(*api, 30)).calls.size(), 1u);
  EXPECT_EQ(finish(CallsApi::clearCalls(*api)), 0);
  EXPECT_TRUE(finish(CallsApi::callHistory(*api, 30)).calls.empty());
}

TEST_F(CallsTest, MissedCountsReadNumbersCutTowardZero) {
  // A whole number sent as 2.0 reads as 2. A missing count and one sent as the text "3" both read
  // as 0, whereas a "calls" member that isn't a list fails the whole answer.
  answerNext("DELETE", "/api/v1/calls", {{"missed", 2.0}});
  EXPECT_EQ(finish(CallsApi::clearCalls(*api)), 2);
  answerNext("DELETE", "/api/v1/calls", nlohmann::json::object());
  EXPECT_EQ(finish(CallsApi::clearCalls(*api)), 0);
  answerNext("GET", "/api/v1/calls", {{"room_missed", "3"}});
  EXPECT_FALSE(finish(CallsApi::callHistory(*api, 30)).roomMissed);
  answerNext("GET", "/api/v1/calls", {{"calls", "x"}});
  auto out = start(CallsApi::callHistory(*api, 30));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->errorAs<FormatError>());
}

TEST_F(CallsTest, GroupCallRoomsStartJoinAndModerate) {
  // Turns the positive group number into the chat id form: 42 would become -1000000000042.
  int64_t groupId = -group - 1000000000000;
  Json started = finish(CallsApi::createGroupCall(*api, groupId, "device-0001", "PUBKEY"));
  std::string room = started["room_id"].get<std::string>();
  EXPECT_EQ(started["key"]["mode"], "create");
  EXPECT_EQ(started["session"].get<std::string>().rfind("gc_", 0), 0u);
  EXPECT_TRUE(started["token"].is_string());
  // The same account joins from a second device. The key mode turns from "create" to "wait", and
  // people stays at 1 because it doesn't count devices.
  Json joined = finish(CallsApi::joinCallRoom(*api, room, "device-0002", "PUBKEY2"));
  EXPECT_EQ(joined["key"]["mode"], "wait");
  EXPECT_EQ(joined["people"], 1);
  finish(completed(CallsApi::manageCallRoom(*api, room, "mute", joined["identity"].get<std::string>())));
  finish(completed(CallsApi::manageCallRoom(*api, room, "remove", joined["identity"].get<std::string>())));
  // Muting the same identity worked before the removal, so this refusal shows that "remove" really
  // took it out of the room.
  auto gone = start(completed(CallsApi::manageCallRoom(*api, room, "mute", joined["identity"].get<std::string>())));
  ASSERT_TRUE(waitReal([&] { return gone->done; }));
  EXPECT_EQ(gone->errorAs<ApiException>()->code, "not_in_room");
  finish(completed(CallsApi::declineGroupCall(*api, room)));
  CallHistory history = finish(CallsApi::callHistory(*api, 30));
  // The room is listed under rooms rather than calls, and having been started and declined by this
  // account it isn't missed.
  ASSERT_EQ(history.rooms.size(), 1u);
  EXPECT_EQ(history.rooms[0].groupId, groupId);
  EXPECT_FALSE(history.rooms[0].missed);

  auto unknown = start(CallsApi::joinCallRoom(*api, "0123456789abcdef0123456789abcdef", "device-0001", "K"));
  ASSERT_TRUE(waitReal([&] { return unknown->done; }));
  EXPECT_EQ(unknown->errorAs<ApiException>()->code, "no_session");
}

TEST_F(CallsTest, StorageSummarisesListsAndDeletesFiles) {
  // Different sizes make the sums and the order checkable: 1000 and 300 bytes give 1300 used, and
  // sorting by size puts a.pdf first.
  auto pdf = IncomingFile::fromBytes("a.pdf", std::string(1000, 'a'), "application/pdf");
  auto png = IncomingFile::fromBytes("b.png", std::string(300, 'b'), "image/png");
  std::vector<ChatMessage> sent = finish(FilesApi::sendFiles(*api, person, {pdf, png}, "", std::nullopt));
  ASSERT_EQ(sent.size(), 2u);

  Json summary = finish(StorageApi::storageGet(*api, "", Query{{"older_than", "0"}}));
  EXPECT_EQ(summary["used"], 1300);
  EXPECT_EQ(summary["chats"].size(), 1u);
  EXPECT_EQ(summary["chats"][0]["chat_id"], person);
  Json page =
      finish(StorageApi::storageGet(*api, "/files", Query{{"older_than", "0"}, {"sort", "size"}, {"limit", "60"}}));
  ASSERT_EQ(page["items"].size(), 2u);
  EXPECT_EQ(page["items"][0]["name"], "a.pdf");
  // Two items fit well within the limit of 60, so there is no cursor for a further page.
  EXPECT_TRUE(page["next"].is_null());

  Json mismatch = Json::object();
  mismatch["filter"] = Json{{"category", "photo"}, {"older_than", 0}};
  // The count the caller expects must match what the filter finds. Two files were sent, so 5 can't
  // match and the delete is refused with 409. The pdf is still there for the next step.
  mismatch["expect_count"] = 5;
  auto refused = start(StorageApi::storageDelete(*api, mismatch));
  ASSERT_TRUE(waitReal([&] { return refused->done; }));
  EXPECT_EQ(refused->errorAs<ApiException>()->status, 409);

  Json byId = Json::object();
  // An unknown id doesn't fail the request. It comes back in "missed", while the known file is
  // deleted and its 1000 bytes are counted as freed.
  byId["file_ids"] = Json::array({sent[0].file->id, "unknown"});
  Json deleted = finish(StorageApi::storageDelete(*api, byId));
  EXPECT_EQ(deleted["deleted"], 1);
  EXPECT_EQ(deleted["freed"], 1000);
  EXPECT_EQ(deleted["missed"], Json::array({"unknown"}));
  auto opened = start(MediaApi::openFile(*api, sent[0].file->id));
  ASSERT_TRUE(waitReal([&] { return opened->done; }));
  // A deleted file is gone for good, not merely unknown.
  EXPECT_EQ(opened->errorAs<ApiException>()->status, 410);
  EXPECT_EQ(opened->errorAs<ApiException>()->body.value("gone", false), true);
}

}  // namespace
}  // namespace plimo::testing
