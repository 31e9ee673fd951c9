#pragma once

// The voice glue of the application state over the history fixture: the voice engine's players are
// scripted fakes (the engine itself is real, with the application's local roots), and voice messages
// are built here as the history would carry them.

#include <cstdint>
#include <memory>
#include <string>

#include "app/state/voice/voice_state.h"
#include "app/voice/mpv_audio.h"
#include "tests/app/state/app_state_history_fixture.h"
#include "tests/app/voice/fake_mpv_player.h"

namespace plimo::testing {

class VoiceStateTest : public HistoryTest {
 protected:
  using HistoryTest::HistoryTest;
  void SetUp() override {
    HistoryTest::SetUp();
    state->playback().makeVoiceEngine = [this] {
      voice::MpvAudio::Options options;
      options.makePlayer = voice::testing::fakeFactory(fake);
      // As the application's engine: local files only from the private data and cache folders.
      options.localRoots = {environment->folders().data, environment->folders().cache};
      return std::make_unique<voice::MpvAudio>(std::move(options));
    };
  }

  // A voice message of five seconds in `chat`, written by the other side unless `fromOther` is false.
  ChatMessage voiceIn(int64_t chat, int64_t id, bool fromOther = true, bool listened = false) const {
    ChatMessage m = message(id);
    m.botId = chat;
    m.fromBot = fromOther;
    ChatFile file;
    file.id = "v" + std::to_string(id);
    file.kind = "voice";
    file.voice = VoiceInfo{.durationMs = 5000, .listened = listened};
    m.file = file;
    return m;
  }

  voice::testing::FakeMpvPlayer::Shared fake;
};

}  // namespace plimo::testing
