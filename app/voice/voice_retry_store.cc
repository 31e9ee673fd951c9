/*
 * Stores two lasting marks beside each voice outbox entry and runs the changes of one entry in
 * turn. A public change captures the shared State in a closure and hands it to _change, which
 * pushes it on the WorkQueue found under the entry's held key; the step then works on the
 * key-value store and the outbox. Steps own State through a shared_ptr, so one still queued can
 * outlive the VoiceRetryStore, but not the two stores that State points to. load() waits for the
 * queues before it reads, then refills composerModes from the marks.
 */
#include "app/voice/voice_retry_store.h"

#include <utility>

#include "app/async/work_queue.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"

namespace plimo::voice {

namespace {

constexpr const char* kSet = "1";

}  // namespace

struct VoiceRetryStore::State {
  LocalStore* store;
  VoiceOutboxStore* outbox;
  std::set<std::string> composerModes;
  // By held-mark key: the changes of one entry, one after the other; gone once none is queued.
  std::map<std::string, async::WorkQueue> turns;
};

namespace {

using State = VoiceRetryStore::State;

async::Task<bool> isSet(LocalStore* store, std::string key) {
  std::optional<std::string> value = co_await store->read(std::move(key));
  // A missing key reads as no value, which differs from "1" just as "" does, so both count as not
  // set.
  co_return value == std::optional<std::string>(kSet);
}

// Forgets the entry's queue once every change queued for it has ended and no other came meanwhile.
async::Task<void> forgetWhenQuiet(std::shared_ptr<State> s, std::string turnKey) {
  auto it = s->turns.find(turnKey);
  if (it == s->turns.end()) co_return;
  co_await it->second.idle();
  it = s->turns.find(turnKey);  // the map may have changed while waiting
  // A change pushed during the wait keeps the queue in the map; the forgetWhenQuiet started for
  // that change erases it later.
  if (it != s->turns.end() && it->second.quiet()) s->turns.erase(it);
}

async::Task<void> putStep(std::shared_ptr<State> s, std::shared_ptr<OutboxEntry> entry) {
  const std::string composer = VoiceRetryStore::composerKey(*entry);
  // The mark goes first: a stop between the two steps leaves a stray mark at most, while the
  // reverse order could leave a saved entry that load() restores without its composer mode.
  if (s->composerModes.contains(composer)) co_await s->store->write(composer, kSet);
  s->outbox->put(*entry);
}

async::Task<void> holdStep(std::shared_ptr<State> s, OutboxEntry entry) {
  co_await s->store->write(VoiceRetryStore::heldKey(entry), kSet);
}

async::Task<void> releaseStep(std::shared_ptr<State> s, OutboxEntry entry) {
  const std::string held = VoiceRetryStore::heldKey(entry);
  if (co_await isSet(s->store, held)) co_await s->store->write(held, "");
}

async::Task<void> removeStep(std::shared_ptr<State> s, OutboxEntry entry) {
  s->outbox->remove(entry);
  // Calls the step directly. Going through release() would queue it behind this running change,
  // and each would wait for the other.
  co_await releaseStep(s, entry);
  const std::string composer = VoiceRetryStore::composerKey(entry);
  if (s->composerModes.erase(composer) > 0) co_await s->store->write(composer, "");
}

}  // namespace

VoiceRetryStore::VoiceRetryStore(LocalStore& store, VoiceOutboxStore& outbox) : _state(std::make_shared<State>()) {
  _state->store = &store;
  _state->outbox = &outbox;
}

VoiceRetryStore::~VoiceRetryStore() = default;

std::string VoiceRetryStore::composerKey(const OutboxEntry& entry) {
  return "plimochat.voice_retry.composer." + std::to_string(entry.account) + "." + entry.clientId;
}

std::string VoiceRetryStore::heldKey(const OutboxEntry& entry) {
  return "plimochat.voice_retry.held." + std::to_string(entry.account) + "." + entry.clientId;
}

void VoiceRetryStore::enable(const OutboxEntry& entry) { _state->composerModes.insert(composerKey(entry)); }

bool VoiceRetryStore::enabled(const OutboxEntry& entry) const {
  return _state->composerModes.contains(composerKey(entry));
}

async::Task<void> VoiceRetryStore::_change(const OutboxEntry& entry, std::function<async::Task<void>()> work) {
  std::shared_ptr<State> s = _state;
  const std::string turnKey = heldKey(entry);
  // The change runs to its end even when the caller stops waiting, so later changes never stall.
  async::Task<void> change = s->turns[turnKey].push(std::move(work));
  async::spawn(forgetWhenQuiet(s, turnKey), "voice retry");
  co_await std::move(change);
}

async::Task<void> VoiceRetryStore::put(std::shared_ptr<OutboxEntry> entry) {
  std::shared_ptr<State> s = _state;
  const OutboxEntry& key = *entry;
  return _change(key, [s, entry] { return putStep(s, entry); });
}

async::Task<void> VoiceRetryStore::hold(const OutboxEntry& given) {
  std::shared_ptr<State> s = _state;
  // The step may run after the caller's entry is gone, so the closure carries its own copy. put()
  // shares the pointer instead, because its caller must see what the outbox changes.
  OutboxEntry entry = given;
  return _change(entry, [s, entry] { return holdStep(s, entry); });
}

async::Task<void> VoiceRetryStore::release(const OutboxEntry& given) {
  std::shared_ptr<State> s = _state;
  OutboxEntry entry = given;
  return _change(entry, [s, entry] { return releaseStep(s, entry); });
}

async::Task<void> VoiceRetryStore::remove(const OutboxEntry& given) {
  std::shared_ptr<State> s = _state;
  OutboxEntry entry = given;
  return _change(entry, [s, entry] { return removeStep(s, entry); });
}

async::Task<std::vector<OutboxEntry>> VoiceRetryStore::load() {
  std::shared_ptr<State> s = _state;
  std::vector<async::Task<void>> queued;
  // All idle tasks are collected before the first wait, since forgetWhenQuiet may erase from the
  // map during a wait and break the iteration.
  for (const auto& [key, turn] : s->turns) queued.push_back(turn.idle());
  for (async::Task<void>& turn : queued) co_await turn;
  std::vector<OutboxEntry> entries = s->outbox->load();
  for (OutboxEntry& entry : entries) {
    const std::string composer = composerKey(entry);
    if (co_await isSet(s->store, composer)) s->composerModes.insert(composer);
    if (co_await isSet(s->store, heldKey(entry))) {
      // Changes the returned copy only; the upload queue passes over an entry that is failed and
      // permanent, so a held one does not start after a restart.
      entry.state = OutboxState::failed;
      entry.permanent = true;
      entry.errorText = std::string(tr("Chưa gửi được"));
    }
  }
  co_return entries;
}

}  // namespace plimo::voice
