#pragma once

// Shared pieces of the voice chat tests: a bot reply of a chat, and the cue player's factory over a
// scripted libmpv player reading a test bundle.

#include "app/records/chat_message.h"
#include "app/voice/audio_file_player.h"
#include "tests/app/voice/fake_mpv_player.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace plimo::voice_chat::testing {

inline ChatMessage botReply(int64_t chatId, int64_t id, std::string text) {
  ChatMessage m;
  m.id = id;
  m.botId = chatId;
  m.fromBot = true;
  m.text = std::move(text);
  return m;
}

// `mpv` must outlive every player made.
inline std::function<std::unique_ptr<voice::AudioFilePlayer>()> fakeCuePlayers(voice::testing::FakeMpvPlayer::Shared& mpv,
                                                                               std::filesystem::path root) {
  return [&mpv, root] {
    return std::make_unique<voice::AudioFilePlayer>([&mpv, root] {
      voice::MpvAudio::Options o;
      o.makePlayer = voice::testing::fakeFactory(mpv);
      o.assetRoot = root;
      return std::make_unique<voice::MpvAudio>(std::move(o));
    });
  };
}

}  // namespace plimo::voice_chat::testing
