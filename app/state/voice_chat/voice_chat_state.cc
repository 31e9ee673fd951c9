// The voice chat's glue: when a voice chat with a bot may run, the one start at a time (the last
// request wins), the parts it is made of, keeping the running driver in step with the settings, the
// chat's messages, typing, deliveries and the home connection, and its end. The state's links give
// the driver the voice outbox, voice player and notices, and refuse clips of an earlier sign-in.

#include "app/state/voice_chat/voice_chat_state.h"

#include <stdexcept>
#include <utility>

#include "app/api/api.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/records/bot_info.h"
#include "app/state/voice/voice_state.h"
#include "app/voice/mpv_module.h"
#include "app/voice/recorder_process.h"
#include "app/voice_chat/asset_cues.h"
#include "app/voice_chat/voice_chat_background.h"
#include "app/voice_chat/voice_chat_driver.h"
#include "app/voice_chat/voice_chat_links.h"
#include "app/voice_chat/voice_chat_mic.h"

namespace plimo {

using voice_chat::VoiceChatDriver;

namespace {
// A request passes from startVoiceChat to a loop that runs one _startVoiceChat at a time, which
// builds the parts, attaches the background and only then publishes the run in the shared area.
// Each start checks again after its waits whether it is still wanted, since a sign-out, a room
// call or a changed permission may have come meanwhile. While a chat runs, state changes reach its
// driver through _syncVoiceChat. The driver's end callback leads to _voiceChatEnded, which
// unpublishes the run and closes the background in a task that the next start waits for.
constexpr std::string_view kArea = "voice chat";
constexpr async::Millis kLastDetachLimit{6000};
// Ids below this are refused by canVoiceChat: -1000000000001 is turned away, while -1000000000000
// itself passes this test.
constexpr int64_t kGroupIdBase = -1000000000000;
}  // namespace

namespace app_state {

// One voice chat's parts; the driver refers to the others, so they go after it.
struct VoiceChatRun {
  std::unique_ptr<voice_chat::VoiceChatLinks> links;
  std::unique_ptr<voice_chat::VoiceChatMic> mic;
  std::unique_ptr<voice_chat::AssetCues> cues;
  std::unique_ptr<VoiceChatDriver> driver;
  std::unique_ptr<voice_chat::VoiceChatBackground> background;
  // The background is attached to the driver, so it is dropped first. The cues, microphone and
  // links then go by themselves, in reverse order of declaration, after the driver that uses them.
  ~VoiceChatRun() {
    background.reset();
    driver.reset();
  }
};

struct VoiceChatArea {
  std::shared_ptr<VoiceChatRun> running;
  async::ObservableValue<bool> minimized{false};
  // Set for as long as a start loop runs; further callers wait on it instead of starting a second
  // loop.
  std::optional<async::Deferred<void>> start;
  uint64_t startId = 0;
  std::optional<int64_t> starting;
  // The chat to start next, as opposed to starting, which is the one being started now. Clearing
  // it is how a queued start is called off.
  std::optional<int64_t> wanted;
  // Settled once the last ended chat's background has closed.
  std::optional<async::Deferred<void>> detach;
  // Counts calls of endForRoom, so a start can tell that one came during its waits even if the
  // room call is already over.
  int roomJoins = 0;
  sigc::connection sync;
  sigc::connection viewed;
  async::TaskGroup tasks{"voice chat"};
};

}  // namespace app_state

VoiceChatState::VoiceChatState(StateLife& life, VoiceChatsLinks& links, VoiceState& playback, Api& api,
                               async::Clock& clock)
    : _life(life), _links(links), _playback(playback), _api(api), _clock(clock) {}

VoiceChatState::~VoiceChatState() = default;

app_state::VoiceChatArea& VoiceChatState::_voiceChatArea() {
  // Made on first use. The const getters test _parts themselves, so merely asking about a voice
  // chat does not create the area.
  if (!_parts) _parts = std::make_shared<app_state::VoiceChatArea>();
  return *_parts;
}

bool VoiceChatState::voiceChatOn() const { return _links.account() && _links.account()->features.voiceChat; }

bool VoiceChatState::canVoiceChat(int64_t chatId) const {
  // voiceChatOn is false without an account, so a true result also means that _links.account() can
  // be dereferenced, as _startVoiceChat does.
  if (!voiceChatOn() || _links.isSaved(chatId) || chatId < kGroupIdBase) return false;
  const BotInfo* bot = _links.bot(chatId);
  if (bot && bot->isGroup) return false;
  if (_api.isPerson(chatId) || _links.isBlocked(chatId)) return false;
  // One microphone: no voice chat while a room call is joining, waiting for its key, on or
  // reconnecting.
  return !_links.roomBusy();
}

VoiceChatDriver* VoiceChatState::voiceChat() const {
  if (!_parts || !_parts->running) return nullptr;
  return _parts->running->driver.get();
}

std::optional<int64_t> VoiceChatState::voiceChatIn() const {
  VoiceChatDriver* driver = voiceChat();
  // A finished driver may still be in place until its end is handled. It no longer counts as being
  // in a chat, though voiceChatBusy still reports it.
  if (!driver || driver->finished()) return std::nullopt;
  return driver->chatId();
}

bool VoiceChatState::voiceChatBusy() const { return voiceChat() != nullptr || (_parts && _parts->start); }

async::ObservableValue<bool>& VoiceChatState::voiceChatMinimized() { return _voiceChatArea().minimized; }

void VoiceChatState::endVoiceChat() {
  // Only asks the driver to end; the area is cleared by _voiceChatEnded when the driver reports
  // back.
  if (VoiceChatDriver* driver = voiceChat()) driver->end();
}

// ---- Starting ------------------------------------------------------------------------------------

async::Task<void> VoiceChatState::startVoiceChat(int64_t chatId) {
  if (_links.roomBusy()) co_return;
  app_state::VoiceChatArea& area = _voiceChatArea();
  if (area.start) {
    // One start at a time: the newest chat asked for is the next, and the one starting now is not
    // asked for twice.
    area.wanted = area.starting == chatId ? std::nullopt : std::optional<int64_t>(chatId);
    // A copy, because the loop empties area.start before it settles the result. The caller waits
    // for the whole loop, including chats queued after its own, and receives its failure too.
    async::Deferred<void> running = *area.start;
    co_await running.wait();
    co_return;
  }
  area.wanted = chatId;
  async::Deferred<void> done;
  // Must be set before the loop is added, since the loop reads it at its start.
  area.start = done;
  const uint64_t id = ++area.startId;
  area.tasks.add(_voiceChatStartLoop(id));
  co_await done.wait();
}

async::Task<void> VoiceChatState::_voiceChatStartLoop(uint64_t startId) {
  // Keeps the area alive across the waits even if the state lets go of it.
  std::shared_ptr<app_state::VoiceChatArea> keep = _parts;
  app_state::VoiceChatArea& area = *keep;
  async::Deferred<void> done = *area.start;
  std::exception_ptr failure;
  try {
    while (area.wanted) {
      const int64_t chat = *area.wanted;
      area.wanted.reset();
      area.starting = chat;
      co_await _startVoiceChat(chat);
    }
  } catch (...) {
    // A failure ends the whole loop: a chat still queued is dropped below, and everyone waiting
    // gets this error.
    failure = std::current_exception();
  }
  area.wanted.reset();
  area.starting.reset();
  // Emptied before the result is settled, so a caller that asks again on waking begins a new loop
  // instead of joining the finished one.
  if (area.startId == startId) area.start.reset();
  if (failure) {
    done.reject(failure);
  } else {
    done.resolve();
  }
}

async::Task<void> VoiceChatState::_startVoiceChat(int64_t chatId) {
  std::shared_ptr<app_state::VoiceChatArea> keep = _parts;
  app_state::VoiceChatArea& area = *keep;
  if (!canVoiceChat(chatId)) co_return;
  const int64_t account = _links.account()->id;
  const int joins = area.roomJoins;
  const uint64_t generation = _life.generation();
  // Tells whether this start has been overtaken. With a join count of 2 at the beginning, one
  // endForRoom makes it 3 and the start gives up.
  auto gone = [this, &area, account, joins, chatId] {
    return _life.disposed() || area.running || !_links.account() || _links.account()->id != account ||
           area.roomJoins != joins || !canVoiceChat(chatId);
  };
  if (VoiceChatDriver* running = voiceChat()) {
    if (running->chatId() == chatId) {
      running->restore();
      co_return;
    }
    // The end callback has to clear area.running before gone() is asked below, or the new start
    // gives up.
    running->end();
  }
  // Frees the microphone and the speaker before the chat takes them. voicePlayerIfMade is used so
  // that no player is built only to be stopped.
  if (_links.micHeld()) co_await _links.stopTake();
  if (voice::VoicePlayer* player = _playback.voicePlayerIfMade()) co_await player->stop();
  if (gone()) co_return;

  async::Clock& clock = _clock;
  auto run = std::make_shared<app_state::VoiceChatRun>();
  // Made before the links, which are given a pointer to it.
  run->background = voice_chat::VoiceChatBackground::platform(clock);
  run->links = _links.chatLinks(generation, account, run->background.get());
  voice::RecorderBackendFactory recorder = makeVoiceChatRecorder;
  if (!recorder) recorder = [&clock] { return std::make_unique<voice::RecorderProcess>(clock); };
  run->mic =
      std::make_unique<voice_chat::VoiceChatMic>(clock, _links.clipFiles(), recorder(), &_playback.audioDevices());
  voice_chat::AssetCues::Options cueOptions;
  cueOptions.assetRoot = voice::mpvModuleFolder();
  // Looked up on each call, so a changed setting is followed. The list in use is tried first, then
  // the built-in one, and an id found in neither gives no voice.
  cueOptions.voice = [this]() -> std::optional<VoiceChoice> {
    const std::string id = _links.settings().ttsVoice;
    const VoiceList& list = _playback.voiceList() ? *_playback.voiceList() : VoiceList::builtIn();
    if (const VoiceChoice* v = list.find(id)) return *v;
    if (const VoiceChoice* v = VoiceList::builtIn().find(id)) return *v;
    return std::nullopt;
  };
  cueOptions.makePlayer = [this] {
    return std::make_unique<voice::AudioFilePlayer>([this] {
      if (makeCueEngine) return makeCueEngine();
      voice::MpvAudio::Options options;
      options.devices = &_playback.audioDevices();
      options.assetRoot = voice::mpvModuleFolder();
      return std::make_unique<voice::MpvAudio>(std::move(options));
    });
  };
  run->cues = std::make_unique<voice_chat::AssetCues>(clock, std::move(cueOptions));
  const UserSettings s = _links.settings();
  const BotInfo* bot = _links.bot(chatId);
  run->driver = std::make_unique<VoiceChatDriver>(
      clock, chatId, bot ? bot->name() : std::string(), *run->links, *run->mic, *run->cues, _playback.audioOutput(),
      VoiceChatDriver::Settings{s.voiceAutoread, _playback.voiceBargeIn(), s.voiceHoldToTalk,
                                static_cast<int>(s.voiceSilenceMs)},
      [this, area = std::weak_ptr<app_state::VoiceChatArea>(keep), parts = std::weak_ptr<app_state::VoiceChatRun>(run)] {
        std::shared_ptr<app_state::VoiceChatRun> ended = parts.lock();
        if (ended && !area.expired()) _voiceChatEnded(ended->driver.get());
      });

  if (area.detach) {
    // Copied so that the wait stays on this closing even if area.detach is replaced. One that
    // takes 2000 ms is waited out; after 6000 ms the start logs it and goes ahead.
    async::Deferred<void> last = *area.detach;
    auto waitLast = [](async::Deferred<void> d) -> async::Task<void> { co_await d.wait(); };
    if (co_await voice::boundedWait(clock, kLastDetachLimit, waitLast(last))) {
      logLine(kArea, "the last one never closed");
    }
  }
  co_await run->background->attach(*run->driver);
  // Attaching may take time, in which a new recording can have begun, so the microphone is freed
  // and the conditions are tested once more.
  if (!gone() && _links.micHeld()) co_await _links.stopTake();
  if (gone()) {
    // This run was never put in area.running, so _voiceChatEnded would ignore it and its parts
    // must be closed here.
    co_await run->background->detach();
    co_await run->driver->dispose();
    co_return;
  }
  // Published before start(), so that whatever the driver reports from then on finds its run
  // through voiceChat().
  area.running = run;
  area.viewed = run->driver->signalChanged().connect([this] {
    VoiceChatDriver* d = voiceChat();
    _voiceChatArea().minimized.set(d != nullptr && d->view().minimized);
  });
  // The signal tells only of later changes, so the first value is set by hand.
  area.minimized.set(run->driver->view().minimized);
  area.sync = _links.onStateChanged([this] { _syncVoiceChat(); });
  run->driver->start();
  if (_links.account() && !_links.homeSocketUp()) run->driver->network(false);
  _life.changed(_changes);
}

// ---- Running -------------------------------------------------------------------------------------

void VoiceChatState::_syncVoiceChat() {
  VoiceChatDriver* driver = voiceChat();
  if (!driver || driver->finished()) return;
  // Covers whatever makes the chat no longer allowed while it runs, such as the feature being
  // turned off, the bot being blocked or a room call starting.
  if (!canVoiceChat(driver->chatId())) {
    driver->end();
    return;
  }
  const UserSettings s = _links.settings();
  driver->applySettings(
      {s.voiceAutoread, _playback.voiceBargeIn(), s.voiceHoldToTalk, static_cast<int>(s.voiceSilenceMs)});
  driver->outboxChanged();
  // The network counts as down only while signed in with the home socket down; without an account
  // the driver is told it is up.
  driver->network(!(_links.account() && !_links.homeSocketUp()));
}

void VoiceChatState::_voiceChatEnded(VoiceChatDriver* driver) {
  app_state::VoiceChatArea& area = _voiceChatArea();
  std::shared_ptr<app_state::VoiceChatRun> run = area.running;
  // Ignores a driver that is not the running one, such as one disposed of after its start was
  // overtaken.
  if (!run || run->driver.get() != driver) return;
  area.sync.disconnect();
  area.viewed.disconnect();
  area.running.reset();
  area.minimized.set(false);
  // The parts stay until the background has closed down; the next start waits for that.
  async::Deferred<void> detached;
  // Stored before the closing task is added, so a start that follows at once already finds it.
  area.detach = detached;
  // The run is passed as a parameter, not captured: the coroutine's frame then owns it until
  // detach is done, while the lambda itself is gone after this statement.
  area.tasks.add([](std::shared_ptr<app_state::VoiceChatRun> run, async::Deferred<void> detached) -> async::Task<void> {
    co_await run->background->detach();
    detached.resolve();
  }(run, detached));
  if (!_life.disposed()) _life.changed(_changes);
}

void VoiceChatState::heard(const ChatMessage& message, bool edited) {
  if (VoiceChatDriver* driver = voiceChat()) driver->serverMessage(message, edited);
}

void VoiceChatState::typing(int64_t chatId, const std::string& status) {
  if (VoiceChatDriver* driver = voiceChat()) driver->botTyping(chatId, status);
}

void VoiceChatState::delivered(const std::string& clientId, const std::optional<ChatMessage>& message) {
  if (VoiceChatDriver* driver = voiceChat()) driver->delivered(clientId, message);
}

void VoiceChatState::signedOut() {
  if (!_parts) return;
  // Cleared before the end, or the loop could go on to start the queued chat.
  _parts->wanted.reset();
  endVoiceChat();
}

void VoiceChatState::endForRoom() {
  app_state::VoiceChatArea& area = _voiceChatArea();
  // Makes a start that is now waiting fail its next gone() test; clearing wanted alone would stop
  // only the queued one.
  ++area.roomJoins;
  area.wanted.reset();
  endVoiceChat();
}

void VoiceChatState::dispose() {
  if (!_parts) return;
  app_state::VoiceChatArea& area = *_parts;
  area.wanted.reset();
  area.sync.disconnect();
  area.viewed.disconnect();
  // Taken out of the area before it is disposed of, so that _voiceChatEnded returns early and adds
  // no closing task.
  if (std::shared_ptr<app_state::VoiceChatRun> run = std::exchange(area.running, nullptr)) {
    // The driver's end callback finds no running chat any more; its closing work is cancelled with it.
    auto disposing = run->driver->dispose();
    (void)disposing;
  }
  area.tasks.cancelAll();
}

}  // namespace plimo
