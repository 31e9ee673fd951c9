// Multipart file and voice sends against the service double: the size limit and the group-files
// rule refuse before anything is sent, parts go in order, a voice clip streams from its file, and a
// server without the voice route is told apart from one that refuses the clip.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/api/avatars_api.h"
#include "app/api/files_api.h"
#include "app/localstores/incoming_file.h"
#include "app/records/chat_message.h"
#include "app/records/voice_unsupported.h"
#include "tests/app/api/endpoint_fixture.h"

namespace plimo::testing {
namespace {

using Files = std::vector<std::shared_ptr<IncomingFile>>;

// Adds upload material to the demo world: files held in memory, voice clips written to disk, and a
// way to read back what the double stored. Tests that expect a failure use start() and waitReal()
// and then look at the error with errorAs(), while those that expect success take the result from
// finish(). An empty log() after a failure proves that the client itself refused, so such tests
// clear the log before they send.
class FilesTest : public DemoTest {
 protected:
  std::shared_ptr<IncomingFile> file(std::string name, size_t size, std::string mime = "application/pdf") {
    return IncomingFile::fromBytes(std::move(name), std::string(size, 'x'), mime);
  }
  // The bytes the double keeps for a file, fetched with the file's URL.
  std::string storedBytes(const std::string& fileId) {
    Answer answer = service.call("GET", "/api/v1/files/" + fileId, nullptr,
                                 {{"Authorization", "Bearer " + service.demoToken()}});
    EXPECT_EQ(answer.status, 200u);
    return answer.body;
  }
  std::filesystem::path writeClip(const std::string& bytes) {
    auto path = home.root() / "clip.ogg";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a send opens the file. The name is fixed: a second clip in the same test overwrites the
    // first.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A clip for the bot chat with no waveform, client id or reply; tests set those when they need
  // them.
  FilesApi::VoiceClip clip(const std::filesystem::path& path) {
    FilesApi::VoiceClip c;
    c.chatId = bot;
    c.durationMs = 3200;
    c.fileName = "voice.ogg";
    c.mime = "audio/ogg; codecs=opus";
    c.path = path.string();
    return c;
  }
};

TEST_F(FilesTest, AFileOfExactlyTheLimitIsSent) {
  // The limit is inclusive: 52428800 bytes pass and 52428801 are refused in the next test. The
  // empty type is deliberate and comes back as application/octet-stream.
  std::vector<ChatMessage> sent =
      finish(FilesApi::sendFiles(*api, person, {file("big.bin", 52428800, "")}, "to", std::nullopt));
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].file);
  EXPECT_EQ(sent[0].file->size, 52428800);
  EXPECT_EQ(sent[0].file->mime, "application/octet-stream");
  EXPECT_EQ(sent[0].text, "to");
}

TEST_F(FilesTest, OneByteOverTheLimitIsRefusedBeforeAnythingIsSent) {
  service.clearLog();
  // The file that is too big comes second, so the empty log shows that the sizes of the whole list
  // are checked before the first file goes out.
  auto out = start(FilesApi::sendFiles(*api, person, {file("a.txt", 10), file("big.bin", 52428801)}, "", std::nullopt));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto e = out->errorAs<ApiException>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 413);
  EXPECT_EQ(e->error, "Tệp vượt kích thước cho phép.");
  EXPECT_TRUE(log().empty());
}

TEST_F(FilesTest, GroupsWithoutGroupFilesAreRefusedBeforeAuthorisation) {
  // A client of another origin would fetch a ticket first: nothing at all may reach the server.
  auto other = api->at(service.origin());
  other->session().groupFiles = false;
  service.clearLog();
  FilesApi::VoiceClip voice = clip(writeClip("OggS"));
  voice.chatId = group;
  // The sends have different result types, so completed() brings each to a Task<bool> that fits
  // one list.
  std::vector<std::function<async::Task<bool>()>> sends = {
      [&] {
        // The inner coroutine takes its values as parameters and captures nothing. Parameters are
        // copied into the coroutine frame, but captures would live in the lambda object, a
        // temporary that is gone once this statement returns while the task may still be running.
        return completed([](Api& a, int64_t g, Files f) -> async::Task<void> {
          co_await FilesApi::sendFiles(a, g, std::move(f), "", std::nullopt);
        }(*other, group, Files{file("a.txt", 1)}));
      },
      [&] {
        return completed([](Api& a, FilesApi::VoiceClip c) -> async::Task<void> {
          co_await FilesApi::sendVoice(a, std::move(c));
        }(*other, voice));
      },
      [&] {
        return completed([](Api& a, int64_t g) -> async::Task<void> {
          co_await FilesApi::sendFileReceipt(a, g, "r", "", std::nullopt, nullptr, "c", std::nullopt);
        }(*other, group));
      },
      [&] {
        return completed([](Api& a, int64_t g) -> async::Task<void> {
          FilesApi::VoiceReceipt post;
          post.chatId = g;
          co_await FilesApi::sendVoiceReceipt(a, std::move(post));
        }(*other, group));
      },
  };
  for (auto& send : sends) {
    auto out = start(send());
    ASSERT_TRUE(waitReal([&] { return out->done; }));
    auto e = out->errorAs<ApiException>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, 400);
    EXPECT_EQ(e->code, "group_files_unsupported");
    EXPECT_EQ(e->error, "Nhóm chưa gửi được ảnh, video hay tệp.");
  }
  EXPECT_TRUE(log().empty());
}

