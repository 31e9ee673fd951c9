// Sending files against the service double: staged file messages and albums on the chat's send
// chain, the stored upload with a receipt per file, the multipart request where no store serves or
// the store gives up, and what a failure leaves in the chat.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "app/localstores/incoming_file.h"
#include "app/records/chat_id.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/files/file_outbox.h"
#include "app/state/groups/groups_state.h"
#include "app/state/outbox/outbox.h"
#include "tests/app/state/app_state_send_fixture.h"

namespace plimo::testing {
namespace {

using FilePtr = std::shared_ptr<IncomingFile>;
using Files = std::vector<FilePtr>;

// `size` bytes that differ from file to file, so the server's copy proves which file it got.
std::string bytesOf(const std::string& name, size_t size) {
  // The byte at i is (31*i + 7*length + first character) mod 251, so the pattern depends only on
  // the name's length and first letter and repeats every 251 bytes. For "one.png" the start is 49
  // + 111 = 160, then 191, 222, and 253 wraps to 2. Names alike in both, such as p1.png and
  // p2.png, are told apart by giving them different sizes.
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + name.size() * 7 + name[0]) % 251);
  return bytes;
}

FilePtr fileOf(const std::string& name, size_t size, const std::string& mime) {
  return IncomingFile::fromBytes(name, bytesOf(name, size), mime);
}

// One file message the server keeps for the chat, as its other member sees it.
struct ServerFile {
  std::string name;
  std::string text;
  std::string album;
  std::string bytes;
};

// Fixture for file sends on an account whose limits name no store. Its helpers look at a send from
// three sides: what the peer reads through the API, what the chat window holds as staged or sent
// messages, and what the service logged. A test should compare all three, since a file can have
// reached the server while the chat still shows it as staged.
class FileSendTest : public SendTest {
 protected:
  // Starts the send and returns its outcome without waiting for the end; the test then runs the
  // clock until `done` is set and calls `get` or `errorAs`. `retrying` chooses between the retry
  // path and the once path.
  std::shared_ptr<Outcome<bool>> sendFiles(int64_t chat, Files files, const std::string& caption, bool retrying = true) {
    FileOutbox::FileSendOptions options;
    options.retryTemporary = retrying;
    // Reads the member each time it is called instead of copying its value, so a test can take the
    // composer away in the middle of a send.
    options.composerMounted = [this] { return composerOnScreen; };
    return beginStep(state->fileOutbox().sendFiles(chat, std::move(files), caption, std::nullopt, options));
  }
  // Anna's file messages in her chat with `peer`, read by the peer through the API, oldest first.
  std::vector<ServerFile> serverFiles(const DevService::Account& peer) {
    // The peer reads the chat from its own side, so the path carries Anna's id while the token is
    // the peer's. The limit of 100 messages caps what a test can count here.
    const HeaderList auth{{"Authorization", "Bearer " + peer.token}};
    Answer answer = service.call("GET", "/api/v1/people/" + std::to_string(anna.id) + "/messages?limit=100", nullptr, auth);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    std::vector<ServerFile> out;
    nlohmann::json list = answer.json()["messages"];
    // Message ids stand for the order of arrival, so sorting by them lets tests compare by index
    // whatever order the answer lists them in.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a["id"] < b["id"]; });
    for (const nlohmann::json& m : list) {
      // Text messages share the chat and are passed over, as is a file message whose bot_id is
      // absent or 0. On the next line a message with no `from` object still counts as Anna's; only
      // one that names another sender is dropped.
      if (!m.contains("file") || m.value("bot_id", int64_t(0)) == 0) continue;
      if (m.contains("from") && m["from"].is_object() && m["from"].value("id", int64_t(0)) != anna.id) continue;
      const std::string id = m["file"]["id"].get<std::string>();
      // The content is downloaded with the peer's token, so a byte comparison in a test also shows
      // that the other member can open the file.
      Answer bytes = service.call("GET", "/api/v1/files/" + id, nullptr, auth);
      out.push_back({m["file"].value("name", ""), m.value("text", ""), m.value("album", ""), bytes.body});
    }
    return out;
  }
  // Anna's file messages the window of `chat` shows: the staged ones, or those the server made.
  std::vector<ChatMessage> filesShown(int64_t chat, bool pending) const {
    std::vector<ChatMessage> out;
    auto found = state->chatsState().history().find(chat);
    // A chat with no history entry yet gives an empty list, so "nothing staged" can also be
    // asserted for a chat that was never opened, as the refused group send does.
    if (found == state->chatsState().history().end()) return out;
    for (const ChatMessage& m : found->second) {
      if (m.pending == pending && m.file && !m.fromBot) out.push_back(m);
    }
    return out;
  }
  std::vector<ChatMessage> stagedFiles(int64_t chat) const { return filesShown(chat, true); }
  std::vector<ChatMessage> sentFiles(int64_t chat) const { return filesShown(chat, false); }
  // Returns the entries of the first chat that has `peer` among its members, or an empty array
  // when there is none, so a size check works either way. An entry's `repeats` counts the further
  // times the same send reached the server: 0 means it came once, 1 that it was posted again and
  // recognised.
  nlohmann::json ledgerOf(int64_t peer) {
    const nlohmann::json ledger = service.control("GET", "/_control/ledger");
    for (const nlohmann::json& chat : ledger["chats"]) {
      const auto& members = chat["members"];
      if (std::find(members.begin(), members.end(), peer) != members.end()) return chat["entries"];
    }
    return nlohmann::json::array();
  }
  // Matches the pattern anywhere in the raw path, so a prefix such as "/api/v1/groups/" covers
  // everything below it. The count runs from the last clearLog, which tests call just before the
  // part they measure.
  size_t requestsTo(const std::string& method, const std::string& pattern) {
    size_t count = 0;
    for (const LoggedRequest& r : service.requestLog()) {
      if (r.method == method && r.rawPath.find(pattern) != std::string::npos) ++count;
    }
    return count;
  }
  // The next such request is carried out, then its connection is cut before the answer.
  void loseNextAnswer(const std::string& method, const std::string& path) {
    Rule lost;
    lost.method = method;
    lost.path = path;
    lost.dropAnswer = true;
    service.addRule(lost);
  }
  // Each stored file that has no reservation yet asks for one here, so this count tells whether
  // files took the store path and whether an interrupted upload was reused.
  size_t reservations(int64_t chat) { return service.requestsTo("POST", peoplePath(chat) + "/uploads").size(); }
  // The file bytes the upload requests carried.
  int64_t bytesPut() {
    // Sums the PUT bodies since the last clearLog. A chunk sent twice counts twice, so the sum
    // equals the missing part of a file only if nothing was uploaded again.
    int64_t sum = 0;
    for (const LoggedRequest& r : service.requestLog()) {
      if (r.method == "PUT" && r.rawPath.find("/api/v1/uploads/") == 0) sum += r.bodyBytes;
    }
    return sum;
  }
  std::string peoplePath(int64_t chat) const { return "/api/v1/people/" + std::to_string(chat); }

