// Downloads, probes and links of files; picture and player authorisation; read-aloud speech,
// listened marks and transcripts; voices; shared items of a person chat.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/api/files_api.h"
#include "app/api/media_api.h"
#include "app/localstores/incoming_file.h"
#include "app/records/chat_message.h"
#include "app/records/speech_start.h"
#include "app/records/voice_list.h"
#include "tests/app/api/endpoint_fixture.h"

namespace plimo::testing {
namespace {

// Runs the media calls against the service double and checks both the results and the requests
// that carried them. Most tests first send a file or voice message through FilesApi to get a real
// id, then clear the log so that it holds just the request under test. Calls expected to succeed
// go through finish; calls expected to fail or to be cancelled are launched with start, awaited in
// real time and then asked for their error. A second Api made with at() for the same origin stands
// for a foreign server, so one double covers both kinds of authorisation.
class MediaTest : public DemoTest {
 protected:
  ChatMessage sendFile(int64_t chat, std::string name, std::string bytes, std::string mime, std::string caption = "") {
    auto picked = IncomingFile::fromBytes(std::move(name), bytes, mime);
    std::vector<ChatMessage> sent = finish(FilesApi::sendFiles(*api, chat, {picked}, std::move(caption), std::nullopt));
    EXPECT_EQ(sent.size(), 1u);
    // at() throws on an empty list, so a failed send ends the test here instead of reading past
    // the end.
    return sent.at(0);
  }
  ChatMessage sendVoice(int64_t chat) {
    auto path = home.root() / "v.ogg";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the upload opens the path.
    std::ofstream(path, std::ios::binary) << "OggS";
    FilesApi::VoiceClip clip;
    clip.chatId = chat;
    clip.durationMs = 1000;
    clip.fileName = "voice.ogg";
    clip.mime = "audio/ogg";
    clip.path = path.string();
    return finish(FilesApi::sendVoice(*api, clip));
  }
  // The task is taken by value and the response is a local of the coroutine, so both stay alive
  // while the body is still being read.
  static async::Task<std::string> body(async::Task<ApiResponse> opening) {
    ApiResponse response = co_await std::move(opening);
    co_return co_await response.body.readAll();
  }
};

TEST_F(MediaTest, OpenFileStreamsTheBytesWithThePlainAuthorisation) {
  ChatMessage sent = sendFile(person, "báo cáo.pdf", "%PDF-1.7 nội dung", "application/pdf");
  service.clearLog();
  EXPECT_EQ(finish(body(MediaApi::openFile(*api, sent.file->id))), "%PDF-1.7 nội dung");
  LoggedRequest r = lastRequest();
  EXPECT_EQ(r.query, "download=1");
  EXPECT_EQ(r.header("Authorization"), "Bearer " + service.demoToken());
  EXPECT_FALSE(r.header("X-PLIMOChat-Client"));
  // The request counts as running until its body is read to the end, so zero shows that nothing
  // was left open.
  EXPECT_EQ(api->runningRequests(), 0u);

  // A missing file fails the opening itself with the server's status and code; there is no body to
  // read.
  auto out = start(MediaApi::openFile(*api, "no-such-file"));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto e = out->errorAs<ApiException>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 404);
  EXPECT_EQ(e->code, "file_gone");
}

// The opening succeeds with status 200 as soon as the answer starts, while the body is still
// unfinished. The trigger keeps its hold on the body after that: aborting it makes the later read
// fail with AbortedError and frees the request.
TEST_F(MediaTest, ADownloadCancelAbortsTheBody) {
  ChatMessage sent = sendFile(person, "a.bin", std::string(4096, 'a'), "");
  Rule rule;
  rule.method = "GET";
  rule.path = "/api/v1/files/" + sent.file->id;
  rule.stream = Rule::Stream{{"abc"}, 0, 0, true, false};
  service.addRule(rule);
  async::AbortTrigger cancel;
  auto out = start(MediaApi::openFile(*api, sent.file->id, cancel));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  ApiResponse response = out->get();
  EXPECT_EQ(response.status, 200);
  cancel.abort();
  auto rest = start(response.body.readAll());
  ASSERT_TRUE(waitReal([&] { return rest->done; }));
  EXPECT_TRUE(rest->errorAs<async::AbortedError>());
  EXPECT_EQ(api->runningRequests(), 0u);
}

// Both ends of a byte range are inclusive, so 0-0 asks for a single byte of the 100000. The probe
// learns whether the file exists without downloading it, and a missing one fails with 404.
TEST_F(MediaTest, CheckFileAsksForOneByteAndDropsTheBody) {
  ChatMessage sent = sendFile(person, "a.bin", std::string(100000, 'a'), "");
  service.clearLog();
  finish(completed(MediaApi::checkFile(*api, sent.file->id)));
  LoggedRequest r = lastRequest();
  EXPECT_EQ(r.header("Range"), "bytes=0-0");
  EXPECT_EQ(api->runningRequests(), 0u);
  auto out = start(completed(MediaApi::checkFile(*api, "missing")));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto e = out->errorAs<ApiException>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 404);
}

