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

#include "app/state/pins/pins_state.h"

#include "app/api/api_exception.h"
#include "app/api/pins_api.h"
#include "app/kit/json_read.h"
#include "app/kit/log.h"
#include "app/localstores/drafts_file.h"
#include "app/records/pin_bar_data.h"
#include "app/records/plan_rules.h"
#include "app/state/counter_mark.h"
#include "app/store/store_errors.h"

namespace plimo {
namespace {

using app_state::CounterMark;

// A request without a value, in the form routedAt takes.
async::Task<bool> ended(async::Task<void> request) {
  // A failure of the request leaves through this await, so the returned true only fills the value
  // slot.
  co_await std::move(request);
  co_return true;
}

// The plan wants its row in the pin bar: open work, or an unfiled job that failed within 24 h.
bool needsRow(const std::optional<ChatPlan>& plan, double now) { return plan && planNeedsRow(*plan, now); }

// For example, chat 7 and plan "a" give "plan.collapsed.7.a". These keys are stored in the
// collapse file, so a changed form would no longer find the saved cards.
std::string collapseKey(int64_t chatId, const std::string& planId) {
  return "plan.collapsed." + std::to_string(chatId) + "." + planId;
}

}  // namespace

PinsState::PinsState(StateLife& life, ChatRouting& routing, async::Clock& clock,
                     std::unique_ptr<PlanCollapseStore> collapse)
    : _life(life), _routing(routing), _clock(clock), _collapse(std::move(collapse)) {
  // The load runs in the background, so cards can be set before it ends; _collapseTouched records
  // those.
  _life.tasks().add(_loadCollapse());
}

PinsState::~PinsState() = default;

// Made on first request and kept from then on, even by forgetChat and forgetAll, so a view's
// reference stays valid as long as the service.
AreaNotifier& PinsState::changesOf(int64_t chatId) {
  std::unique_ptr<AreaNotifier>& notifier = _chatChanges[chatId];
  if (!notifier) notifier = std::make_unique<AreaNotifier>();
  return *notifier;
}

// Looks up with find, so a chat whose notifier was not asked for gets no entry here.
void PinsState::_owe(int64_t chatId) {
  if (auto found = _chatChanges.find(chatId); found != _chatChanges.end()) _life.owe(*found->second);
  _life.owe(_changes);
}

void PinsState::_changed(int64_t chatId) {
  _owe(chatId);
  _life.changed(_changes);
}

void PinsState::_oweAll() {
  for (auto& [chat, notifier] : _chatChanges) _life.owe(*notifier);
  _life.owe(_changes);
}

// ---- The pin bar ---------------------------------------------------------------------------------

async::Task<void> PinsState::loadPinBar(int64_t chatId) {
  if (_life.disposed()) co_return;
  const uint64_t g = _life.generation();
  const CounterMark ask = CounterMark::raise(_pinBarAsks, chatId);
  // forgetAll raises only the reset counters that exist; this count shows a sign-out for every
  // chat, with or without one.
  const int64_t pinsGeneration = _pinsGeneration;
  const CounterMark resets = CounterMark::read(_planResets, chatId);
  std::optional<PinBarData> bar;
  std::exception_ptr failure;
  try {
    Api& api = _routing.apiFor(chatId);
    bar = co_await PinsApi::pinBar(api, chatId);
  } catch (...) {
    // Kept and judged only after the checks below, so that the failure of an outdated load does
    // not mark the chat as failed.
    failure = std::current_exception();
  }
  if (!_life.current(g)) co_return;

  if (!ask.holds()) {
    // The newer request's answer decides the pins; this one may still bring a plan nobody knew.
    if (bar && !_plans.contains(chatId) && _pinsGeneration == pinsGeneration && resets.holds()) {
      // Say this load holds 1 and a "pins" frame raises the counter to 2: the frame's pins stay,
      // but the frame brought no plan, so this answer may still supply it. An entry holding none
      // counts as a known plan state and blocks this.
      _planFromBar(chatId, &*bar);
      _changed(chatId);
    }
    co_return;
  }
  if (bar) {
    // Only the snapshot part of the answer is stored here; its plan and hidden time go through
    // _planFromBar, which may turn them down.
    _pinBars[chatId] = static_cast<const PinSnapshot&>(*bar);
    _planFromBar(chatId, &*bar);
    _pinBarFailed.erase(chatId);
    _pinBarMissing.erase(chatId);
  } else {
    try {
      std::rethrow_exception(failure);
    } catch (const ApiException& e) {
      // A 404 is taken as an answer: the chat has no pin bar, so its old pins go and loadIfMissing
      // stops asking. After other failures the pins and plan last known stay, next to the failed
      // mark.
      if (e.status == 404) {
        _pinBarMissing.insert(chatId);
        _pinBarFailed.erase(chatId);
        _pinBars.erase(chatId);
        // Known to have no plan: an earlier request's late answer brings none back.
        _plans[chatId] = std::nullopt;
        _planHiddenAt[chatId] = 0;
      } else {
        _pinBarFailed.insert(chatId);
      }
    } catch (...) {
      logLine("pins", errorTypeName(std::current_exception()));
      _pinBarFailed.insert(chatId);
    }
  }
  // Told after a failure too, since the failed and missing sets are part of what views read.
  _changed(chatId);
}

void PinsState::loadIfMissing(int64_t chatId) {
  // A chat whose load failed and that holds no pins is requested again here; only a 404 stops
  // that.
  if (!_pinBars.contains(chatId) && !pinsHidden(chatId)) _life.tasks().add(loadPinBar(chatId));
}

void PinsState::onPinsEvent(const Json& frame) {
  const std::optional<int64_t> chat = kit::asInt(kit::memberOrNull(frame, "bot_id"));
  if (!chat) return;
  ++_pinBarAsks[*chat];
  _pinBars[*chat] = PinSnapshot::fromJson(frame);
  _pinBarFailed.erase(*chat);
  // Also lifts an earlier 404, so pinsHidden turns false once live pins arrive.
  _pinBarMissing.erase(*chat);
  _changed(*chat);
}

async::Task<void> PinsState::pinMessage(int64_t chatId, int64_t messageId, std::optional<bool> remember) {
  std::function<async::Task<bool>(Api&)> pin = [chatId, messageId, remember](Api& api) {
    return ended(PinsApi::pin(api, chatId, messageId, remember));
  };
  co_await _routing.routedValue(chatId, std::move(pin));
  // Reached only when the write succeeded. The reload keeps its own failure in pinBarFailed, so a
  // pin the server took is not reported as failed because of it.
  co_await loadPinBar(chatId);
}

async::Task<void> PinsState::unpinMessage(int64_t chatId, int64_t messageId) {
  std::function<async::Task<bool>(Api&)> unpin = [chatId, messageId](Api& api) {
    return ended(PinsApi::unpin(api, chatId, messageId));
  };
  co_await _routing.routedValue(chatId, std::move(unpin));
  co_await loadPinBar(chatId);
}

async::Task<int64_t> PinsState::unpinAll(int64_t chatId) {
  std::function<async::Task<int64_t>(Api&)> unpin = [chatId](Api& api) { return PinsApi::unpinAll(api, chatId); };
  auto [removed, servedBy] = co_await _routing.routedValue(chatId, std::move(unpin));
  co_await loadPinBar(chatId);
  // The count comes from the write itself, not from comparing pins before and after the reload.
  co_return removed;
}

// The page goes to the caller only; the held pin bar is neither read nor changed.
async::Task<PinPage> PinsState::pinPage(int64_t chatId, int64_t offset, bool rememberedOnly) {
  std::function<async::Task<PinPage>(Api&)> list = [chatId, offset, rememberedOnly](Api& api) {
    return PinsApi::pinList(api, chatId, offset, rememberedOnly);
  };
  auto [page, servedBy] = co_await _routing.routedValue(chatId, std::move(list));
  co_return std::move(page);
}

// Only owes the change: it is told with the state's next notification. Bot work and collapsed
// cards stay.
void PinsState::forgetChat(int64_t chatId) {
  _owe(chatId);
  _pinBars.erase(chatId);
  _plans.erase(chatId);
  _planHiddenAt.erase(chatId);
  _planEmptiedAt.erase(chatId);
  _pinBarFailed.erase(chatId);
  _pinBarMissing.erase(chatId);
  ++_pinBarAsks[chatId];
  // With the plan entry gone, a late answer would pass as bringing an unknown plan. Raising this
  // counter stops that, while the one above stops its pins.
  ++_planResets[chatId];
}

void PinsState::clearedPins(int64_t chatId) {
  _owe(chatId);
  if (auto bar = _pinBars.find(chatId); bar != _pinBars.end()) {
    // Emptied, not erased: the chat still counts as held, so loadIfMissing sends no request for
    // it.
    bar->second = PinSnapshot{};
    // _planResets is left alone, because clearing the history takes the pins but not the plan: the
    // outdated load may still supply an unknown plan.
    ++_pinBarAsks[chatId];
  }
}

void PinsState::forgetAll() {
  _oweAll();
  _pinBars.clear();
  _plans.clear();
  _planHiddenAt.clear();
  _planEmptiedAt.clear();
  _pinBarFailed.clear();
  _pinBarMissing.clear();
  // Covers the chats that have no reset counter to raise below.
  ++_pinsGeneration;
  // Raised, never cleared: a load of the ended session still holds a value below the new one.
  for (auto& [chat, asks] : _pinBarAsks) ++asks;
  for (auto& [chat, resets] : _planResets) ++resets;
}

// ---- Plans ---------------------------------------------------------------------------------------

void PinsState::_planFromBar(int64_t chatId, const PinBarData* bar) {
  std::optional<ChatPlan> plan = bar ? bar->plan : std::nullopt;
  auto current = _plans.find(chatId);
  // Returns before the hidden time is set as well, so the plan and its hidden time always come
  // from the same answer.
  if (current != _plans.end() && olderRevisionOfSame(plan, current->second)) return;
  _plans[chatId] = std::move(plan);
  _planHiddenAt[chatId] = bar ? bar->hiddenAt : 0;
}

void PinsState::onPlanEvent(const Json& frame) {
  const std::optional<int64_t> chat = kit::asInt(kit::memberOrNull(frame, "bot_id"));
  if (!chat) return;
  const Json* value = kit::member(frame, "plan");
  // A missing or unreadable plan becomes none. Unless the revision check below turns it away, it
  // is stored as "known to have no plan", which differs from having no entry.
  std::optional<ChatPlan> plan = value ? ChatPlan::tryParse(*value) : std::nullopt;
  std::optional<ChatPlan> current;
  if (auto found = _plans.find(*chat); found != _plans.end()) current = found->second;
  if (olderRevisionOfSame(plan, current)) return;
  const double now = planNow();
  // Marks only the step from needing a row to not needing one, with both plans judged at the same
  // moment. A failed job that merely passes its 24 hours sets no mark, because the old plan then
  // needs no row either.
  if (needsRow(current, now) && !needsRow(plan, now)) _planEmptiedAt[*chat] = _clock.wallMs();
  _plans[*chat] = std::move(plan);
  // A frame without a hidden time counts as 0, so the plan is shown.
  _planHiddenAt[*chat] = kit::asNumber(kit::memberOrNull(frame, "hidden_at")).value_or(0);
  _changed(*chat);
}

std::optional<int64_t> PinsState::planEmptiedAt(int64_t chatId) const {
  auto found = _planEmptiedAt.find(chatId);
  if (found == _planEmptiedAt.end()) return std::nullopt;
  return found->second;
}

double PinsState::planNow() const { return planSecondsOfMs(_clock.wallMs()); }

bool PinsState::planShown(int64_t chatId, double now) const {
  auto found = _plans.find(chatId);
  // An unknown chat, a chat known to have no plan and a plan that needs no row all end here,
  // whatever the hidden time.
  if (found == _plans.end() || !found->second || !planNeedsRow(*found->second, now)) return false;
  auto hidden = _planHiddenAt.find(chatId);
  return planShownAfter(*found->second, hidden == _planHiddenAt.end() ? 0 : hidden->second);
}

async::Task<void> PinsState::showPlan(int64_t chatId) {
  std::function<async::Task<bool>(Api&)> show = [chatId](Api& api) { return ended(PinsApi::showPlan(api, chatId)); };
  co_await _routing.routedValue(chatId, std::move(show));
  // The state may have been disposed of while the request ran; nothing is changed or told then.
  if (_life.disposed()) co_return;
  _planHiddenAt[chatId] = 0;
  _changed(chatId);
}

async::Task<void> PinsState::hidePlan(int64_t chatId) {
  auto found = _plans.find(chatId);
  if (found == _plans.end() || !found->second) co_return;
  // Copied before the request: a "plan" frame or a sign-out during the wait can replace or erase
  // the entry that `found` points to.
  const std::string planId = found->second->planId;
  std::function<async::Task<bool>(Api&)> hide = [chatId, planId](Api& api) {
    return ended(PinsApi::hidePlan(api, chatId, planId));
  };
  co_await _routing.routedValue(chatId, std::move(hide));
  if (_life.disposed()) co_return;
  // Set only after the server has accepted the hiding, in seconds with a fraction: 1500 ms becomes
  // 1.5. A later "plan" frame may replace it with its own value.
  _planHiddenAt[chatId] = static_cast<double>(_clock.wallMs()) / 1000.0;
  _changed(chatId);
}

// ---- Bot work ------------------------------------------------------------------------------------

void PinsState::takeWork(int64_t chatId, const Json& frame) {
  _owe(chatId);
  const std::string from = kit::asString(kit::memberOrNull(frame, "from_name")).value_or("");
  const std::string status = kit::asString(kit::memberOrNull(frame, "status")).value_or("");
  // Joins both parts when both are there ("Bot · reading"), takes the one that is there otherwise,
  // and is empty when neither is.
  _workStatus[chatId] = !from.empty() && !status.empty() ? from + " · " + status : from.empty() ? status : from;
  std::optional<Instant> since;
  if (std::optional<int64_t> started = kit::asInt(kit::memberOrNull(frame, "started_at"))) since = instantFromSeconds(*started);
  if (since) {
    _workingSince[chatId] = *since;
  } else {
    // Each frame replaces the previous report, so a frame without a start must not leave the old
    // one standing.
    _workingSince.erase(chatId);
  }
  const Json* jobsValue = kit::member(frame, "jobs");
  std::vector<WorkJob> jobs = jobsValue ? WorkJob::listFrom(*jobsValue) : std::vector<WorkJob>{};
  if (!jobs.empty()) {
    _workJobs[chatId] = std::move(jobs);
    // Comparing the optional with false makes a missing "turn" count as true; only an explicit
    // false gives false.
    _workTurn[chatId] = kit::asBool(kit::memberOrNull(frame, "turn")) != false;
  } else {
    _workJobs.erase(chatId);
    // Without jobs there is no entry, and workTurn then answers false.
    _workTurn.erase(chatId);
  }
}

std::vector<WorkJob> PinsState::workJobs(int64_t chatId) const {
  auto found = _workJobs.find(chatId);
  return found == _workJobs.end() ? std::vector<WorkJob>{} : found->second;
}

std::string PinsState::workStatus(int64_t chatId) const {
  auto found = _workStatus.find(chatId);
  return found == _workStatus.end() ? "" : found->second;
}

std::optional<Instant> PinsState::workingSince(int64_t chatId) const {
  auto found = _workingSince.find(chatId);
  if (found == _workingSince.end()) return std::nullopt;
  return found->second;
}

bool PinsState::workTurn(int64_t chatId) const {
  auto found = _workTurn.find(chatId);
  return found != _workTurn.end() && found->second;
}

// ---- Collapsed plan cards ----------------------------------------------------------------------------

async::Task<void> PinsState::_loadCollapse() {
  std::optional<std::string> text;
  try {
    text = co_await _collapse->read();
  } catch (const std::exception& e) {
    // A failed read counts as having no stored cards; the function still goes on to resolve
    // _collapseReady.
    logError("plan collapse", e);
  }
  std::optional<Json> stored = text ? kit::parseJsonObject(*text) : std::nullopt;
  const Json* collapsed = stored ? kit::member(*stored, "collapsed") : nullptr;
  const Json* order = stored ? kit::member(*stored, "order") : nullptr;
  if (collapsed && kit::isObject(*collapsed) && order && kit::isArray(*order) && !_life.disposed()) {
    std::vector<std::string> taken;
    std::set<std::string> seen;
    for (const Json& item : *order) {
      std::optional<std::string> key = kit::asString(item);
      if (!key) continue;
      // A stored card needs both its place in the order and a boolean value. One without a place
      // is dropped, since _trimCollapse finds what to remove through the order alone.
      const Json* value = kit::member(*collapsed, *key);
      // A card set since the state was made keeps the value set now.
      if (!value || !kit::isBool(*value) || _collapseTouched.contains(*key) || !seen.insert(*key).second) {
        continue;
      }
      _collapsed[*key] = value->get<bool>();
      taken.push_back(*key);
    }
    // Stored cards go in front because they were set earlier. With [a, b, c] stored and b set
    // during the load, the order becomes [a, c, b], and trimming starts at a.
    _collapseOrder.insert(_collapseOrder.begin(), taken.begin(), taken.end());
    _trimCollapse();
    if (!taken.empty()) {
      // The keys are not taken apart to find their chats, so every chat's listeners are owed the
      // change.
      _oweAll();
      _life.changed(_changes);
    }
  }
  // Resolved on every path, after a failed read too; otherwise every save would wait forever.
  _collapseReady.resolve();
}

void PinsState::setPlanCollapsed(int64_t chatId, const std::string& planId, bool collapsed) {
  std::string key = collapseKey(chatId, planId);
  _collapseTouched.insert(key);
  _collapsed[key] = collapsed;
  // Removes the old place first, so that each key stands in the order once and the card set last
  // is the last to be trimmed.
  std::erase(_collapseOrder, key);
  _collapseOrder.push_back(std::move(key));
  _trimCollapse();
  _saveCollapse();
  _changed(chatId);
}

std::optional<bool> PinsState::planCollapsed(int64_t chatId, const std::string& planId) const {
  auto found = _collapsed.find(collapseKey(chatId, planId));
  // None means that no choice is kept for this card, which a caller can tell from a kept false.
  if (found == _collapsed.end()) return std::nullopt;
  return found->second;
}

void PinsState::_trimCollapse() {
  const size_t extra = _collapseOrder.size() > kCollapseKeys ? _collapseOrder.size() - kCollapseKeys : 0;
  // The values go first, since their keys are read from the order. With 203 keys, extra is 3 and
  // the entries at 0, 1 and 2 leave both containers.
  for (size_t i = 0; i < extra; ++i) _collapsed.erase(_collapseOrder[i]);
  _collapseOrder.erase(_collapseOrder.begin(), _collapseOrder.begin() + static_cast<ptrdiff_t>(extra));
}

void PinsState::_saveCollapse() {
  // The waiting write has not read the cards yet, so it will carry this change too.
  if (_collapseWriteWaiting) return;
  _collapseWriteWaiting = true;
  async::Deferred<void> previous = _collapseWrites;
  async::Deferred<void> done;
  // The new tail is set at once, so the next save waits for this one and planCollapseWritten
  // covers it.
  _collapseWrites = done;
  // The cards are read when the write runs, after the stored ones were taken in.
  auto run = [](PinsState* self, async::Deferred<void> previous, async::Deferred<void> done) -> async::Task<void> {
    try {
      co_await previous.wait();
      co_await self->_collapseReady.wait();
      // Cleared just before the cards are read, with no suspension in between: a change made
      // before is in this write, and a later one queues a new write.
      self->_collapseWriteWaiting = false;
      Json cards = Json::object();
      for (const auto& [key, value] : self->_collapsed) cards[key] = value;
      Json file{{"collapsed", std::move(cards)}, {"order", self->_collapseOrder}};
      co_await self->_collapse->write(kit::dumpJson(file));
    } catch (const std::exception& e) {
      // Must be cleared after a failure too, or every later save would return early.
      self->_collapseWriteWaiting = false;
      logError("plan collapse", e);
    }
    // Runs after a failed write as well, so the chain goes on and planCollapseWritten completes.
    done.resolve();
  };
  // The lambda captures nothing and gets all it needs as arguments: a coroutine keeps its
  // parameters, while captures would end with the local `run` when this function returns.
  _life.tasks().add(run(this, std::move(previous), std::move(done)));
}

}  // namespace plimo
