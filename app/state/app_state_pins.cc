// Pin bars, plans and bot work: loading a chat's pin bar and plan, the pin writes, the live "pins"
// and "plan" frames, hiding the plan, and the plan cards collapsed on this device.
//
// Late answers: a pin bar load keeps the chat's `pinBarAsks` value; a newer load, a "pins" frame or
// a forgetting raises it, and the answer then sets nothing but, while no plan is known for the chat,
// the plan. Saves of the collapse file wait for its load, so no save writes over stored cards that
// were not read yet.

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/api/api_exception.h"
#include "app/api/pins_api.h"
#include "app/kit/json_read.h"
#include "app/kit/log.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"

#include "app/records/plan_rules.h"
#include "app/state/app_state_internal.h"
#include "app/store/store_errors.h"

namespace plimo {
namespace {

using app_state::CounterMark;

// A request without a value, in the form routedAt takes.
async::Task<bool> ended(async::Task<void> request) {
  co_await std::move(request);
  // A failed request throws out of the await above, so true is reached only on success and carries
  // no other news.
  co_return true;
}

// The plan wants its row in the pin bar: open work, or an unfiled job that failed within 24 h.
bool needsRow(const std::optional<ChatPlan>& plan, double now) { return plan && planNeedsRow(*plan, now); }

}  // namespace

// ---- The pin bar ---------------------------------------------------------------------------------

async::Task<void> AppState::loadPinBar(int64_t chatId) {
  if (_session.disposed) co_return;
  const uint64_t g = _session.generation;
  const CounterMark ask = CounterMark::raise(_pins.pinBarAsks, chatId);
  // Both marks are read before the request: _forgetPins raises pinsGeneration for the whole state,
  // _forgetPinBar raises planResets for one chat. Comparing them after the await tells whether the
  // plans were forgotten meanwhile.
  const int64_t pinsGeneration = _pins.pinsGeneration;
  const CounterMark resets = CounterMark::read(_pins.planResets, chatId);
  std::optional<PinBarData> bar;
  std::exception_ptr failure;
  try {
    Api& api = apiFor(chatId);
    bar = co_await PinsApi::pinBar(api, chatId);
  } catch (...) {
    // Kept for later instead of being handled here, because a load that has gone stale must not
    // mark the chat as failed.
    failure = std::current_exception();
  }
  if (!_current(g)) co_return;

  if (!ask.holds()) {
    // The newer request's answer decides the pins; this one may still bring a plan nobody knew.
    if (bar && !_pins.plans.contains(chatId) && _pins.pinsGeneration == pinsGeneration && resets.holds()) {
      // Reached only while plans has no entry at all. An entry holding no plan, as a 404 leaves
      // behind, counts as known.
      _planFromBar(chatId, &*bar);
      notifyListeners();
    }
    co_return;
  }
  if (bar) {
    // Only the snapshot part of the answer is stored here; its plan and hide time go to their own
    // maps through _planFromBar.
    _pins.pinBars[chatId] = static_cast<const PinSnapshot&>(*bar);
    _planFromBar(chatId, &*bar);
    _pins.pinBarFailed.erase(chatId);
    _pins.pinBarMissing.erase(chatId);
  } else {
    try {
      std::rethrow_exception(failure);
    } catch (const ApiException& e) {
      if (e.status == 404) {
        // A 404 is a definite answer, so the failure mark goes and the pins held so far are
        // dropped.
        _pins.pinBarMissing.insert(chatId);
        _pins.pinBarFailed.erase(chatId);
        _pins.pinBars.erase(chatId);
        // Known to have no plan: an earlier request's late answer brings none back.
        _pins.plans[chatId] = std::nullopt;
        _pins.planHiddenAt[chatId] = 0;
      } else {
        // Pins from an earlier load stay in pinBars; the mark is set beside them.
        _pins.pinBarFailed.insert(chatId);
      }
    } catch (...) {
      logLine("pins", errorTypeName(std::current_exception()));
      _pins.pinBarFailed.insert(chatId);
    }
  }
  notifyListeners();
}

void AppState::_pinBarIfMissing(int64_t chatId) {
  // A 404, or a failure before any bar came, leaves no entry here, so the next call asks again.
  if (!_pins.pinBars.contains(chatId) && !pinsHidden(chatId)) _tasks.add(loadPinBar(chatId));
}

void AppState::_onPinsEvent(const Json& frame) {
  const std::optional<int64_t> chat = kit::asInt(kit::memberOrNull(frame, "bot_id"));
  if (!chat) return;
  _ask(_pins.pinBarAsks, *chat);
  // The frame replaces the whole snapshot and leaves the plan alone, which comes with a "plan"
  // frame or a bar load.
  _pins.pinBars[*chat] = PinSnapshot::fromJson(frame);
  _pins.pinBarFailed.erase(*chat);
  _pins.pinBarMissing.erase(*chat);
  notifyListeners();
}

async::Task<void> AppState::pinMessage(int64_t chatId, int64_t messageId, std::optional<bool> remember) {
  std::function<async::Task<bool>(Api&)> pin = [chatId, messageId, remember](Api& api) {
    return ended(PinsApi::pin(api, chatId, messageId, remember));
  };
  co_await routedAt(chatId, std::move(pin));
  // Runs only if the pin went through, since a failed write throws above. A failed request inside
  // the reload is caught there and recorded, so it does not make the finished pin look failed.
  co_await loadPinBar(chatId);
}

async::Task<void> AppState::unpinMessage(int64_t chatId, int64_t messageId) {
  std::function<async::Task<bool>(Api&)> unpin = [chatId, messageId](Api& api) {
    return ended(PinsApi::unpin(api, chatId, messageId));
  };
  co_await routedAt(chatId, std::move(unpin));
  co_await loadPinBar(chatId);
}

async::Task<int64_t> AppState::unpinAll(int64_t chatId) {
  std::function<async::Task<int64_t>(Api&)> unpin = [chatId](Api& api) { return PinsApi::unpinAll(api, chatId); };
  auto [removed, servedBy] = co_await routedAt(chatId, std::move(unpin));
  co_await loadPinBar(chatId);
  co_return removed;
}

async::Task<PinPage> AppState::pinPage(int64_t chatId, int64_t offset, bool rememberedOnly) {
  std::function<async::Task<PinPage>(Api&)> list = [chatId, offset, rememberedOnly](Api& api) {
    return PinsApi::pinList(api, chatId, offset, rememberedOnly);
  };
  auto [page, servedBy] = co_await routedAt(chatId, std::move(list));
  // A structured binding is not moved implicitly on return; without the move the page would be
  // copied.
  co_return std::move(page);
}

void AppState::_forgetPinBar(int64_t chatId) {
  _pins.pinBars.erase(chatId);
  _pins.plans.erase(chatId);
  _pins.planHiddenAt.erase(chatId);
  _pins.planEmptiedAt.erase(chatId);
  _pins.pinBarFailed.erase(chatId);
  _pins.pinBarMissing.erase(chatId);
  _ask(_pins.pinBarAsks, chatId);
  // Erasing the plans entry makes the plan unknown again, the very state in which a stale load may
  // still set one. Raising planResets closes that path to loads already under way.
  _ask(_pins.planResets, chatId);
}

void AppState::_forgetPins() {
  _pins.pinBars.clear();
  _pins.plans.clear();
  _pins.planHiddenAt.clear();
  _pins.planEmptiedAt.clear();
  _pins.pinBarFailed.clear();
  _pins.pinBarMissing.clear();
  // The loops below reach only chats that already have a counter; this one number covers the
  // others too.
  ++_pins.pinsGeneration;
  // Raised, never cleared: a load of the ended session still holds a value below the new one.
  for (auto& [chat, asks] : _pins.pinBarAsks) ++asks;
  for (auto& [chat, resets] : _pins.planResets) ++resets;
}

// ---- Plans ---------------------------------------------------------------------------------------

void AppState::_planFromBar(int64_t chatId, const PinBarData* bar) {
  std::optional<ChatPlan> plan = bar ? bar->plan : std::nullopt;
  auto current = _pins.plans.find(chatId);
  // Leaves the hide time untouched along with the plan, so an answer turned down here cannot
  // change half of the pair.
  if (current != _pins.plans.end() && _olderOfSame(plan, current->second)) return;
  _pins.plans[chatId] = std::move(plan);
  _pins.planHiddenAt[chatId] = bar ? bar->hiddenAt : 0;
}

void AppState::_onPlanEvent(const Json& frame) {
  const std::optional<int64_t> chat = kit::asInt(kit::memberOrNull(frame, "bot_id"));
  if (!chat) return;
  const Json* value = kit::member(frame, "plan");
  // A missing "plan" member counts as no plan, and so does a value that tryParse gives nothing
  // for.
  std::optional<ChatPlan> plan = value ? ChatPlan::tryParse(*value) : std::nullopt;
  std::optional<ChatPlan> current;
  if (auto found = _pins.plans.find(*chat); found != _pins.plans.end()) current = found->second;
  if (_olderOfSame(plan, current)) return;
  const double now = planNow();
  // Notes the wall time in milliseconds only when the row goes from needed to not needed. Both
  // plans are judged at the same `now`, so passing time alone cannot look like a change. This must
  // come before the new plan is moved into the map.
  if (needsRow(current, now) && !needsRow(plan, now)) _pins.planEmptiedAt[*chat] = _environment.clock().wallMs();
  _pins.plans[*chat] = std::move(plan);
  _pins.planHiddenAt[*chat] = kit::asNumber(kit::memberOrNull(frame, "hidden_at")).value_or(0);
  notifyListeners();
}

std::optional<int64_t> AppState::planEmptiedAt(int64_t chatId) const {
  auto found = _pins.planEmptiedAt.find(chatId);
  if (found == _pins.planEmptiedAt.end()) return std::nullopt;
  return found->second;
}

double AppState::planNow() const { return planSecondsOfMs(_environment.clock().wallMs()); }

bool AppState::planShown(int64_t chatId, double now) const {
  auto found = _pins.plans.find(chatId);
  if (found == _pins.plans.end() || !found->second || !planNeedsRow(*found->second, now)) return false;
  auto hidden = _pins.planHiddenAt.find(chatId);
  // A chat without a hide time is treated as 0, the value showPlan sets.
  return planShownAfter(*found->second, hidden == _pins.planHiddenAt.end() ? 0 : hidden->second);
}

async::Task<void> AppState::showPlan(int64_t chatId) {
  std::function<async::Task<bool>(Api&)> show = [chatId](Api& api) { return ended(PinsApi::showPlan(api, chatId)); };
  co_await routedAt(chatId, std::move(show));
  if (_session.disposed) co_return;
  _pins.planHiddenAt[chatId] = 0;
  notifyListeners();
}

async::Task<void> AppState::hidePlan(int64_t chatId) {
  auto found = _pins.plans.find(chatId);
  if (found == _pins.plans.end() || !found->second) co_return;
  // Copied before the await: a frame or a load may replace or erase the map entry while the
  // request runs.
  const std::string planId = found->second->planId;
  std::function<async::Task<bool>(Api&)> hide = [chatId, planId](Api& api) {
    return ended(PinsApi::hidePlan(api, chatId, planId));
  };
  co_await routedAt(chatId, std::move(hide));
  if (_session.disposed) co_return;
  // Hide times are kept in seconds, so 1500 ms becomes 1.5. This device's clock serves until a
  // frame or bar load brings another value.
  _pins.planHiddenAt[chatId] = static_cast<double>(_environment.clock().wallMs()) / 1000.0;
  notifyListeners();
}

// ---- Bot work ------------------------------------------------------------------------------------

std::vector<WorkJob> AppState::workJobs(int64_t chatId) const {
  auto found = _pins.workJobs.find(chatId);
  return found == _pins.workJobs.end() ? std::vector<WorkJob>{} : found->second;
}

std::string AppState::workStatus(int64_t chatId) const {
  auto found = _pins.workStatus.find(chatId);
  return found == _pins.workStatus.end() ? "" : found->second;
}

std::optional<Instant> AppState::workingSince(int64_t chatId) const {
  auto found = _pins.workingSince.find(chatId);
  if (found == _pins.workingSince.end()) return std::nullopt;
  return found->second;
}

bool AppState::workTurn(int64_t chatId) const {
  auto found = _pins.workTurn.find(chatId);
  return found != _pins.workTurn.end() && found->second;
}

// ---- Collapsed plan cards ----------------------------------------------------------------------------

std::string AppState::_collapseKey(int64_t chatId, const std::string& planId) {
  // Chat 42 with plan "a7" gives "plan.collapsed.42.a7", so the same plan id in two chats makes
  // two cards.
  return "plan.collapsed." + std::to_string(chatId) + "." + planId;
}

void AppState::_startPlanCollapse(std::unique_ptr<PlanCollapseStore> store) {
  _planCollapse = store ? std::move(store)
                        : std::make_unique<FilePlanCollapse>(_environment.folders().config / "plan-collapsed.json");
  // The store has to be in place first, as the load reads through _planCollapse.
  _tasks.add(_loadPlanCollapse());
}

async::Task<void> AppState::_loadPlanCollapse() {
  std::optional<std::string> text;
  try {
    text = co_await _planCollapse->read();
  } catch (const std::exception& e) {
    logError("plan collapse", e);
  }
  std::optional<Json> stored = text ? kit::parseJsonObject(*text) : std::nullopt;
  const Json* collapsed = stored ? kit::member(*stored, "collapsed") : nullptr;
  const Json* order = stored ? kit::member(*stored, "order") : nullptr;
  if (collapsed && kit::isObject(*collapsed) && order && kit::isArray(*order) && !_session.disposed) {
    std::vector<std::string> taken;
    std::set<std::string> seen;
    // `order` decides what is taken in: a card found only in `collapsed` is skipped, so each card
    // taken has a place for _trimCollapse to find. A repeated key counts once: a, b, a gives a, b.
    for (const Json& item : *order) {
      std::optional<std::string> key = kit::asString(item);
      if (!key) continue;
      const Json* value = kit::member(*collapsed, *key);
      // A card set since the state was made keeps the value set now.
      if (!value || !kit::isBool(*value) || _pins.collapseTouched.contains(*key) || !seen.insert(*key).second) {
        continue;
      }
      _pins.collapsed[*key] = value->get<bool>();
      taken.push_back(*key);
    }
    // The list runs from oldest to newest and is trimmed at the front. Stored a, b and a card c
    // set during this run give a, b, c.
    _pins.collapseOrder.insert(_pins.collapseOrder.begin(), taken.begin(), taken.end());
    _trimCollapse();
    if (!taken.empty()) notifyListeners();
  }
  // Also reached after a failed read, an unusable file or a disposal; saves wait for this and
  // would otherwise never run.
  _pins.collapseReady.resolve();
}

void AppState::setPlanCollapsed(int64_t chatId, const std::string& planId, bool collapsed) {
  std::string key = _collapseKey(chatId, planId);
  _pins.collapseTouched.insert(key);
  _pins.collapsed[key] = collapsed;
  // Setting a card again makes it the newest: a, b, c becomes b, c, a. If the old place stayed,
  // trimming it would delete the value still in use.
  std::erase(_pins.collapseOrder, key);
  _pins.collapseOrder.push_back(std::move(key));
  _trimCollapse();
  _saveCollapse();
  notifyListeners();
}

std::optional<bool> AppState::planCollapsed(int64_t chatId, const std::string& planId) const {
  auto found = _pins.collapsed.find(_collapseKey(chatId, planId));
  // No value means no choice is held for this card, which differs from a stored false.
  if (found == _pins.collapsed.end()) return std::nullopt;
  return found->second;
}

void AppState::_trimCollapse() {
  // The sizes are unsigned, so the comparison keeps a short list from wrapping to a huge count.
  // With two keys over the limit, the two oldest go.
  const size_t extra = _pins.collapseOrder.size() > kCollapseKeys ? _pins.collapseOrder.size() - kCollapseKeys : 0;
  // The values go first, while the order list still names them.
  for (size_t i = 0; i < extra; ++i) _pins.collapsed.erase(_pins.collapseOrder[i]);
  _pins.collapseOrder.erase(_pins.collapseOrder.begin(), _pins.collapseOrder.begin() + static_cast<ptrdiff_t>(extra));
}

void AppState::_saveCollapse() {
  // One waiting write is enough, because it reads the cards when it runs: several changes before
  // then end up in a single write.
  if (_pins.collapseWriteWaiting) return;
  _pins.collapseWriteWaiting = true;
  // Each write waits for the one before and leaves its own `done` as the new tail, so writes never
  // overlap and the latest cards land last.
  async::Deferred<void> previous = _pins.collapseWrites;
  async::Deferred<void> done;
  _pins.collapseWrites = done;
  // The cards are read when the write runs, after the stored ones were taken in.
  auto run = [](AppState* self, async::Deferred<void> previous, async::Deferred<void> done) -> async::Task<void> {
    try {
      co_await previous.wait();
      co_await self->_pins.collapseReady.wait();
      // Cleared before the cards are read, with no await between. A change made during the write
      // below therefore queues another write instead of being lost.
      self->_pins.collapseWriteWaiting = false;
      Json cards = Json::object();
      for (const auto& [key, value] : self->_pins.collapsed) cards[key] = value;
      Json file{{"collapsed", std::move(cards)}, {"order", self->_pins.collapseOrder}};
      co_await self->_planCollapse->write(kit::dumpJson(file));
    } catch (const std::exception& e) {
      // A failure may come before the flag was cleared above; left set, it would stop later saves.
      self->_pins.collapseWriteWaiting = false;
      logError("plan collapse", e);
    }
    // Resolved after a failed write too, or the writes queued behind it would wait forever.
    done.resolve();
  };
  // The coroutine gets its state as parameters, which live in its frame. Captures would be lost
  // with `run` when this method returns.
  _tasks.add(run(this, std::move(previous), std::move(done)));
}

}  // namespace plimo