TEST_F(MediaTest, FileLinksComeFromTheFileUrlAtHomeAndFromTheServerElsewhere) {
  ChatMessage sent = sendFile(person, "a.txt", "abc", "text/plain");
  service.clearLog();
  EXPECT_EQ(finish(MediaApi::fileLink(*api, sent.file->id)), MediaApi::fileUrl(*api, sent.file->id));
  // At home the link is built locally, without a request.
  EXPECT_TRUE(log().empty());

  // The same host, but treated as another origin, so the link has to be requested from the server.
  auto other = api->at(service.origin());
  std::string link = finish(MediaApi::fileLink(*other, sent.file->id));
  // Finding the prefix at position 0 is a starts-with test; the value after link= differs from run
  // to run.
  EXPECT_EQ(link.rfind(service.origin() + "/api/v1/files/" + sent.file->id + "?link=", 0), 0u) << link;
  // Despite its name, failNext with status 200 supplies a prepared answer. The relative url in it
  // must be completed with the origin, and the slash in the file id must be escaped to stay within
  // one path segment.
  service.failNext("POST", "/api/v1/files/x%2Fy/link", 200, {}, nlohmann::json{{"url", "/s/abc"}});
  EXPECT_EQ(finish(MediaApi::fileLink(*other, "x/y")), service.origin() + "/s/abc");
}

TEST_F(MediaTest, PictureHeadersNeverFetchATicket) {
  EXPECT_EQ(MediaApi::imageHeaders(*api), (HeaderList{{"Authorization", "Bearer " + service.demoToken()}}));
  api->session().token = "";
  EXPECT_TRUE(MediaApi::imageHeaders(*api).empty());
  api->session().token = service.demoToken();

  auto other = api->at(service.origin());
  service.clearLog();
  // No ticket has been fetched yet, so the headers are empty. Building them must not start a
  // request.
  EXPECT_TRUE(MediaApi::imageHeaders(*other).empty());
  EXPECT_TRUE(log().empty());
  MediaApi::PlayerPass pass = finish(MediaApi::playerPass(*other));
  ASSERT_EQ(pass.headers.size(), 1u);
  EXPECT_EQ(pass.headers[0].second, "Bearer " + other->tickets->ticket());
  EXPECT_EQ(pass.expiryMs, other->tickets->expiryMs());
  // The ticket fetched for the player is now cached, so pictures use it without another request.
  EXPECT_EQ(MediaApi::imageHeaders(*other), pass.headers);
  EXPECT_EQ(service.requestsTo("POST", "/api/v1/ticket").size(), 1u);
  // A fresh ticket serves again; renew fetches a new one.
  finish(MediaApi::playerPass(*other));
  EXPECT_EQ(service.requestsTo("POST", "/api/v1/ticket").size(), 1u);
  finish(MediaApi::playerPass(*other, true));
  EXPECT_EQ(service.requestsTo("POST", "/api/v1/ticket").size(), 2u);

  // Home has no tickets, so asking for a player pass there is a programming error and throws
  // logic_error.
  auto home = start(MediaApi::playerPass(*api));
  ASSERT_TRUE(waitReal([&] { return home->done; }));
  EXPECT_TRUE(home->errorAs<std::logic_error>());
}

TEST_F(MediaTest, PlayerPassWantsTwoMinutesOfTicketLife) {
  // Tickets expire at the double's real dates.
  clock.setWallMs(g_get_real_time() / 1000);
  auto other = api->at(service.origin());
  // 119 s is one second under the two minutes the player needs. The ticket from the first call is
  // therefore already too short for the second call, which fetches again: two requests for two
  // calls.
  service.setTicketLifetime(119000);
  finish(MediaApi::playerPass(*other));
  finish(MediaApi::playerPass(*other));
  // A ticket with less than 120 s left is never handed to the player.
  EXPECT_EQ(service.requestsTo("POST", "/api/v1/ticket").size(), 2u);
}