  bool composerOnScreen = true;
};

// The account's limits name a file store: files go up in chunks and are announced with receipts.
class StoredFileSendTest : public FileSendTest {
 protected:
  void SetUp() override {
    // The limits are set before the base SetUp runs, so the store is already in place by then. Its
    // address is the service double itself, which is why the chunk PUTs show up in the same
    // request log as the API calls.
    service.control("POST", "/_control/accounts/" + std::to_string(anna.id) + "/limits",
                    {{"store", {{"url", service.origin()}}}});
    FileSendTest::SetUp();
  }
  // Sends `files` to Bob on the retry path; the second receipt meets a refusal that is not retried,
  // and the composer has gone, so the first file is in the chat and the others stay as staged
  // messages of the kept send.
  void sendRefusedAfterFirstReceipt(const Files& files) {
    // The order of steps aims the refusal at the second receipt. The first is held at the service,
    // the rule is added only while it waits there, and then it is released and goes through.
    // Adding the rule earlier would refuse the first receipt and leave nothing in the chat.
    Rule refused;
    refused.method = "POST";
    refused.path = peoplePath(bob.id) + "/messages";
    refused.status = 400;
    refused.body = nlohmann::json{{"error", "Yêu cầu không hợp lệ."}, {"code", "bad_request"}};
    service.holdNext("POST", peoplePath(bob.id) + "/messages");
    auto sent = sendFiles(bob.id, files, "three");
    ASSERT_TRUE(clock.runUntil([&] { return !service.held().empty(); }, Millis(20000)));
    service.addRule(refused);
    service.release();
    // Changed before the clock runs again, so the send finds the composer gone when the refusal
    // arrives.
    composerOnScreen = false;
    ASSERT_TRUE(clock.runUntil([&] { return sent->done; }, Millis(20000)));
    EXPECT_TRUE(sent->errorAs<ApiException>());
  }
  void limitFileBytes(int64_t bytes) {
    service.control("POST", "/_control/accounts/" + std::to_string(anna.id) + "/limits", {{"file_bytes", bytes}});
    // The account is read again, as after the next session check.
    signIn();
  }
};

// ---- Staging ----------------------------------------------------------------------------------------

TEST_F(FileSendTest, StagedFilesCarryTheCaptionOnTheFirstAndShareOnePendingAlbumTakenBeforeTheirIds) {
  // Staging alone, with no send behind it: the messages stay until they are discarded. A single
  // file gets no album, and its file id is empty because the server has not made one yet.
  std::vector<ChatMessage> one = state->fileOutbox().stageFiles(bob.id, {fileOf("a.png", 10, "image/png")}, "look", 42);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].text, "look");
  EXPECT_FALSE(one[0].album);
  ASSERT_TRUE(one[0].file);
  EXPECT_EQ(one[0].file->kind, "photo");
  EXPECT_EQ(one[0].file->id, "");
  EXPECT_EQ(one[0].file->botId, bob.id);
  ASSERT_TRUE(one[0].reply);
  EXPECT_EQ(one[0].reply->id, 42);

  std::vector<ChatMessage> three = state->fileOutbox().stageFiles(
      bob.id,
      {fileOf("b.png", 10, "image/png"), fileOf("c.pdf", 20, "application/pdf"), fileOf("d.txt", 5, "text/plain")},
      "three", std::nullopt);
  ASSERT_EQ(three.size(), 3u);
  // Staged ids are a fixed base plus a running counter, and the album name takes its number from
  // the same counter just before the messages do. If the first of the three has counter 5, the
  // album is "pending-4" and the other two have 6 and 7.
  const int64_t counter = three[0].id - Outbox::kStagedIdBase;
  EXPECT_EQ(three[0].album, "pending-" + std::to_string(counter - 1));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(three[i].album, three[0].album);
    EXPECT_EQ(three[i].text, i == 0 ? "three" : "");
    EXPECT_EQ(three[i].id, three[0].id + static_cast<int64_t>(i));
    EXPECT_TRUE(three[i].pending);
  }
  EXPECT_EQ(three[1].file->kind, "document");
  EXPECT_EQ(three[1].file->name, "c.pdf");
  EXPECT_EQ(three[1].file->size, 20);
  // The single file staged above plus these three.
  EXPECT_EQ(stagedFiles(bob.id).size(), 4u);
  // The staged message knows the file it waits for until it is discarded.
  EXPECT_EQ(state->fileOutbox().waitingFile(three[2])->name(), "d.txt");
  // Discarding one message of an album takes the whole send away: of the four staged messages only
  // the earlier single one remains, and the last file of the album is no longer waited for.
  state->outbox().discardSend(three[0]);
  EXPECT_EQ(stagedFiles(bob.id).size(), 1u);
  EXPECT_EQ(state->fileOutbox().waitingFile(three[2]), nullptr);
}

