/*
 * Keeps two persistent marks per voice message beside the outbox and runs the changes of one
 * message one at a time. put, hold, release and remove each wrap a step function in a lambda and
 * pass it to _change, which chains it behind the last change queued for the same entry and spawns
 * runTurn to execute it. The shared State carries the turn chain and the set of composer keys, and
 * load waits for the queued turns before it reads the outbox and fills that set from the stored
 * marks.
 */
#include "app/net/voice_retry_store.h"

#include <utility>

#include "app/kit/log.h"
#include "app/localisation.h"

namespace plimo {

namespace {

constexpr const char* kSet = "1";

struct Turn {
  async::Deferred<void> done;
  uint64_t id = 0;
};

}  // namespace

// Held by shared_ptr in each queued change, so a change can finish after the VoiceRetryStore is
// gone; the two store pointers are not owned.
struct VoiceRetryStore::State {
  LocalStore* store;
  VoiceOutboxStore* outbox;
  std::set<std::string> composerModes;
  std::map<std::string, Turn> turns;  // by held-mark key: the last change queued for that entry
  uint64_t nextTurn = 0;
};

namespace {

using State = VoiceRetryStore::State;

async::Task<bool> isSet(LocalStore* store, std::string key) {
  std::optional<std::string> value = co_await store->read(std::move(key));
  // Comparing optionals makes a missing value and a cleared "" both count as unset.
  co_return value == std::optional<std::string>(kSet);
}

async::Task<void> runTurn(std::shared_ptr<State> s, std::string turnKey, uint64_t id,
                          async::Deferred<void> previous, async::Deferred<void> mine,
                          async::Deferred<void> result, std::function<async::Task<void>()> work) {
  // A failure of the previous change must not keep this one from running.
  try {
    co_await previous.wait();
  } catch (...) {
  }
  try {
    co_await work();
    result.resolve();
  } catch (...) {
    // The failure goes to this change's caller through result, while mine is resolved either way
    // so that the next turn can start.
    result.reject(std::current_exception());
  }
  mine.resolve();
  auto it = s->turns.find(turnKey);
  // Only the newest turn clears the slot. If a hold has id 1 and a remove queued behind it has id
  // 2, the hold finds 2 here and leaves the slot for the remove.
  if (it != s->turns.end() && it->second.id == id) s->turns.erase(it);
}

async::Task<void> putStep(std::shared_ptr<State> s, OutboxEntry entry) {
  const std::string composer = VoiceRetryStore::composerKey(entry);
  // The mark goes first: if this write throws, the entry is not stored without its mark.
  if (s->composerModes.contains(composer)) co_await s->store->write(composer, kSet);
  co_await s->outbox->put(std::move(entry));
}

async::Task<void> holdStep(std::shared_ptr<State> s, OutboxEntry entry) {
  co_await s->store->write(VoiceRetryStore::heldKey(entry), kSet);
}

async::Task<void> releaseStep(std::shared_ptr<State> s, OutboxEntry entry) {
  const std::string held = VoiceRetryStore::heldKey(entry);
  if (co_await isSet(s->store, held)) co_await s->store->write(held, "");
}

async::Task<void> removeStep(std::shared_ptr<State> s, OutboxEntry entry) {
  // If the outbox removal throws, both marks stay with the entry that may still be there.
  co_await s->outbox->remove(entry);
  co_await releaseStep(s, entry);
  const std::string composer = VoiceRetryStore::composerKey(entry);
  // erase returns 0 for an entry that was not in composer mode, and then nothing is written.
  if (s->composerModes.erase(composer) > 0) co_await s->store->write(composer, "");
}

}  // namespace

VoiceRetryStore::VoiceRetryStore(LocalStore& store, VoiceOutboxStore& outbox) : _state(std::make_shared<State>()) {
  _state->store = &store;
  _state->outbox = &outbox;
}

VoiceRetryStore::~VoiceRetryStore() = default;

std::string VoiceRetryStore::composerKey(const OutboxEntry& entry) {
  return "plimochat.voice_retry.composer." + std::to_string(entry.accountId) + "." + entry.clientId;
}

std::string VoiceRetryStore::heldKey(const OutboxEntry& entry) {
  return "plimochat.voice_retry.held." + std::to_string(entry.accountId) + "." + entry.clientId;
}

void VoiceRetryStore::enable(const OutboxEntry& entry) { _state->composerModes.insert(composerKey(entry)); }

bool VoiceRetryStore::enabled(const OutboxEntry& entry) const {
  return _state->composerModes.contains(composerKey(entry));
}

async::Task<void> VoiceRetryStore::_change(const OutboxEntry& entry, std::function<async::Task<void>()> work) {
  std::shared_ptr<State> s = _state;
  // The held key doubles as the queue key for all four kinds of change.
  const std::string turnKey = heldKey(entry);
  async::Deferred<void> previous;
  if (auto it = s->turns.find(turnKey); it != s->turns.end()) {
    // Taken before the slot gets its new Deferred below; otherwise the change would wait for
    // itself.
    previous = it->second.done;
  } else {
    previous.resolve();
  }
  Turn& turn = s->turns[turnKey];
  turn.done = async::Deferred<void>();
  turn.id = ++s->nextTurn;
  async::Deferred<void> result;
  // The change runs to its end even when the caller stops waiting, so later changes never stall.
  async::spawn(runTurn(s, turnKey, turn.id, previous, turn.done, result, std::move(work)), "voice retry");
  co_await result.wait();
}

async::Task<void> VoiceRetryStore::put(OutboxEntry entry) {
  std::shared_ptr<State> s = _state;
  return _change(entry, [s, entry] { return putStep(s, entry); });
}

async::Task<void> VoiceRetryStore::hold(OutboxEntry entry) {
  std::shared_ptr<State> s = _state;
  return _change(entry, [s, entry] { return holdStep(s, entry); });
}

async::Task<void> VoiceRetryStore::release(OutboxEntry entry) {
  std::shared_ptr<State> s = _state;
  return _change(entry, [s, entry] { return releaseStep(s, entry); });
}

async::Task<void> VoiceRetryStore::remove(OutboxEntry entry) {
  std::shared_ptr<State> s = _state;
  return _change(entry, [s, entry] { return removeStep(s, entry); });
}

async::Task<std::vector<OutboxEntry>> VoiceRetryStore::load() {
  std::shared_ptr<State> s = _state;
  // Copied first, because finishing turns erase themselves from the map while this coroutine is
  // suspended.
  std::vector<async::Deferred<void>> queued;
  for (const auto& [key, turn] : s->turns) queued.push_back(turn.done);
  for (async::Deferred<void>& turn : queued) {
    try {
      co_await turn.wait();
    } catch (...) {
    }
  }
  std::vector<OutboxEntry> entries = co_await s->outbox->load();
  for (OutboxEntry& entry : entries) {
    const std::string composer = composerKey(entry);
    if (co_await isSet(s->store, composer)) s->composerModes.insert(composer);
    if (co_await isSet(s->store, heldKey(entry))) {
      // Changes only the returned copy; the outbox's own record is not rewritten.
      entry.state = OutboxState::failed;
      entry.failedForGood = true;
      entry.error = std::string(tr("Chưa gửi được"));
    }
  }
  co_return entries;
}

}  // namespace plimo