// 450 characters are split into 3 segments, numbered from 0. Segment 2 is the last that answers
// with 200, and segment 3 gives 404. The requested "male" comes back as a concrete voice name.
TEST_F(MediaTest, SpeechStartsOnAMessageAndNamesItsSegments) {
  int64_t message = postMessage(bot, std::string(450, 'a'));
  SpeechStart speech = finish(MediaApi::startSpeech(*api, bot, message, "male", false));
  EXPECT_EQ(speech.segments, 3);
  EXPECT_EQ(speech.voice, "beno_lak");
  EXPECT_TRUE(speech.stream);
  std::string url = MediaApi::speechUrl(*api, bot, speech.sid, 2);
  // The double's call takes a path, so the origin is cut off the front of the full url.
  std::string path = url.substr(service.origin().size());
  EXPECT_EQ(service.call("GET", path, nullptr, {{"Authorization", "Bearer " + service.demoToken()}}).status, 200u);
  EXPECT_EQ(service
                .call("GET", MediaApi::speechUrl(*api, bot, speech.sid, 3).substr(service.origin().size()), nullptr,
                      {{"Authorization", "Bearer " + service.demoToken()}})
                .status,
            404u);
}

TEST_F(MediaTest, ListenedMarksAndTranscriptsOfVoiceMessages) {
  ChatMessage voice = sendVoice(bot);
  finish(completed(MediaApi::markListened(*api, bot, voice.id)));
  ChatMessage retried = finish(MediaApi::retryTranscript(*api, bot, voice.id));
  // Checked before the pointers are followed below; the order matters because voice is reached
  // through file.
  ASSERT_TRUE(retried.file && retried.file->voice);
  // The mark set by the earlier call comes back with the message that the retry returns.
  EXPECT_TRUE(retried.file->voice->listened);
  EXPECT_EQ(retried.file->voice->transcript.status, "ok");
  ChatMessage edited = finish(MediaApi::editTranscript(*api, bot, voice.id, "Đã sửa"));
  EXPECT_EQ(edited.file->voice->transcript.text, "Đã sửa");
  EXPECT_TRUE(edited.file->voice->transcript.edited);

  service.clearLog();
  // In a person chat the call completes without sending a request.
  finish(completed(MediaApi::markListened(*api, person, 12345)));
  EXPECT_TRUE(log().empty());
}

TEST_F(MediaTest, VoicesComeFromTheServer) {
  VoiceList list = finish(MediaApi::voices(*api));
  EXPECT_EQ(list.voices.size(), 9u);
  EXPECT_EQ(list.defaultVoice, "mira_sol");
  // find returns a null pointer for an unknown voice, so this has to stop the test before the
  // dereference.
  ASSERT_NE(list.find("hana_vy"), nullptr);
  EXPECT_EQ(list.find("hana_vy")->region, "trung");
  std::string sample = MediaApi::voiceSampleUrl(*api, "hana_vy").substr(service.origin().size());
  EXPECT_EQ(service.call("GET", sample, nullptr, {{"Authorization", "Bearer " + service.demoToken()}}).status, 200u);
}

// Results come newest first. For media that is the video, then the photo; passing the video's id
// returns what is older, without the video itself. The document and the link message turn up under
// their own kinds and not under media.
TEST_F(MediaTest, SharedItemsOfAPersonChatPageBack) {
  ChatMessage photo = sendFile(person, "ảnh.png", "png", "image/png");
  ChatMessage doc = sendFile(person, "tệp.pdf", "pdf", "application/pdf");
  int64_t link = postMessage(person, "xem https://example.com nhé");
  ChatMessage video = sendFile(person, "phim.mp4", "mp4", "video/mp4");

  auto ids = [](const std::vector<ChatMessage>& list) {
    std::vector<int64_t> out;
    for (const auto& m : list) out.push_back(m.id);
    return out;
  };
  EXPECT_EQ(ids(finish(MediaApi::shared(*api, person, "media"))), (std::vector<int64_t>{video.id, photo.id}));
  EXPECT_EQ(ids(finish(MediaApi::shared(*api, person, "media", video.id))), (std::vector<int64_t>{photo.id}));
  EXPECT_EQ(ids(finish(MediaApi::shared(*api, person, "files"))), (std::vector<int64_t>{doc.id}));
  EXPECT_EQ(ids(finish(MediaApi::shared(*api, person, "links"))), (std::vector<int64_t>{link}));

  std::string path = "/api/v1/people/" + std::to_string(person) + "/shared";
  // The list mixes a bare number with a message: the number is skipped and message 4 is kept.
  service.failNext("GET", path, 200, {}, nlohmann::json{{"messages", {1, {{"id", 4}, {"bot_id", 2}, {"text", ""}, {"date", 1}}}}});
  EXPECT_EQ(ids(finish(MediaApi::shared(*api, person, "media"))), (std::vector<int64_t>{4}));
  // A value that is no list at all reads as an empty page, not as an error.
  service.failNext("GET", path, 200, {}, nlohmann::json{{"messages", "none"}});
  EXPECT_TRUE(finish(MediaApi::shared(*api, person, "media")).empty());
}

}  // namespace
}  // namespace plimo::testing