TEST_F(FileSendTest, TheUploadActionFollowsTheKindsOfTheFiles) {
  struct Case {
    Files files;
    const char* action;
  };
  // Photos alone give the photo action, and one video among photos turns it into the video action.
  // A file of another kind makes the whole send a document, and so does an empty list.
  const std::vector<Case> cases = {
      {{}, "upload_document"},
      {{fileOf("a.png", 1, "image/png"), fileOf("b.jpg", 1, "image/jpeg")}, "upload_photo"},
      {{fileOf("a.png", 1, "image/png"), fileOf("c.mp4", 1, "video/mp4")}, "upload_video"},
      {{fileOf("a.png", 1, "image/png"), fileOf("d.pdf", 1, "application/pdf")}, "upload_document"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileOutbox::uploadAction(c.files), c.action) << c.files.size();
}

// ---- The group-files rule -----------------------------------------------------------------------------

TEST_F(FileSendTest, AGroupWithoutGroupFilesRefusesBeforeAnythingIsStagedOrSent) {
  // A group chat's id is the negated sum of a base and the server's group id, here 77. This keeps
  // groups apart from people, whose ids are used unchanged in paths.
  const int64_t group = -(kGroupChatBase + 77);
  EXPECT_FALSE(state->fileOutbox().groupFilesOn());
  EXPECT_FALSE(state->fileOutbox().canRetryFiles(group));
  service.clearLog();
  for (bool retrying : {true, false}) {
    auto sent = sendFiles(group, {fileOf("a.png", 10, "image/png")}, "x", retrying);
    // Checked without running the clock: the refusal must come at the start of the send, on both
    // paths, and not from the server.
    ASSERT_TRUE(sent->done) << "refused at once";
    std::optional<ApiException> error = sent->errorAs<ApiException>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status, 400);
    EXPECT_EQ(error->code, "group_files_unsupported");
    EXPECT_EQ(error->error, "Nhóm chưa gửi được ảnh, video hay tệp.");
  }
  EXPECT_THROW(state->fileOutbox().stageFiles(group, {fileOf("a.png", 10, "image/png")}, "", std::nullopt),
               ApiException);
  EXPECT_TRUE(stagedFiles(group).empty());
  // Lets any queued work run first, so a request that was merely late would still be counted in
  // the next line.
  clock.drain();
  EXPECT_EQ(requestsTo("POST", "/api/v1/groups/"), 0u);
}

TEST_F(FileSendTest, AGroupWithGroupFilesTakesAnAlbumThroughTheStore) {
  // The feature and the store belong to the account, so another account is prepared completely and
  // only then signed in, after Anna has signed out.
  DevService::Account dora = service.createAccount("dora", "Dora", {{"features", {{"group_files", true}}}});
  service.control("POST", "/_control/accounts/" + std::to_string(dora.id) + "/limits",
                  {{"store", {{"url", service.origin()}}}});
  runStep(state->signOut())->get();
  signIn("dora");
  ASSERT_TRUE(state->fileOutbox().groupFilesOn());
  BotInfo group = run(state->groups().createGroup("Ảnh chuyến đi", std::nullopt, {bob.id}))->get();
  EXPECT_TRUE(state->fileOutbox().canRetryFiles(group.id));
  auto sent = sendFiles(group.id, {fileOf("g1.png", 600, "image/png"), fileOf("g2.png", 650, "image/png")}, "cả nhóm");
  ASSERT_TRUE(clock.runUntil([&] { return sent->done; }, Millis(20000)));
  sent->get();
  std::vector<ChatMessage> shown = sentFiles(group.id);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "cả nhóm");
  ASSERT_TRUE(shown[0].album);
  EXPECT_EQ(shown[0].album, shown[1].album);
  EXPECT_EQ(shown[1].file->name, "g2.png");
  // Undoes the chat id to get the server's group id: for chat -(base + 77) this is -(-(base + 77)
  // + base) = 77. One reservation per file under this path shows that the album went through the
  // store.
  const std::string path = "/api/v1/groups/" + std::to_string(-(group.id + kGroupChatBase));
  EXPECT_EQ(service.requestsTo("POST", path + "/uploads").size(), 2u);
  EXPECT_TRUE(stagedFiles(group.id).empty());
}

// ---- The multipart request ----------------------------------------------------------------------------