TEST_F(FilesTest, PartsGoInOrderAndTheClientIdOnlyToPersonsAndGroups) {
  struct Case {
    int64_t chat;
    bool clientIdSent;
  } cases[] = {{person, true}, {group, true}, {bot, false}};
  // The call passes the same client id each time; for the bot chat sendFiles must leave it out.
  // sendVoice differs: it does send the id to the bot.
  for (const Case& c : cases) {
    service.clearLog();
    std::vector<ChatMessage> sent = finish(FilesApi::sendFiles(
        *api, c.chat, {file("một.pdf", 3), file("hai.png", 4, "Image/PNG")}, "chú thích", 7, std::string("cid-1")));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].text, "chú thích");
    // `Image/PNG` comes back in lower case and the file counts as a photo.
    EXPECT_EQ(sent[1].file->mime, "image/png");
    EXPECT_EQ(sent[1].file->kind, "photo");
    EXPECT_TRUE(sent[0].album);
    // Files sent together carry the same album, which ties their separate messages to each other.
    EXPECT_EQ(sent[0].album, sent[1].album);
    LoggedRequest r = lastRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("X-PLIMOChat-Client"), "desktop");
    EXPECT_EQ(r.header("Authorization"), "Bearer " + service.demoToken());
    // rfind with position 0 is a starts-with test; the boundary after it varies and is not
    // compared.
    EXPECT_EQ(r.header("Content-Type").value_or("").rfind("multipart/form-data; boundary=", 0), 0u);
    size_t first = r.body.find("name=\"file\"; filename=\"một.pdf\"");
    size_t second = r.body.find("name=\"file\"; filename=\"hai.png\"");
    size_t caption = r.body.find("name=\"caption\"");
    size_t reply = r.body.find("name=\"reply_to\"\r\n\r\n7\r\n");
    size_t clientId = r.body.find("name=\"client_id\"");
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, caption);
    EXPECT_LT(caption, reply);
    // npos is the largest size_t, so a missing part would satisfy a less-than check against it.
    // Since `reply` is known to be found, the chain of comparisons before it proves that the
    // earlier parts were found as well.
    EXPECT_NE(reply, std::string::npos);
    EXPECT_EQ(clientId != std::string::npos, c.clientIdSent) << c.chat;
    if (c.clientIdSent) {
      EXPECT_LT(reply, clientId);
    }
    EXPECT_NE(r.body.find("Content-Type: application/pdf"), std::string::npos);
  }
}

TEST_F(FilesTest, AFileNameCannotBreakOutOfItsPartHeader) {
  finish(FilesApi::sendFiles(*api, person, {file("a\"b\r\nX-Evil: 1.txt", 2)}, "", std::nullopt));
  LoggedRequest r = lastRequest();
  // The quote and the line break arrive as %22 and %0D%0A. Sent raw, the quote would end the file
  // name and the line break would start a new header in the part.
  EXPECT_NE(r.body.find("filename=\"a%22b%0D%0AX-Evil: 1.txt\"\r\n"), std::string::npos);
  EXPECT_EQ(r.body.find("\r\nX-Evil"), std::string::npos);
}

TEST_F(FilesTest, AnUnreadableFileOrAMalformedTypeFailsBeforeSending) {
  service.clearLog();
  // The source declares 5 bytes but its file does not exist, so the failure shows up when the
  // content is read, not when the IncomingFile is made.
  auto gone = IncomingFile::fromSource("gone.txt", std::nullopt, "text/plain", nullptr,
                                       fileRangeReader(home.root() / "missing.txt"), 5);
  auto out = start(FilesApi::sendFiles(*api, person, {gone}, "", std::nullopt));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto e = out->errorAs<ApiException>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 400);
  EXPECT_EQ(e->error, "Không đọc được tệp. Vui lòng chọn lại.");
  // A parameter without a value makes the type malformed. This ends in a FormatError, not in the
  // ApiException that an unreadable file gives.
  auto typed = start(FilesApi::sendFiles(*api, person, {file("a", 1, "text/plain; charset")}, "", std::nullopt));
  ASSERT_TRUE(waitReal([&] { return typed->done; }));
  EXPECT_TRUE(typed->errorAs<FormatError>());
  EXPECT_TRUE(log().empty());
}

