// The voice chat glue: when a voice chat with a bot may run, the one start at a time (the last
// request wins), the parts it is made of, keeping the running driver in step with the settings, the
// chat's messages, typing, deliveries and the home connection, and its end. The links give the driver
// the state's voice outbox, voice player and notices, and refuse clips of an earlier sign-in.

#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/calls/calls_state.h"
#include "app/state/voice/voice_state.h"
#include "app/voice/mpv_module.h"
#include "app/voice/recorder_process.h"
#include "app/voice_chat/asset_cues.h"
#include "app/voice_chat/voice_chat_background.h"
#include "app/voice_chat/voice_chat_driver.h"
#include "app/state/voice_chat_state_links.h"
#include "app/voice_chat/voice_chat_links.h"
#include "app/voice_chat/voice_chat_mic.h"

#include <stdexcept>
#include <utility>

namespace plimo {

using voice_chat::VoiceChatDriver;

namespace {
constexpr std::string_view kArea = "voice chat";
// A start waits at most 6000 ms for the previous chat's background to close, then goes on without
// it.
constexpr Millis kLastDetachLimit{6000};
constexpr int64_t kGroupIdBase = -1000000000000;
}  // namespace

namespace app_state {

// One voice chat's parts; the driver refers to the others, so they go after it.
struct VoiceChatRun {
  std::unique_ptr<VoiceChatStateLinks> links;
  std::unique_ptr<voice_chat::VoiceChatMic> mic;
  std::unique_ptr<voice_chat::AssetCues> cues;
  std::unique_ptr<VoiceChatDriver> driver;
  std::unique_ptr<voice_chat::VoiceChatBackground> background;
  // The background closes before the driver it was attached to. The members left then go in
  // reverse order of declaration: cues, mic, links.
  ~VoiceChatRun() {
    background.reset();
    driver.reset();
  }
};

// Held by shared pointer, so a start that is suspended keeps the area alive through its own copy.
// `running` is the published chat, while `starting` and `wanted` belong to the start loop.
// `detach` settles when the last ended chat's background has closed.
struct VoiceChatArea {
  std::shared_ptr<VoiceChatRun> running;
  async::ObservableValue<bool> minimized{false};
  std::optional<async::Deferred<void>> start;
  uint64_t startId = 0;
  std::optional<int64_t> starting;
  std::optional<int64_t> wanted;
  std::optional<async::Deferred<void>> detach;
  // Counts room joins. A start compares it with the value it began with, so it also notices a join
  // that is already over.
  int roomJoins = 0;
  sigc::connection sync;
  sigc::connection viewed;
  async::TaskGroup tasks{"voice chat"};
};

}  // namespace app_state

// Makes the area on first use. Callers that merely ask test `_voiceChatParts` themselves, so a
// question does not create it.
app_state::VoiceChatArea& AppState::_voiceChatArea() {
  if (!_voiceChatParts) _voiceChatParts = std::make_shared<app_state::VoiceChatArea>();
  return *_voiceChatParts;
}

bool AppState::voiceChatOn() const { return user() && user()->features.voiceChat; }

bool AppState::canVoiceChat(int64_t chatId) const {
  if (!voiceChatOn() || isSaved(chatId) || chatId < kGroupIdBase) return false;
  // A chat with no bot info is not refused for that; just a known group bot is.
  const BotInfo* bot = bots().find(chatId);
  if (bot && bot->isGroup) return false;
  if (_api->isPerson(chatId) || isBlocked(chatId)) return false;
  // One microphone: no voice chat while a room call is joining, waiting for its key, on or
  // reconnecting.
  return !_callsState->roomBusy();
}

// The pointer belongs to the running parts and may be gone after a suspension, so fetch it again
// then. It can still name a finished driver until `_voiceChatEnded` clears the slot.
VoiceChatDriver* AppState::voiceChat() const {
  if (!_voiceChatParts || !_voiceChatParts->running) return nullptr;
  return _voiceChatParts->running->driver.get();
}

std::optional<int64_t> AppState::voiceChatIn() const {
  VoiceChatDriver* driver = voiceChat();
  if (!driver || driver->finished()) return std::nullopt;
  return driver->chatId();
}

// Also true while a start is in progress and no driver is published yet.
bool AppState::voiceChatBusy() const { return voiceChat() != nullptr || (_voiceChatParts && _voiceChatParts->start); }

async::ObservableValue<bool>& AppState::voiceChatMinimized() { return _voiceChatArea().minimized; }

// Asks the driver to end; the slot is emptied by `_voiceChatEnded`, which the driver's end
// callback calls.
void AppState::endVoiceChat() {
  if (VoiceChatDriver* driver = voiceChat()) driver->end();
}

// ---- Starting ------------------------------------------------------------------------------------

async::Task<void> AppState::startVoiceChat(int64_t chatId) {
  if (_callsState->roomBusy()) co_return;
  app_state::VoiceChatArea& area = _voiceChatArea();
  if (area.start) {
    // One start at a time: the newest chat asked for is the next, and the one starting now is not
    // asked for twice.
    area.wanted = area.starting == chatId ? std::nullopt : std::optional<int64_t>(chatId);
    // Copied because the loop empties `area.start` before it settles the result. The caller waits
    // for the whole loop, not just for its own chat.
    async::Deferred<void> running = *area.start;
    co_await running.wait();
    co_return;
  }
  // The wanted chat and the deferred must both be in place before the loop is added, since the
  // loop reads them as it begins.
  area.wanted = chatId;
  async::Deferred<void> done;
  area.start = done;
  const uint64_t id = ++area.startId;
  area.tasks.add(_voiceChatStartLoop(id));
  co_await done.wait();
}

// Runs starts until no chat is wanted. With A starting, a request for B sets `wanted` to B and the
// loop takes B next; a further request for A clears it again, so B is dropped.
async::Task<void> AppState::_voiceChatStartLoop(uint64_t startId) {
  std::shared_ptr<app_state::VoiceChatArea> keep = _voiceChatParts;
  app_state::VoiceChatArea& area = *keep;
  async::Deferred<void> done = *area.start;
  std::exception_ptr failure;
  try {
    while (area.wanted) {
      const int64_t chat = *area.wanted;
      // Cleared before the await, so a value found afterwards is a request made during this start.
      area.wanted.reset();
      area.starting = chat;
      co_await _startVoiceChat(chat);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  area.wanted.reset();
  area.starting.reset();
  // The slot is freed before the result is settled, so a waiter that resumes can begin a new
  // start.
  if (area.startId == startId) area.start.reset();
  if (failure) {
    done.reject(failure);
  } else {
    done.resolve();
  }
}

// Prepares a chat in steps that may each suspend, and publishes it in `area.running` only after
// the last check. Until then the parts belong to this coroutine alone.
async::Task<void> AppState::_startVoiceChat(int64_t chatId) {
  std::shared_ptr<app_state::VoiceChatArea> keep = _voiceChatParts;
  app_state::VoiceChatArea& area = *keep;
  if (!canVoiceChat(chatId)) co_return;
  // `canVoiceChat` has just required a signed-in user, so `user()` is not null here.
  const int64_t account = user()->id;
  const int joins = area.roomJoins;
  const uint64_t generation = _session.generation;
  // Asked again after suspensions, when the account, the permission or the room state may have
  // changed. If `roomJoins` was 2 and is now 3, the start stops even when the room is no longer
  // busy.
  auto gone = [this, &area, account, joins, chatId] {
    return disposed() || area.running || !user() || user()->id != account || area.roomJoins != joins ||
           !canVoiceChat(chatId);
  };
  if (VoiceChatDriver* running = voiceChat()) {
    if (running->chatId() == chatId) {
      running->restore();
      co_return;
    }
    // The old chat must have left `area.running` by the next `gone()` check, or this start gives
    // up.
    running->end();
  }
  // The composer's take and the player are stopped before the chat gets the microphone and output.
  if (_voiceSession && _voiceSession->micHeld()) co_await _voiceSession->stopToReview();
  if (voice::VoicePlayer* player = _voiceState->voicePlayerIfMade()) co_await player->stop();
  if (gone()) co_return;

  async::Clock& clock = _environment.clock();
  auto run = std::make_shared<app_state::VoiceChatRun>();
  run->background = voice_chat::VoiceChatBackground::platform(clock);
  // The generation and account were read before the first await, so the links stay tied to the
  // sign-in that asked for the chat.
  run->links = std::make_unique<VoiceChatStateLinks>(*this, generation, account);
  run->links->background = run->background.get();
  voice::RecorderBackendFactory recorder = makeVoiceChatRecorder;
  if (!recorder) recorder = [&clock] { return std::make_unique<voice::RecorderProcess>(clock); };
  run->mic = std::make_unique<voice_chat::VoiceChatMic>(clock, _voiceClipFiles(), recorder(), &_voiceState->audioDevices());
  voice_chat::AssetCues::Options cueOptions;
  cueOptions.assetRoot = voice::mpvModuleFolder();
  // Looks the voice up whenever it is called, so a changed setting counts. The loaded list is
  // tried first, then the built-in one; an id in neither gives no voice.
  cueOptions.voice = [this]() -> std::optional<VoiceChoice> {
    const std::string id = settings().ttsVoice;
    const VoiceList& list = _voiceState->voiceList() ? *_voiceState->voiceList() : VoiceList::builtIn();
    if (const VoiceChoice* v = list.find(id)) return *v;
    if (const VoiceChoice* v = VoiceList::builtIn().find(id)) return *v;
    return std::nullopt;
  };
  cueOptions.makePlayer = [this] {
    return std::make_unique<voice::AudioFilePlayer>([this] {
      if (makeCueEngine) return makeCueEngine();
      voice::MpvAudio::Options options;
      options.devices = &_voiceState->audioDevices();
      options.assetRoot = voice::mpvModuleFolder();
      return std::make_unique<voice::MpvAudio>(std::move(options));
    });
  };
  run->cues = std::make_unique<voice_chat::AssetCues>(clock, std::move(cueOptions));
  const UserSettings s = settings();
  const BotInfo* bot = bots().find(chatId);
  run->driver = std::make_unique<VoiceChatDriver>(
      clock, chatId, bot ? bot->name() : std::string(), *run->links, *run->mic, *run->cues, _voiceState->audioOutput(),
      VoiceChatDriver::Settings{s.voiceAutoread, _voiceState->voiceBargeIn(), s.voiceHoldToTalk, static_cast<int>(s.voiceSilenceMs)},
      [this, area = std::weak_ptr<app_state::VoiceChatArea>(keep), parts = std::weak_ptr<app_state::VoiceChatRun>(run)] {
        // Both pointers are weak. The run owns the driver and the driver holds this callback, so a
        // strong one would keep the run alive through itself.
        std::shared_ptr<app_state::VoiceChatRun> ended = parts.lock();
        if (ended && !area.expired()) _voiceChatEnded(ended->driver.get());
      });

  if (area.detach) {
    // Copied so that the wait does not depend on `area.detach`, which a later end replaces.
    async::Deferred<void> last = *area.detach;
    auto waitLast = [](async::Deferred<void> d) -> async::Task<void> { co_await d.wait(); };
    // A true result means the limit passed first; this is logged and the start continues.
    if (co_await voice::boundedWait(clock, kLastDetachLimit, waitLast(last))) {
      logLine(kArea, "the last one never closed");
    }
  }
  co_await run->background->attach(*run->driver);
  // The waits above leave time for a new take to begin, so the microphone is checked once more.
  if (!gone() && _voiceSession && _voiceSession->micHeld()) co_await _voiceSession->stopToReview();
  if (gone()) {
    // Nothing was published, so the attached background and the driver are closed here instead of
    // through `_voiceChatEnded`.
    co_await run->background->detach();
    co_await run->driver->dispose();
    co_return;
  }
  // Published before `start()`, so that an end during the start finds this run in the slot. The
  // local `run` keeps the driver alive for the lines below even then.
  area.running = run;
  area.viewed = run->driver->signalChanged().connect([this] {
    VoiceChatDriver* d = voiceChat();
    _voiceChatArea().minimized.set(d != nullptr && d->view().minimized);
  });
  // Sets the first value by hand, as the connection above reports just later changes.
  area.minimized.set(run->driver->view().minimized);
  area.sync = signalChanged().connect([this] { _syncVoiceChat(); });
  run->driver->start();
  // Later changes of the connection reach the driver through `_syncVoiceChat`.
  if (user() && !homeSocketUp()) run->driver->network(false);
  notifyListeners();
}

// ---- Running -------------------------------------------------------------------------------------

void AppState::_syncVoiceChat() {
  VoiceChatDriver* driver = voiceChat();
  if (!driver || driver->finished()) return;
  if (!canVoiceChat(driver->chatId())) {
    driver->end();
    return;
  }
  const UserSettings s = settings();
  driver->applySettings(
      {s.voiceAutoread, _voiceState->voiceBargeIn(), s.voiceHoldToTalk, static_cast<int>(s.voiceSilenceMs)});
  driver->outboxChanged();
  // False just when someone is signed in and the home socket is down; with no user it is true.
  driver->network(!(user() && !homeSocketUp()));
}

void AppState::_voiceChatEnded(VoiceChatDriver* driver) {
  app_state::VoiceChatArea& area = _voiceChatArea();
  std::shared_ptr<app_state::VoiceChatRun> run = area.running;
  // A callback from a driver that is no longer the running one is ignored.
  if (!run || run->driver.get() != driver) return;
  area.sync.disconnect();
  area.viewed.disconnect();
  area.running.reset();
  area.minimized.set(false);
  // The parts stay until the background has closed down; the next start waits for that.
  async::Deferred<void> detached;
  area.detach = detached;
  // The run and the deferred are parameters, not captures: parameters live in the coroutine's
  // frame, while captures would go with the temporary lambda. The task's copy of the run holds the
  // parts until the detach is over.
  area.tasks.add([](std::shared_ptr<app_state::VoiceChatRun> run, async::Deferred<void> detached) -> async::Task<void> {
    co_await run->background->detach();
    detached.resolve();
  }(run, detached));
  if (!disposed()) notifyListeners();
}

void AppState::_voiceChatHeard(const ChatMessage& message, bool edited) {
  // No filter by chat here: the driver is given messages of other chats too.
  if (VoiceChatDriver* driver = voiceChat()) driver->serverMessage(message, edited);
}

void AppState::_voiceChatTyping(int64_t chatId, const std::string& status) {
  if (VoiceChatDriver* driver = voiceChat()) driver->botTyping(chatId, status);
}

void AppState::_voiceChatDelivered(const std::string& clientId, const std::optional<ChatMessage>& message) {
  if (VoiceChatDriver* driver = voiceChat()) driver->delivered(clientId, message);
}

void AppState::_voiceChatSignedOut() {
  if (!_voiceChatParts) return;
  // Stops the loop from taking another chat; a start under way gives up at its next `gone()`
  // check, once the user has changed.
  _voiceChatParts->wanted.reset();
  endVoiceChat();
}

void AppState::_endBotVoiceForRoom() {
  app_state::VoiceChatArea& area = _voiceChatArea();
  // Raised even when no chat runs, so that a start still preparing sees the join and gives up.
  ++area.roomJoins;
  area.wanted.reset();
  endVoiceChat();
}

void AppState::_disposeVoiceChat() {
  if (!_voiceChatParts) return;
  app_state::VoiceChatArea& area = *_voiceChatParts;
  area.wanted.reset();
  // Both connections go first, so a change signalled during disposal does not come back into this
  // code.
  area.sync.disconnect();
  area.viewed.disconnect();
  if (std::shared_ptr<app_state::VoiceChatRun> run = std::exchange(area.running, nullptr)) {
    // The driver's end callback finds no running chat any more; its closing work is cancelled with it.
    auto disposing = run->driver->dispose();
    (void)disposing;
  }
  area.tasks.cancelAll();
}

}  // namespace plimo