TEST_F(FileSendTest, WithoutAStoreTheFilesGoInOneMultipartRequestAndArriveAsOneAlbum) {
  Files files{fileOf("one.png", 3000, "image/png"), fileOf("two.pdf", 5000, "application/pdf")};
  auto sent = sendFiles(bob.id, files, "both");
  // Both files are in the chat as soon as the send has begun, before the clock has run.
  EXPECT_EQ(stagedFiles(bob.id).size(), 2u);
  ASSERT_TRUE(clock.runUntil([&] { return sent->done; }));
  sent->get();
  std::vector<ServerFile> got = serverFiles(bob);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "one.png");
  EXPECT_EQ(got[0].text, "both");
  EXPECT_EQ(got[1].text, "");
  EXPECT_FALSE(got[0].album.empty());
  EXPECT_EQ(got[0].album, got[1].album);
  EXPECT_EQ(got[0].bytes, bytesOf("one.png", 3000));
  EXPECT_EQ(got[1].bytes, bytesOf("two.pdf", 5000));
  // One request carries both files. Together with the zero reservations it shows that the store
  // path was not tried at all.
  EXPECT_EQ(requestsTo("POST", peoplePath(bob.id) + "/files"), 1u);
  EXPECT_EQ(reservations(bob.id), 0u);
  EXPECT_TRUE(stagedFiles(bob.id).empty());
  EXPECT_EQ(sentFiles(bob.id).size(), 2u);
}

TEST_F(FileSendTest, AMultipartSendWhoseAnswerWasLostIsRepeatedWithItsClientIdAndArrivesOnce) {
  loseNextAnswer("POST", peoplePath(bob.id) + "/files");
  auto sent = sendFiles(bob.id, {fileOf("x.png", 800, "image/png"), fileOf("y.png", 900, "image/png")}, "pair");
  ASSERT_TRUE(clock.runUntil([&] { return sent->done; }, Millis(20000)));
  sent->get();
  std::vector<LoggedRequest> posts = service.requestsTo("POST", peoplePath(bob.id) + "/files");
  // Two posts reached the server, but the second was recognised as the first one repeated: the
  // peer has two files instead of four. The whole multipart request is a single ledger entry,
  // whereas stored files get an entry for each receipt.
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(serverFiles(bob).size(), 2u);
  nlohmann::json ledger = ledgerOf(bob.id);
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0]["repeats"], 1);
  EXPECT_EQ(sentFiles(bob.id).size(), 2u);
  EXPECT_TRUE(stagedFiles(bob.id).empty());
}

// ---- The stored upload --------------------------------------------------------------------------------

TEST_F(StoredFileSendTest, AnAlbumOfThreeGoesUpWithReceiptsAndArrivesAsOneAlbumOnce) {
  Files files{fileOf("p1.png", 4000, "image/png"), fileOf("p2.png", 2500, "image/png"),
              fileOf("notes.pdf", 7000, "application/pdf")};
  auto sent = sendFiles(bob.id, files, "trip");
  ASSERT_TRUE(clock.runUntil([&] { return sent->done; }, Millis(20000)));
  sent->get();
  std::vector<ServerFile> got = serverFiles(bob);
  ASSERT_EQ(got.size(), 3u);
  const std::vector<std::string> names{"p1.png", "p2.png", "notes.pdf"};
  const std::vector<size_t> sizes{4000, 2500, 7000};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].name, names[i]);
    EXPECT_EQ(got[i].bytes, bytesOf(names[i], sizes[i]));
    EXPECT_EQ(got[i].text, i == 0 ? "trip" : "");
    EXPECT_EQ(got[i].album, got[0].album);
  }
  // The chat's staged album name begins with "pending-", so a leading "a" shows that this name is
  // not the one kept on the server.
  EXPECT_EQ(got[0].album.substr(0, 1), "a");
  // Three reservations and no multipart request mean that every file took the store path. The
  // ledger then holds one entry per receipt, in the order of the files, with nothing posted twice.
  EXPECT_EQ(reservations(bob.id), 3u);
  EXPECT_EQ(requestsTo("POST", peoplePath(bob.id) + "/files"), 0u);
  nlohmann::json ledger = ledgerOf(bob.id);
  ASSERT_EQ(ledger.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ledger[i]["file"], names[i]);
    EXPECT_EQ(ledger[i]["repeats"], 0);
  }
  EXPECT_TRUE(stagedFiles(bob.id).empty());
  EXPECT_EQ(sentFiles(bob.id).size(), 3u);
}

TEST_F(StoredFileSendTest, AReceiptWhoseAnswerWasLostIsPostedAgainAndAnsweredWithTheMessageItMade) {
  Files files{fileOf("a.png", 1000, "image/png"), fileOf("b.png", 1200, "image/png")};
  loseNextAnswer("POST", peoplePath(bob.id) + "/messages");
  auto sent = sendFiles(bob.id, files, "");
  ASSERT_TRUE(clock.runUntil([&] { return sent->done; }, Millis(20000)));
  sent->get();
  EXPECT_EQ(serverFiles(bob).size(), 2u);
  nlohmann::json ledger = ledgerOf(bob.id);
  ASSERT_EQ(ledger.size(), 2u);
  // Only the first receipt lost its answer and was posted again. The repeat was answered with the
  // message already made, so the peer sees two files and not three.
  EXPECT_EQ(ledger[0]["repeats"], 1);
  EXPECT_EQ(ledger[1]["repeats"], 0);
  EXPECT_EQ(sentFiles(bob.id).size(), 2u);
  EXPECT_TRUE(stagedFiles(bob.id).empty());
}

