#pragma once

// Pin bars, plans and bot work of the chats: loading a chat's pin bar and plan, the pin writes, the
// live "pins" and "plan" frames, hiding the plan, the bots' work reports, and the plan cards
// collapsed on this device (kept in the plan collapse file).
//
// Views that show pins, plans or bot work listen to `changes()`: no other area wakes them.
//
// No GTK here. Main thread only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/kit/json_read.h"
#include "app/records/chat_plan.h"
#include "app/records/instant.h"
#include "app/records/pin_page.h"
#include "app/records/pin_snapshot.h"
#include "app/records/work_job.h"
#include "app/state/chat_routing.h"
#include "app/state/state_life.h"

namespace plimo {

struct PinBarData;
class PlanCollapseStore;

class PinsState {
 public:
  static constexpr size_t kCollapseKeys = 200;

  // `life`, `routing` and `clock` must outlive the service. The collapse store's cards start loading
  // at once.
  PinsState(StateLife& life, ChatRouting& routing, async::Clock& clock, std::unique_ptr<PlanCollapseStore> collapse);
  ~PinsState();
  PinsState(const PinsState&) = delete;
  PinsState& operator=(const PinsState&) = delete;

  // Told after every change of pins, plans, bot work or collapsed cards.
  AreaNotifier& changes() { return _changes; }
  // Told after every change of the chat's pins, plan, bot work or collapsed cards (and of every
  // chat's at a sign-out): a view of one chat is not woken by the others.
  AreaNotifier& changesOf(int64_t chatId);

  // ---- Pin bars ----
  // Never fails: a failure is kept in pinBarFailed() (or pinsHidden() for 404).
  async::Task<void> loadPinBar(int64_t chatId);
  // The pin writes fail with the server's ApiException before any reload.
  async::Task<void> pinMessage(int64_t chatId, int64_t messageId, std::optional<bool> remember = std::nullopt);
  async::Task<void> unpinMessage(int64_t chatId, int64_t messageId);
  async::Task<int64_t> unpinAll(int64_t chatId);
  async::Task<PinPage> pinPage(int64_t chatId, int64_t offset, bool rememberedOnly);
  const std::map<int64_t, PinSnapshot>& pinBars() const { return _pinBars; }
  const std::set<int64_t>& pinBarFailed() const { return _pinBarFailed; }
  bool pinsHidden(int64_t chatId) const { return _pinBarMissing.contains(chatId); }

  // ---- Plans ----
  const std::map<int64_t, std::optional<ChatPlan>>& plans() const { return _plans; }
  const std::map<int64_t, double>& planHiddenAt() const { return _planHiddenAt; }
  std::optional<int64_t> planEmptiedAt(int64_t chatId) const;
  // The plan views' clock: the wall clock in seconds since the epoch, with its milliseconds.
  double planNow() const;
  // The chat has a plan that needs a pin bar row and that the user has not hidden (or that new
  // activity brought back).
  bool planShown(int64_t chatId, double now) const;
  async::Task<void> showPlan(int64_t chatId);
  async::Task<void> hidePlan(int64_t chatId);
  void setPlanCollapsed(int64_t chatId, const std::string& planId, bool collapsed);
  std::optional<bool> planCollapsed(int64_t chatId, const std::string& planId) const;
  // The load of the stored cards; saves wait for it.
  async::Task<void> planCollapseReady() const { return _collapseReady.wait(); }
  // Completes when every save asked so far has ended.
  async::Task<void> planCollapseWritten() const { return _collapseWrites.wait(); }

  // ---- Bot work (from the bots' "typing" frames; kept as long as the state) ----
  std::vector<WorkJob> workJobs(int64_t chatId) const;
  std::string workStatus(int64_t chatId) const;
  std::optional<Instant> workingSince(int64_t chatId) const;
  bool workTurn(int64_t chatId) const;

  // ---- What the rest of the state hands in ----
  // The live "pins" frame: the chat's pins (a pin bar load in flight no longer sets them).
  void onPinsEvent(const Json& frame);
  // The live "plan" frame.
  void onPlanEvent(const Json& frame);
  // A bot's "typing" frame for the chat: its work status, start and jobs. Tells nobody: the frame's
  // own change is told by its caller.
  void takeWork(int64_t chatId, const Json& frame);
  // An opened chat shown without a server request: its pin bar loads unless held or known missing.
  void loadIfMissing(int64_t chatId);
  // The chat's history was cleared up to its newest message: its pins went with it, and an answer
  // on its way predates the clearing. Tells nobody.
  void clearedPins(int64_t chatId);
  // The pin bar, plan and counters of one chat.
  void forgetChat(int64_t chatId);
  // Sign-out: every chat's pin bar and plan. The counters keep rising, so a load of the
  // ended session still holds a value below the new one.
  void forgetAll();

 private:
  // Takes the plan of a pin bar answer, unless it is an older revision of the chat's plan.
  void _planFromBar(int64_t chatId, const PinBarData* bar);
  async::Task<void> _loadCollapse();
  void _saveCollapse();
  void _trimCollapse();
  // The chat's change, told now or with the state's next notification.
  void _changed(int64_t chatId);
  void _owe(int64_t chatId);
  // Every chat's change, told with the state's next notification.
  void _oweAll();

  StateLife& _life;
  ChatRouting& _routing;
  async::Clock& _clock;
  std::unique_ptr<PlanCollapseStore> _collapse;
  AreaNotifier _changes;
  std::map<int64_t, std::unique_ptr<AreaNotifier>> _chatChanges;

  std::map<int64_t, PinSnapshot> _pinBars;
  std::set<int64_t> _pinBarFailed;
  // The server has no pin bar for these chats (404).
  std::set<int64_t> _pinBarMissing;
  // Request counters: a pin bar answer sets the pins only while the chat's counter holds the value
  // taken at its start; a "pins" frame and every forgetting raise it too.
  std::map<int64_t, int64_t> _pinBarAsks;
  std::map<int64_t, int64_t> _planResets;
  int64_t _pinsGeneration = 0;
  // An entry holding none: the chat is known to have no plan.
  std::map<int64_t, std::optional<ChatPlan>> _plans;
  // Seconds since the epoch; 0 when shown.
  std::map<int64_t, double> _planHiddenAt;
  // Wall ms.
  std::map<int64_t, int64_t> _planEmptiedAt;
  std::map<int64_t, std::string> _workStatus;
  std::map<int64_t, Instant> _workingSince;
  std::map<int64_t, std::vector<WorkJob>> _workJobs;
  std::map<int64_t, bool> _workTurn;
  // Plan cards collapsed on this device: the state of each key, the keys least recently set first,
  // and the keys set since the service was made.
  std::map<std::string, bool> _collapsed;
  std::vector<std::string> _collapseOrder;
  std::set<std::string> _collapseTouched;
  // The load of the stored cards (every save waits for it) and the tail of the chain of saves.
  async::Deferred<void> _collapseReady;
  async::Deferred<void> _collapseWrites = app_state::settledStep();
  // A write waits for the one before it; it reads the cards when it starts, so one waiting write
  // carries every change made meanwhile.
  bool _collapseWriteWaiting = false;
};

}  // namespace plimo
