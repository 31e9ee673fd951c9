#pragma once

// Voice messages sent through the application state against the service double on the virtual
// clock: Anna signed in with a person chat with Bob, clips written as files the test owns, and what
// the chat shows and the double's ledger holds.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/voice/file_voice_outbox.h"
#include "app/voice/voice_clip_files.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {

inline constexpr const char* kVoicePath = "/api/v1/*/voice";

class VoiceSendTest : public StateTest {
 protected:
  void SetUp() override {
    bob = service.createAccount("bob", "Bob");
    Answer hello = service.call("POST", "/api/v1/people/" + std::to_string(anna.id) + "/messages",
                                nlohmann::json{{"text", "hi"}}, {{"Authorization", "Bearer " + bob.token}});
    ASSERT_EQ(hello.status, 200u);
    helloId = hello.json()["message"]["id"].get<int64_t>();
    signIn();
  }
  void TearDown() override {
    service.clearRules();
    service.release(0);
  }

  // A take of `durationMs`; with `bytes`, a clip file of exactly that many bytes.
  voice::ClipToSend clip(int64_t durationMs, std::optional<size_t> bytes = std::nullopt) {
    static int made = 0;
    voice::ClipToSend c;
    const std::filesystem::path folder = home.root() / "takes";
    std::filesystem::create_directories(folder);
    c.path = (folder / ("take" + std::to_string(++made) + ".ogg")).string();
    std::string content = "OggS-take-" + std::to_string(made);
    if (bytes) {
      content.resize(*bytes, '\0');
      for (size_t i = 0; i < *bytes; ++i) content[i] = static_cast<char>((i * 13 + made) % 251);
    }
    std::ofstream(c.path, std::ios::binary) << content;
    c.durationMs = durationMs;
    c.waveform = {4, 8, 15, 16, 23, 31};
    c.mime = "audio/ogg";
    c.ext = "ogg";
    return c;
  }

  VoiceOutbox::VoiceEntry send(int64_t durationMs) {
    auto out = run(state->voiceOutbox().sendVoiceClip(bob.id, clip(durationMs)));
    return out->get();
  }
  // As the composer sends it: each try a retry run.
  VoiceOutbox::VoiceEntry sendFromComposer(voice::ClipToSend take) {
    auto out = run(state->voiceOutbox().sendVoiceClip(bob.id, std::move(take), std::nullopt, true));
    return out->get();
  }

  // The account's limits name the double as its file store (and, with `fileBytes`, its largest file);
  // the account is read again, as after the next session check.
  void useFileStore(std::optional<int64_t> fileBytes = std::nullopt) {
    nlohmann::json limits{{"store", {{"url", service.origin()}}}};
    if (fileBytes) limits["file_bytes"] = *fileBytes;
    service.control("POST", "/_control/accounts/" + std::to_string(anna.id) + "/limits", limits);
    signIn();
  }

  // What an earlier run left in the outbox: a clip to Bob whose first try was ten minutes ago.
  voice::OutboxEntry leaveAnEarlierClip(const std::string& clientId, int64_t durationMs) {
    voice::VoiceClipFiles clips(environment->folders().cache / "voice", clock);
    voice::FileVoiceOutbox outbox(environment->folders().data / "voice-outbox", clips.folder(), clock);
    voice::OutboxEntry saved;
    saved.clientId = clientId;
    saved.account = anna.id;
    saved.chat = bob.id;
    saved.seq = (clock.wallMs() - 600000) * 1000;
    saved.durationMs = durationMs;
    saved.person = true;
    saved.mime = "audio/ogg";
    saved.ext = "ogg";
    saved.at = clock.wallMs() - 600000;
    saved.firstTry = saved.at;
    saved.clipPath = clips.clipPath("earlier-" + clientId, "ogg").string();
    clips.write(*saved.clipPath, "OggS-earlier");
    outbox.put(saved);
    return saved;
  }

  // The pending voice messages the chat's window shows.
  std::vector<ChatMessage> pendingVoice() const {
    std::vector<ChatMessage> found;
    auto window = state->chatsState().history().find(bob.id);
    if (window == state->chatsState().history().end()) return found;
    for (const ChatMessage& m : window->second) {
      if (m.pending && m.file && m.file->isVoice()) found.push_back(m);
    }
    return found;
  }
  bool shows(int64_t messageId) const {
    auto window = state->chatsState().history().find(bob.id);
    if (window == state->chatsState().history().end()) return false;
    for (const ChatMessage& m : window->second) {
      if (m.id == messageId && !m.pending) return true;
    }
    return false;
  }

  std::vector<std::string> ledgerIds() {
    std::vector<std::string> ids;
    nlohmann::json ledger = service.control("GET", "/_control/ledger");
    for (const nlohmann::json& chat : ledger["chats"]) {
      for (const nlohmann::json& entry : chat["entries"]) {
        if (entry.value("file", "").rfind("voice.", 0) == 0) ids.push_back(entry["client_id"]);
      }
    }
    return ids;
  }
  size_t voicePosts() { return service.requestsTo("POST", "/api/v1/people/" + std::to_string(bob.id) + "/voice").size(); }

  // An own voice message of the chat, as the live socket or a difference brings it.
  ChatMessage ownVoice(int64_t id, int64_t durationMs, std::optional<std::string> clientId) {
    ChatFile file;
    file.id = "f" + std::to_string(id);
    file.kind = "voice";
    file.name = "voice.ogg";
    file.mime = "audio/ogg";
    file.botId = bob.id;
    VoiceInfo voice;
    voice.durationMs = durationMs;
    voice.waveform = {4, 8, 15, 16, 23, 31};
    file.voice = voice;
    ChatMessage message{.id = id, .botId = bob.id, .fromBot = false, .clientId = std::move(clientId), .text = "",
                        .date = *instantFromMs(clock.wallMs()), .file = file};
    message.isPerson = true;
    return message;
  }
  Json echoFrame(int64_t id, int64_t durationMs, std::optional<std::string> clientId) {
    return Json{{"type", "message"}, {"message", ownVoice(id, durationMs, std::move(clientId)).toJson()}};
  }

  DevService::Account bob;
  // Bob's first message, which a clip may answer.
  int64_t helloId = 0;
};

}  // namespace plimo::testing