TEST_F(StoredFileSendTest, AFileOverTheAccountsLimitIsRefusedBeforeAnyRequestAndTheChainGoesOn) {
  limitFileBytes(1000);
  for (bool retrying : {true, false}) {
    SCOPED_TRACE(retrying ? "retry path" : "once path");
    service.clearLog();
    // One byte over the limit of 1000. The text sent right behind it waits on the same chain, so
    // its arrival proves that a refused file does not block later sends.
    auto big = sendFiles(bob.id, {fileOf("big.bin", 1001, "application/octet-stream")}, "", retrying);
    auto after = sendRetrying(bob.id, std::string("after ") + (retrying ? "retry" : "once"));
    ASSERT_TRUE(clock.runUntil([&] { return big->done && after->done; }));
    std::optional<ApiException> error = big->errorAs<ApiException>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status, 413);
    EXPECT_EQ(error->error, "Tệp vượt kích thước cho phép.");
    after->get();
    EXPECT_EQ(reservations(bob.id), 0u);
    EXPECT_TRUE(stagedFiles(bob.id).empty());
  }
  EXPECT_EQ(serverTexts(bob.id), (std::vector<std::string>{"after retry", "after once"}));
}

TEST_F(StoredFileSendTest, WhenTheStoreGivesUpTheRestGoAsOneMultipartRequestWithoutCaption) {
  struct Case {
    const char* name;
    int64_t reservations;
    size_t uploaded;
  };
  // With two reservations left, f1 and f2 go up and are announced by receipts, then f3 and f4
  // share one multipart request. With none left, all four go in that request. In both cases
  // exactly one multipart request is made.
  const std::vector<Case> cases = {
      {"from the third file", 2, 2},
      {"from the first file", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.control("POST", "/_control/uploads/settings", {{"reservations_left", c.reservations}});
    service.clearLog();
    // The cases run in the same chat, so the second one finds the four files of the first. Indexes
    // and totals are therefore counted from this number.
    const size_t before = serverFiles(bob).size();
    const std::vector<std::string> names{"f1.png", "f2.png", "f3.pdf", "f4.pdf"};
    Files files;
    for (const std::string& name : names) files.push_back(fileOf(name, 1500 + name.size(), "application/pdf"));
    auto sent = sendFiles(bob.id, files, "four");
    ASSERT_TRUE(clock.runUntil([&] { return sent->done; }, Millis(20000)));
    sent->get();
    std::vector<ServerFile> got = serverFiles(bob);
    ASSERT_EQ(got.size(), before + 4);
    for (size_t i = 0; i < 4; ++i) {
      const ServerFile& f = got[before + i];
      EXPECT_EQ(f.name, names[i]);
      EXPECT_EQ(f.bytes, bytesOf(names[i], 1500 + names[i].size()));
      // The caption rides on the first file only: on its receipt, or on the multipart request when
      // the store gave up at once.
      EXPECT_EQ(f.text, i == 0 ? "four" : "") << i;
    }
    EXPECT_EQ(requestsTo("POST", peoplePath(bob.id) + "/files"), 1u);
    size_t receipts = 0;
    for (const LoggedRequest& r : service.requestsTo("POST", peoplePath(bob.id) + "/messages")) {
      // Text messages are posted to the same path, so a receipt is told apart by its body.
      if (r.body.find("file_receipt") != std::string::npos) ++receipts;
    }
    EXPECT_EQ(receipts, c.uploaded);
    EXPECT_EQ(sentFiles(bob.id).size(), before + 4);
  }
  service.control("POST", "/_control/uploads/settings", {{"reservations_left", nullptr}});
}

TEST_F(StoredFileSendTest, AFallbackRequestThatMayHaveLandedIsNotRepeatedButKeptForTheUser) {
  service.control("POST", "/_control/uploads/settings", {{"reservations_left", 0}});
  loseNextAnswer("POST", peoplePath(bob.id) + "/files");
  auto sent = sendFiles(bob.id, {fileOf("u1.png", 700, "image/png"), fileOf("u2.png", 750, "image/png")}, "");
  ASSERT_TRUE(clock.runUntil([&] { return sent->done; }, Millis(20000)));
  std::optional<ApiException> error = sent->errorAs<ApiException>();
  ASSERT_TRUE(error);
  // The request was carried out, but its answer never reached the client. After the store has
  // given up, such a request is not repeated, unlike the plain multipart send without a store: the
  // peer already has both files while the chat keeps them staged with a problem text, and the user
  // decides what happens next.
  EXPECT_EQ(service.requestsTo("POST", peoplePath(bob.id) + "/files").size(), 1u);
  EXPECT_EQ(serverFiles(bob).size(), 2u);
  std::vector<ChatMessage> staged = stagedFiles(bob.id);
  ASSERT_EQ(staged.size(), 2u);
  EXPECT_EQ(state->outbox().sendProblem(staged[0]), std::optional<std::string>("Chưa gửi được"));
  service.control("POST", "/_control/uploads/settings", {{"reservations_left", nullptr}});
}

TEST_F(StoredFileSendTest, AReceiptAnsweredMessageDeletedTakesOnlyThatFileOutOfTheChat) {
  // The first receipt is answered 410 with "message_deleted". The send treats this as the end of
  // that one file, not as a failure: the outcome holds no error, the other two files are still
  // announced, and no staged message is left behind.
  service.failNext("POST", peoplePath(bob.id) + "/messages", 410, {},
                   {{"error", "Tin nhắn đã bị xoá."}, {"code", "message_deleted"}});
  Files files{fileOf("gone.png", 900, "image/png"), fileOf("kept.png", 950, "image/png"),
              fileOf("kept.pdf", 990, "application/pdf")};
  auto sent = sendFiles(bob.id, files, "cap");
  ASSERT_TRUE(clock.runUntil([&] { return sent->done; }, Millis(20000)));
  sent->get();
  std::vector<ServerFile> got = serverFiles(bob);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "kept.png");
  EXPECT_EQ(got[1].name, "kept.pdf");
  EXPECT_TRUE(stagedFiles(bob.id).empty());
  EXPECT_EQ(sentFiles(bob.id).size(), 2u);
}