TEST_F(FilesTest, AVoiceClipStreamsFromItsFile) {
  std::string bytes;
  // The pattern repeats every 251 bytes, which does not line up with power-of-two buffer sizes, so
  // a block that is lost, doubled or swapped while streaming changes the bytes. It also covers
  // zero, CR and LF.
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7 % 251));
  FilesApi::VoiceClip voice = clip(writeClip(bytes));
  voice.autoText = true;
  voice.voiceMode = true;
  voice.waveform = {0, 31, 7};
  voice.replyTo = 3;
  voice.clientId = "v1";
  ChatMessage sent = finish(FilesApi::sendVoice(*api, voice));
  ASSERT_TRUE(sent.file);
  EXPECT_EQ(sent.file->kind, "voice");
  EXPECT_EQ(sent.file->name, "voice.ogg");
  EXPECT_EQ(sent.file->mime, "audio/ogg; codecs=opus");
  EXPECT_EQ(sent.file->size, 300000);
  ASSERT_TRUE(sent.file->voice);
  EXPECT_EQ(sent.file->voice->durationMs, 3200);
  EXPECT_EQ(sent.file->voice->waveform, (std::vector<int>{0, 31, 7}));
  EXPECT_TRUE(sent.voiceMode);
  EXPECT_EQ(sent.clientId, "v1");
  // Taken before storedBytes(), whose own GET goes to the double too and could become the last
  // request.
  LoggedRequest r = lastRequest();
  EXPECT_EQ(storedBytes(sent.file->id), bytes);
  EXPECT_EQ(r.rawPath, "/api/v1/chats/" + std::to_string(bot) + "/voice");
  // Each needle spans the header's end, the blank line and the value, so a field with the right
  // name and a wrong value does not match.
  for (const char* field : {"name=\"duration_ms\"\r\n\r\n3200\r\n", "name=\"voice_mode\"\r\n\r\n1\r\n",
                            "name=\"auto_text\"\r\n\r\n1\r\n", "name=\"reply_to\"\r\n\r\n3\r\n",
                            "name=\"client_id\"\r\n\r\nv1\r\n"}) {
    EXPECT_NE(r.body.find(field), std::string::npos) << field;
  }
  // The declared length must equal the bytes received, although the clip is streamed from disk. A
  // missing header becomes -1, which no byte count equals.
  EXPECT_EQ(r.bodyBytes, static_cast<int64_t>(r.header("Content-Length") ? std::stoll(*r.header("Content-Length")) : -1));
}

TEST_F(FilesTest, AVoiceClipWithoutWaveformOrClientIdLeavesThemOut) {
  ChatMessage sent = finish(FilesApi::sendVoice(*api, clip(writeClip("OggS-data"))));
  LoggedRequest r = lastRequest();
  EXPECT_EQ(storedBytes(sent.file->id), "OggS-data");
  EXPECT_EQ(r.body.find("name=\"waveform\""), std::string::npos);
  EXPECT_EQ(r.body.find("name=\"client_id\""), std::string::npos);
  // `voice_mode` is sent as 0 when it is off, unlike the optional fields, which are left out
  // altogether.
  EXPECT_NE(r.body.find("name=\"voice_mode\"\r\n\r\n0\r\n"), std::string::npos);
}

TEST_F(FilesTest, AMissingVoiceRouteIsVoiceUnsupported) {
  std::string path = "/api/v1/chats/" + std::to_string(bot) + "/voice";
  // A 404 whose body is not JSON, such as a web server's own page, means that the route is absent.
  service.failNextText("POST", path, 404, "<html>not here</html>");
  auto out = start(FilesApi::sendVoice(*api, clip(writeClip("x"))));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->errorAs<VoiceUnsupported>());

  // JSON alone does not make it a refusal: this 405 has no `error` member and still counts as a
  // missing route.
  service.failNext("POST", path, 405, {}, nlohmann::json{{"ok", false}});
  auto bare = start(FilesApi::sendVoice(*api, clip(writeClip("x"))));
  ASSERT_TRUE(waitReal([&] { return bare->done; }));
  EXPECT_TRUE(bare->errorAs<VoiceUnsupported>());

  // The same status as the first case, but the `error` member shows that the route exists and
  // refused the request, so the caller gets the ApiException with that error.
  service.failNext("POST", path, 404, {}, nlohmann::json{{"error", "chat_not_found"}});
  auto refused = start(FilesApi::sendVoice(*api, clip(writeClip("x"))));
  ASSERT_TRUE(waitReal([&] { return refused->done; }));
  auto e = refused->errorAs<ApiException>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 404);
  EXPECT_EQ(e->error, "chat_not_found");
}

