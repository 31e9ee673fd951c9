#pragma once

// The detail of one bot job: what it is, how long it has run or when it finished, when it will
// likely be done, and the token figures the tool running it reported, with a copy of the figures and,
// where the chat's plan holds the job, a way into the plan. It opens beside the control that was
// pressed and follows the job while it runs: every change of the app state looks the job up again,
// and the texts that follow the clock are built again each minute.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/popover.h>

#include "app/async/change_watch.h"
#include "app/async/clock.h"
#include "app/controls/shown_ticker.h"
#include "app/records/chat_plan.h"
#include "app/records/job_eta.h"
#include "app/records/job_tokens.h"
#include "app/records/work_job.h"

namespace plimo {
class AppState;
}

namespace plimo::chat {

struct JobFacts {
  std::string id;
  std::string title;
  std::string kind;
  std::string model;
  std::string fam;
  std::optional<JobTokens> tok;
  std::optional<JobEta> eta;
  std::optional<int64_t> startedAt;  // whole seconds since the epoch
  std::optional<int64_t> endedAt;    // given: the job has ended
  bool finalSnapshot = false;
};

// "claude", "codex" or "command".
std::string jobKind(const JobFacts& job);
// The estimate's lines as the block shows them, top to bottom (titles and notes alike).
std::vector<std::string> jobEtaLines(const std::optional<JobEta>& eta, std::optional<int64_t> startedAt, double now);
// "dưới 1 phút", "12 phút", "1 giờ", "1 giờ 5 phút"; brief: "< 1 ph", "12 ph", "1 giờ 5 ph".
std::string jobEtaDuration(int64_t seconds, bool brief = false);
// "14:05" today, "mai 14:05" tomorrow, else "03/04/2027 14:05"; local time.
std::string jobEtaTime(int64_t seconds, double now);
// The four lines "Chép số" copies.
std::string jobCountsText(const JobFacts& job);

// The card itself, built from the facts as of `now`.
class JobDetail : public Gtk::Box {
 public:
  JobDetail(const JobFacts& job, double now, std::function<void()> onOpenPlan, std::function<void()> onClose);
};

// Windows (or overlays) at least this wide show the detail as a popover beside the control; narrower
// ones as a bottom sheet.
inline constexpr int kJobDetailWideFrom = 900;

// Where the wide detail's card (390 px wide) stands in an overlay `width` x `height` beside the point
// (x, y) of that overlay, for a card `naturalHeight` high: to the right of the point, else to its
// left, vertically centred on it, kept 12 px inside the overlay.
Gdk::Rectangle jobDetailPlace(double x, double y, int width, int height, int naturalHeight);

// The card kept up to date: every change of the app state looks the job up again through `live` (a
// job no longer found keeps its last copy), and the texts that follow the clock are built again each
// minute while anything on the card follows it.
class JobDetailLive : public Gtk::Box {
 public:
  // `state` outlives the view; `live` may be empty (a finished job). `close` closes what holds it;
  // `onOpenPlan`, when given, runs after it.
  JobDetailLive(AppState& state, JobFacts job, std::function<std::optional<WorkJob>()> live,
                std::function<void()> onOpenPlan, std::function<void()> close);
  ~JobDetailLive() override;
  int64_t wakes() const { return _wakes; }  // test seam

  // The clock-driven rebuild, also for tests.
  void minuteChanged();
  bool ticks() const;

 private:
  void _changed();
  void _rebuild();
  JobFacts _shown() const;

  AppState& _state;
  JobFacts _job;
  std::optional<WorkJob> _copy;
  std::function<std::optional<WorkJob>()> _live;
  std::function<void()> _onOpenPlan;
  std::function<void()> _close;
  ShownTicker _minute;  // the shared minute ticker, while shown and the job still moves
  // The core of the state and the bots' work (the pins area): no other area wakes the card.
  async::ChangeWatch _stateChanged;
  int64_t _wakes = 0;
};

// The popover that holds the card beside `anchor`: live while `live` finds the job.
class JobDetailPopover : public Gtk::Popover {
 public:
  // `state` outlives the popover; `live` may be empty (a finished job).
  JobDetailPopover(Gtk::Widget& anchor, AppState& state, JobFacts job,
                   std::function<std::optional<WorkJob>()> live, std::function<void()> onOpenPlan);
  ~JobDetailPopover() override;

  JobDetailLive& card() { return *_card; }
  void minuteChanged() { _card->minuteChanged(); }
  bool ticks() const { return _card->ticks(); }
  // False once the popover is gone (with its anchor, or closed).
  std::weak_ptr<bool> alive() const { return _alive; }

 private:
  JobDetailLive* _card = nullptr;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Opens the detail over the window's overlay host: on a wide one beside the point that was pressed
// (`at` in the anchor's coordinates when given, else the pointer when it is over `anchor`, else the
// anchor's centre), on a narrow one as a bottom sheet; Back, Escape, a press beside it, the close
// button and (sheet only) a swipe down close it. Without an overlay host, a popover on `anchor`.
// Gives the function that closes it (safe to call again, and after the detail went).
std::function<void()> showJobDetail(Gtk::Widget& anchor, AppState& state, JobFacts job,
                                    std::function<std::optional<WorkJob>()> live,
                                    std::function<void()> onOpenPlan = {},
                                    std::optional<std::pair<double, double>> at = std::nullopt);

// The detail of a plan entry's job beside its link: live while the job runs. Gives the function that
// closes it, and leaves the same function on `link` for whoever asked the link's owner to open it
// (`takeJobDetailClose`).
std::function<void()> showPlanJobDetail(Gtk::Widget& link, AppState& state, int64_t chatId, const PlanJob& job,
                                        const std::string& title);
// The close function of the detail last opened beside `link` and not taken yet; empty when none.
std::function<void()> takeJobDetailClose(Gtk::Widget& link);

}  // namespace plimo::chat