TEST_F(StoredFileSendTest, AnInterruptedUploadIsKeptAsNotSentAndARetryAnnouncesOnlyTheRest) {
  Files files{fileOf("r1.png", 1000, "image/png"), fileOf("r2.png", 1100, "image/png"),
              fileOf("r3.png", 1200, "image/png")};
  sendRefusedAfterFirstReceipt(files);
  std::vector<ChatMessage> staged = stagedFiles(bob.id);
  ASSERT_EQ(staged.size(), 2u);
  EXPECT_EQ(state->outbox().sendProblem(staged[0]), std::optional<std::string>("Yêu cầu không hợp lệ."));
  EXPECT_EQ(serverFiles(bob).size(), 1u);
  // Given the same three files, it returns those not yet announced. The first receipt went
  // through, so r2 and r3 remain.
  EXPECT_EQ(state->fileOutbox().unsentFiles(bob.id, files).size(), 2u);

  service.clearLog();
  // One staged message is enough to retry its whole send: both remaining files arrive. The test
  // has no outcome to wait for here, so it watches the chat until nothing is staged.
  state->outbox().retrySend(staged[0]);
  ASSERT_TRUE(clock.runUntil([&] { return stagedFiles(bob.id).empty(); }, Millis(20000)));
  std::vector<ServerFile> got = serverFiles(bob);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].name, "r2.png");
  EXPECT_EQ(got[2].name, "r3.png");
  // One album across both runs.
  EXPECT_EQ(got[0].album, got[2].album);
  // The retry announced the two others and uploaded nothing again.
  EXPECT_EQ(reservations(bob.id), 0u);
  EXPECT_EQ(service.requestsTo("POST", peoplePath(bob.id) + "/messages").size(), 2u);
  EXPECT_EQ(sentFiles(bob.id).size(), 3u);
}

TEST_F(StoredFileSendTest, ASignOutForgetsWhichFilesTheEndedSendsAnnounced) {
  Files files{fileOf("o1.png", 1000, "image/png"), fileOf("o2.png", 1100, "image/png"),
              fileOf("o3.png", 1200, "image/png")};
  sendRefusedAfterFirstReceipt(files);
  // Two of three while the session lasts. This is the value that the count of three after the new
  // sign-in is compared with.
  EXPECT_EQ(state->fileOutbox().unsentFiles(bob.id, files).size(), 2u);
  runStep(state->signOut())->get();
  signIn();
  // Another session never skips a file because an ended one had announced it.
  EXPECT_EQ(state->fileOutbox().unsentFiles(bob.id, files).size(), 3u);
  EXPECT_TRUE(stagedFiles(bob.id).empty());
}

TEST_F(StoredFileSendTest, AGatewayFailureMidUploadIsRetriedByThePolicyAndTheFileArrivesWhole) {
  // With chunks of 4096 bytes the 20000 bytes need five PUTs, four full ones and a last one of
  // 3616. One of them fails with 503, and the byte comparison at the end shows that no part was
  // lost or written twice.
  service.control("POST", "/_control/uploads/settings", {{"chunk", 4096}});
  const FilePtr file = fileOf("long.pdf", 20000, "application/pdf");
  service.failNext("PUT", "/api/v1/uploads/*", 503, {}, {{"error", "busy"}});
  auto sent = sendFiles(bob.id, {file}, "");
  ASSERT_TRUE(clock.runUntil([&] { return sent->done; }, Millis(20000)));
  sent->get();
  std::vector<ServerFile> got = serverFiles(bob);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, bytesOf("long.pdf", 20000));
  EXPECT_EQ(ledgerOf(bob.id).size(), 1u);
}

TEST_F(StoredFileSendTest, TheFileSendsTellTheirOwnNotifierWhenTheyStageAndAsEachFileArrives) {
  std::vector<size_t> stagedWhenTold;
  // Notes how many files are still staged at the moment of each notification. Both files are
  // staged before the first one, hence 2, and each arrival takes one away. The sequence 2, 1, 0
  // also rules out extra notifications.
  sigc::connection heard = state->fileOutbox().changes().signalChanged().connect(
      [&] { stagedWhenTold.push_back(stagedFiles(bob.id).size()); });
  auto sent = sendFiles(bob.id, {fileOf("n1.png", 600, "image/png"), fileOf("n2.png", 650, "image/png")}, "told");
  ASSERT_TRUE(clock.runUntil([&] { return sent->done; }, Millis(20000)));
  heard.disconnect();
  sent->get();
  EXPECT_EQ(stagedWhenTold, (std::vector<size_t>{2, 1, 0}));
}