TEST_F(FilesTest, AVoiceSendNeedsAReadablePath) {
  // An empty path is a mistake of the calling code and ends in invalid_argument. A path that names
  // no file, as further down, is an ordinary ApiException with status 400.
  FilesApi::VoiceClip none = clip("");
  auto out = start(FilesApi::sendVoice(*api, none));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto argument = out->errorAs<std::invalid_argument>();
  ASSERT_TRUE(argument);
  EXPECT_STREQ(argument->what(), "sendVoice: bytes or path");
  auto missing = start(FilesApi::sendVoice(*api, clip(home.root() / "nothing.ogg")));
  ASSERT_TRUE(waitReal([&] { return missing->done; }));
  auto e = missing->errorAs<ApiException>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 400);
}

TEST_F(FilesTest, AnAbortedVoiceSendIsAFailedConnection) {
  service.holdNext("POST", "/api/v1/chats/" + std::to_string(bot) + "/voice");
  FilesApi::VoiceClip voice = clip(writeClip("abc"));
  async::AbortTrigger abort;
  // The clip holds a copy of the trigger, and abort() on the local one still reaches the send, so
  // the copies share their state.
  voice.abortTrigger = abort;
  auto out = start(FilesApi::sendVoice(*api, voice));
  // Waiting until the double holds the request makes sure that the abort hits one in flight, not
  // one that has yet to start.
  ASSERT_TRUE(waitHeld());
  abort.abort();
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto e = out->errorAs<ApiException>();
  ASSERT_TRUE(e);
  // Status 0 stands for no HTTP answer at all. The count below shows that the aborted request is
  // not left behind as running.
  EXPECT_EQ(e->status, 0);
  EXPECT_EQ(api->runningRequests(), 0u);
}

TEST_F(FilesTest, AVoiceReceiptMustNameAnUpload) {
  FilesApi::VoiceReceipt post;
  // With the bot chat the group-files rule cannot refuse first, so the error is about the receipt.
  post.chatId = bot;
  post.receipt = "made-up";
  post.durationMs = 10;
  auto out = start(FilesApi::sendVoiceReceipt(*api, post));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto e = out->errorAs<ApiException>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 400);
  EXPECT_EQ(e->code, "bad_receipt");
}

TEST_F(FilesTest, TheCheckRunsAroundTheAuthorisationOfAReceiptPost) {
  int checks = 0;
  service.clearLog();
  auto out = start(FilesApi::sendFileReceipt(
      *api, bot, "r", "", std::nullopt,
      [&] {
        // The first run passes and the second throws. Two runs and an empty log together show that
        // the second check comes before the post, so a sign-out during authorisation still stops
        // it.
        if (++checks == 2) throw std::runtime_error("signed out");
      },
      "c", std::nullopt));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->errorAs<std::runtime_error>());
  EXPECT_EQ(checks, 2);
  EXPECT_TRUE(log().empty());
}

TEST_F(FilesTest, AnAvatarUploadIsOnePhotoPart) {
  // The length is given explicitly: 0x89, the letters PNG, CR and LF make 6 bytes. The part is
  // still labelled application/octet-stream, so its type is not derived from these bytes.
  std::string avatar = finish(AvatarsApi::uploadAvatar(*api, std::string("\x89PNG\r\n", 6)));
  EXPECT_FALSE(avatar.empty());
  LoggedRequest r = lastRequest();
  EXPECT_EQ(r.rawPath, "/api/v1/me/avatar");
  EXPECT_NE(r.body.find("name=\"photo\"; filename=\"avatar.png\"\r\nContent-Type: application/octet-stream"),
            std::string::npos);
  // This local `me` hides the fixture's account id. The account is read again from the service to
  // show that the upload changed it and did not merely return a name.
  Json me = service.call("GET", "/api/v1/me", nullptr, {{"Authorization", "Bearer " + service.demoToken()}}).json()["user"];
  EXPECT_EQ(me["avatar"], avatar);
  EXPECT_EQ(finish(AvatarsApi::choosePresetAvatar(*api, "fox")), "p-fox");
  finish(completed(AvatarsApi::removeAvatar(*api)));
  EXPECT_EQ(finish(AvatarsApi::choosePresetAvatar(*api, "g-team", std::nullopt, group)), "p-g-team");
}

}  // namespace
}  // namespace plimo::testing