TEST_F(StoredFileSendTest, ALargeFileReportsItsUploadProgressWhileItGoesUp) {
  service.control("POST", "/_control/uploads/settings", {{"chunk", 8388608}});
  // The file is one byte larger than the progress constant, so the account's limit has to be
  // raised well above it or the send would be refused.
  limitFileBytes(4 * FileOutbox::kProgressFileBytes);
  const int64_t size = FileOutbox::kProgressFileBytes + 1;
  const FilePtr file = IncomingFile::fromSource(
      "film.bin", std::nullopt, "application/octet-stream", nullptr,
      [](int64_t start, int64_t end) -> async::Task<async::BytesPtr> {
        // Produces only the requested range [start, end), so the file is never held whole in
        // memory. g_bytes_new copies the data, which lets the local string go when the coroutine
        // ends, and the pointer adopts the new reference instead of adding another.
        const std::string chunk(static_cast<size_t>(end - start), 'x');
        co_return async::BytesPtr::adopt(g_bytes_new(chunk.data(), chunk.size()));
      },
      size);
  std::vector<double> seen;
  sigc::connection listening = state->signalChanged().connect([&] {
    for (const ChatMessage& m : stagedFiles(bob.id)) {
      // No value means there is no progress to show at that moment, and such notifications are
      // skipped. The collected values may repeat but must never fall, and the last one must be
      // above 0.8.
      if (std::optional<double> p = state->fileOutbox().fileSendProgress(m)) seen.push_back(*p);
    }
  });
  auto sent = sendFiles(bob.id, {file}, "");
  ASSERT_TRUE(clock.runUntil([&] { return sent->done; }, Millis(60000)));
  listening.disconnect();
  sent->get();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GT(seen.back(), 0.8);
  EXPECT_LE(seen.back(), 1.0);
  EXPECT_EQ(serverFiles(bob).size(), 1u);
}

TEST_F(StoredFileSendTest, FileSendsAreNotKeptOverARestartButTheUploadResumesWhereTheServerStands) {
  service.control("POST", "/_control/uploads/settings", {{"chunk", 4096}});
  const std::string bytes = bytesOf("resume.pdf", 40000);
  // The application ends while a chunk is on its way: the server holds the start of the file.
  auto sent = sendFiles(bob.id, {IncomingFile::fromBytes("resume.pdf", bytes, "application/pdf")}, "");
  // The 40000 bytes make ten chunks of at most 4096. Waiting for three PUTs before holding the
  // next one makes sure the server already has a part of the file, but not all of it, when the
  // application ends.
  ASSERT_TRUE(clock.runUntil([&] { return requestsTo("PUT", "/api/v1/uploads/") >= 3; }, Millis(20000)));
  Rule hold;
  hold.method = "PUT";
  hold.path = "/api/v1/uploads/*";
  hold.hold = true;
  service.addRule(hold);
  ASSERT_TRUE(clock.runUntil([&] { return !service.held().empty(); }, Millis(20000)));
  // The restart comes before the release, so the ended application never learns what became of the
  // held chunk. The offset is then read from the server, the only side that knows how far the file
  // got.
  restart();
  service.release();
  const int64_t held = service.control("GET", "/_control/uploads")["uploads"][0]["offset"].get<int64_t>();
  ASSERT_GT(held, 0);
  ASSERT_LT(held, 40000);

  enter();
  EXPECT_TRUE(stagedFiles(bob.id).empty()) << "file sends are never written to disk";
  service.clearLog();
  // A new file object with the same name, content and type, so the upload cannot be found again
  // through the old object.
  auto again = sendFiles(bob.id, {IncomingFile::fromBytes("resume.pdf", bytes, "application/pdf")}, "");
  ASSERT_TRUE(clock.runUntil([&] { return again->done; }, Millis(20000)));
  again->get();
  EXPECT_EQ(reservations(bob.id), 0u) << "the stored reservation was reused";
  // Only the missing part may go up: if the server held 12288 bytes, the second send would put
  // 27712.
  EXPECT_EQ(bytesPut(), 40000 - held);
  std::vector<ServerFile> got = serverFiles(bob);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, bytes);
}

TEST_F(StoredFileSendTest, AlbumsThroughFailingUploadsAndReceiptsArriveOnceEachInTheirOrder) {
  // Reservations, tickets and receipts fail, lose their answers or never arrive at random; the
  // policy tries again after its pauses.
  service.control("POST", "/_control/faults",
                  {{"method", "POST"}, {"path", "/api/v1/people/*/*"}, {"rate", 0.3}, {"seed", 17},
                   {"kinds", {"fail_5xx", "drop_answer", "drop"}}});
  std::vector<std::vector<std::string>> albums;
  std::vector<std::shared_ptr<Outcome<bool>>> sends;
  for (int n = 0; n < 4; ++n) {
    std::vector<std::string> names;
    Files files;
    for (int i = 0; i < 3; ++i) {
      names.push_back("s" + std::to_string(n) + "-" + std::to_string(i) + ".png");
      // Every file gets its own size, for example 521 bytes for album 2, file 1, so a swapped file
      // shows in the byte comparison even where the names give the same pattern.
      files.push_back(fileOf(names.back(), 500 + 10 * n + i, "image/png"));
    }
    albums.push_back(names);
    sends.push_back(sendFiles(bob.id, files, "album " + std::to_string(n)));
  }
  auto allDone = [&] { return std::all_of(sends.begin(), sends.end(), [](const auto& s) { return s->done; }); };
  // All four sends are started without waiting for one another and share the chat's chain. The
  // long limit leaves room for the pauses between tries.
  ASSERT_TRUE(clock.runUntil(allDone, Millis(600000)));
  for (const auto& sent : sends) sent->get();
  // Guards the test itself: with too few faults the run would prove nothing about retries.
  EXPECT_GE(service.control("GET", "/_control/faults")["faults"].get<int>(), 5);
  service.control("DELETE", "/_control/faults");

  std::vector<ServerFile> got = serverFiles(bob);
  ASSERT_EQ(got.size(), 12u);
  for (size_t n = 0; n < 4; ++n) {
    for (size_t i = 0; i < 3; ++i) {
      // Albums follow one another in the order they were sent, three files each, so file i of
      // album n stands at n * 3 + i. A duplicate or a file out of turn would shift every later
      // index.
      const ServerFile& f = got[n * 3 + i];
      EXPECT_EQ(f.name, albums[n][i]);
      EXPECT_EQ(f.bytes, bytesOf(albums[n][i], 500 + 10 * n + i));
      EXPECT_EQ(f.album, got[n * 3].album);
      EXPECT_EQ(f.text, i == 0 ? "album " + std::to_string(n) : "");
    }
    if (n > 0) EXPECT_NE(got[n * 3].album, got[n * 3 - 3].album);
  }
  EXPECT_TRUE(stagedFiles(bob.id).empty());
  EXPECT_EQ(sentFiles(bob.id).size(), 12u);
}

// ---- Gone files and strangers -------------------------------------------------------------------------

TEST_F(FileSendTest, AFileAlreadyGoneIsAnsweredWithoutARequestAndAKeptOneIsProbed) {
  nlohmann::json made = service.control(
      "POST", "/_control/files", {{"account", anna.id}, {"peer", bob.id}, {"name", "x.txt"}, {"text", "hello"}});
  ChatFile file = ChatFile::fromJson(made["file"], bob.id);
  service.clearLog();
  auto kept = run(state->fileOutbox().checkChatFile(file));
  EXPECT_TRUE(kept->get());
  EXPECT_EQ(requestsTo("GET", "/api/v1/files/"), 1u);
  // Only a 410 that says "gone" means gone; another refusal is no proof.
  service.failNext("GET", "/api/v1/files/" + file.id, 404, {}, {{"error", "Không tìm thấy."}});
  EXPECT_TRUE(run(state->fileOutbox().checkChatFile(file))->get());
  // Deleting it from Anna's storage: the service answers the chat's members 410 with "gone", and
  // anyone else still 404.
  const HeaderList annaAuth{{"Authorization", "Bearer " + anna.token}};
  Answer deleted = service.call("POST", "/api/v1/storage/delete", {{"file_ids", nlohmann::json::array({file.id})}}, annaAuth);
  ASSERT_EQ(deleted.status, 200u) << deleted.body;
  EXPECT_EQ(deleted.json()["deleted"], 1);
  Answer stranger = service.call("GET", "/api/v1/files/" + file.id, nullptr,
                                 HeaderList{{"Authorization", "Bearer " + carol.token}});
  EXPECT_EQ(stranger.status, 404u);
  EXPECT_FALSE(stranger.json().contains("gone"));
  // From here on the log should show a single probe: the one answered 410. The later check, with
  // `gone` already set on the file, returns false without raising the count.
  service.clearLog();
  EXPECT_FALSE(run(state->fileOutbox().checkChatFile(file))->get());
  std::vector<LoggedRequest> probes = service.requestsTo("GET", "/api/v1/files/" + file.id);
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].status, 410);
  EXPECT_EQ(requestsTo("GET", "/api/v1/files/"), 1u);
  file.gone = true;
  auto gone = run(state->fileOutbox().checkChatFile(file));
  EXPECT_FALSE(gone->get());
  EXPECT_EQ(requestsTo("GET", "/api/v1/files/"), 1u);
}

TEST_F(FileSendTest, AGoneAnswerMarksTheFileGoneAndOtherFailuresDoNot) {
  ChatFile file;
  file.id = "f1";
  file.botId = bob.id;
  EXPECT_FALSE(state->fileOutbox().fileGoneError(file, std::make_exception_ptr(ApiException(404, "no"))));
  EXPECT_FALSE(state->fileOutbox().fileGoneError(file, std::make_exception_ptr(std::runtime_error("x"))));
  // The last argument is the body of the answer. The 410 in this case carries "gone": true there,
  // while the 404 and the error that is no ApiException leave the file as it is.
  ApiException gone(410, "gone", std::nullopt, false, false, "", "", nlohmann::json{{"gone", true}});
  EXPECT_TRUE(state->fileOutbox().fileGoneError(file, std::make_exception_ptr(gone)));
}

TEST_F(FileSendTest, StrangerFilesAreHeldUntilShownAndTheShownSetIsReplacedOnEachChange) {
  ChatFile file;
  file.id = "s1";
  file.fromStranger = true;
  const int64_t unknown = 987654;
  // With a chat id the state does not know, the file's own flag decides: the same file is held
  // while the flag is set and free once it is cleared.
  EXPECT_TRUE(state->fileOutbox().heldFromStranger(unknown, file));
  file.fromStranger = false;
  EXPECT_FALSE(state->fileOutbox().heldFromStranger(unknown, file));
  int changes = 0;
  sigc::connection heard =
      state->fileOutbox().strangerFilesShown().changed().connect([&](const std::set<std::string>&) { ++changes; });
  // Each call returns the whole set shown so far: adding s2 to s1 gives both. Showing s2 a second
  // time changes nothing and sends no signal, so three calls make two changes.
  EXPECT_EQ(state->fileOutbox().showStrangerFiles({"s1"}), (std::set<std::string>{"s1"}));
  EXPECT_EQ(state->fileOutbox().showStrangerFiles({"s2"}), (std::set<std::string>{"s1", "s2"}));
  state->fileOutbox().showStrangerFiles({"s2"});
  EXPECT_EQ(changes, 2);
  heard.disconnect();
}

}  // namespace
}  // namespace plimo::testing
