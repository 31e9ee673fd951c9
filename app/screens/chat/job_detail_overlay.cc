// Where the job detail stands: a popover beside the pressed control on a wide window, a bottom sheet
// on a narrow one, the card inside following the job in both.

#include <cmath>

#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/scrolledwindow.h>

#include "app/controls/bottom_sheet.h"
#include "app/localisation/localisation.h"
#include "app/records/instant.h"
#include "app/screens/chat/job_detail.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "toolkit/control_key.h"
#include "toolkit/overlay_host.h"

namespace plimo::chat {

namespace {

using namespace std::chrono_literals;

constexpr int kPopoverWidth = 390;
constexpr int kSheetMaxWidth = 600;
// A swipe down closes the sheet once the card went further than this, from the top of its content.
constexpr double kSwipeCloses = 70;

}  // namespace

JobDetailLive::JobDetailLive(AppState& state, JobFacts job, std::function<std::optional<WorkJob>()> live,
                             std::function<void()> onOpenPlan, std::function<void()> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _job(std::move(job)),
      _live(std::move(live)),
      _onOpenPlan(std::move(onOpenPlan)),
      _close(std::move(close)),
      _minute(state.environment().clock()) {
  if (_live) _stateChanged = _state.signalChanged().connect(sigc::mem_fun(*this, &JobDetailLive::_changed));
  _changed();
  if (ticks()) _minute.startPeriodic(60s, [this] { minuteChanged(); });
}

JobDetailLive::~JobDetailLive() {
  _stateChanged.disconnect();
  _minute.stop();
}

bool JobDetailLive::ticks() const {
  if (_job.endedAt) return false;
  const bool started = _job.startedAt || (_copy && _copy->startedAt);
  if (!started && (_job.finalSnapshot || !((_job.tok && _job.tok->at) || _job.eta))) return false;
  return true;
}

void JobDetailLive::minuteChanged() { _rebuild(); }

void JobDetailLive::_changed() {
  if (_live) {
    if (std::optional<WorkJob> found = _live()) {
      WorkJob merged = *found;
      if (!merged.startedAt && _copy) merged.startedAt = _copy->startedAt;
      if (merged.kind.empty()) merged.kind = _copy && !_copy->kind.empty() ? _copy->kind : _job.kind;
      if (merged.model.empty()) merged.model = _copy && !_copy->model.empty() ? _copy->model : _job.model;
      if (merged.fam.empty()) merged.fam = _copy && !_copy->fam.empty() ? _copy->fam : _job.fam;
      if (!merged.tokens) merged.tokens = _copy && _copy->tokens ? _copy->tokens : _job.tok;
      _copy = std::move(merged);
    }
  }
  _rebuild();
}

JobFacts JobDetailLive::_shown() const {
  JobFacts shown = _job;
  if (!_copy) return shown;
  if (!_copy->title.empty()) shown.title = _copy->title;
  if (!_copy->kind.empty()) shown.kind = _copy->kind;
  if (!_copy->model.empty()) shown.model = _copy->model;
  if (!_copy->fam.empty()) shown.fam = _copy->fam;
  if (_copy->tokens) shown.tok = _copy->tokens;
  shown.eta = _copy->eta;
  if (_copy->startedAt) shown.startedAt = wholeSeconds(*_copy->startedAt);
  return shown;
}

void JobDetailLive::_rebuild() {
  for (Gtk::Widget* old : get_children()) {
    remove(*old);
    delete old;
  }
  std::function<void()> open;
  if (_onOpenPlan) {
    open = [this] {
      // The detail goes first (and this view with it): keep what runs after.
      std::function<void()> then = _onOpenPlan;
      std::function<void()> close = _close;
      if (close) close();
      then();
    };
  }
  auto* card = Gtk::manage(new JobDetail(_shown(), _state.planNow(), open, [this] {
    if (std::function<void()> close = _close) close();
  }));
  pack_start(*card, Gtk::PACK_EXPAND_WIDGET);
  card->show_all();
}

JobDetailPopover::JobDetailPopover(Gtk::Widget& anchor, AppState& state, JobFacts job,
                                   std::function<std::optional<WorkJob>()> live, std::function<void()> onOpenPlan)
    : Gtk::Popover(anchor) {
  toolkit::setControlKey(*this, "job-detail-pop");
  get_accessible()->set_name(job.title);
  set_position(Gtk::POS_RIGHT);
  _card = Gtk::manage(new JobDetailLive(state, std::move(job), std::move(live), std::move(onOpenPlan),
                                        [this] { popdown(); }));
  _card->set_size_request(kPopoverWidth, -1);
  add(*_card);
  _card->show_all();
}

JobDetailPopover::~JobDetailPopover() { _alive.reset(); }

namespace {

// The width the detail is laid out in: the overlay host's when there is one, else the window's.
int availableWidth(Gtk::Widget& anchor, toolkit::OverlayHost* host) {
  if (host != nullptr) return host->get_allocated_width();
  Gtk::Widget* top = anchor.get_toplevel();
  return top != nullptr && top->get_is_toplevel() ? top->get_allocated_width() : kJobDetailWideFrom;
}

std::function<void()> showSheet(Gtk::Widget& anchor, AppState& state, JobFacts job,
                                std::function<std::optional<WorkJob>()> live, std::function<void()> onOpenPlan) {
  // The sheet is made after its content, which needs the way to close it.
  auto sheet = std::make_shared<std::weak_ptr<bool>>();
  auto held = std::make_shared<BottomSheet*>(nullptr);
  auto close = [sheet, held] {
    if (!sheet->expired()) (*held)->close();
  };
  const std::string title = job.title;
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->set_propagate_natural_height(true);
  scroll->add(*Gtk::manage(new JobDetailLive(state, std::move(job), std::move(live), std::move(onOpenPlan), close)));
  Glib::RefPtr<Gtk::Adjustment> offset = scroll->get_vadjustment();
  BottomSheetOptions options{.key = "job-detail-sheet",
                             .scrimKey = "job-detail-scrim",
                             .scrimName = std::string(tr("Đóng chi tiết việc")),
                             .name = title,
                             .maxWidth = kSheetMaxWidth,
                             .rise = std::chrono::milliseconds(180),
                             // Only from the top of the content: further down, the drag is the reader's.
                             .dismisses = [offset](double moved, double) {
                               return moved > kSwipeCloses && offset->get_value() <= 0;
                             }};
  BottomSheet* shown = BottomSheet::show(anchor, *scroll, std::move(options), {});
  if (shown == nullptr) return [] {};
  *held = shown;
  *sheet = shown->alive();
  return close;
}

}  // namespace

std::function<void()> showJobDetail(Gtk::Widget& anchor, AppState& state, JobFacts job,
                                    std::function<std::optional<WorkJob>()> live, std::function<void()> onOpenPlan) {
  toolkit::OverlayHost* host = toolkit::OverlayHost::of(anchor);
  if (host != nullptr && availableWidth(anchor, host) < kJobDetailWideFrom) {
    return showSheet(anchor, state, std::move(job), std::move(live), std::move(onOpenPlan));
  }
  // The popover goes with its anchor at the latest; closed, it goes on the next idle turn.
  auto* popover = Gtk::manage(new JobDetailPopover(anchor, state, std::move(job), std::move(live), std::move(onOpenPlan)));
  std::weak_ptr<bool> alive = popover->alive();
  auto drop = [popover, alive] {
    Glib::signal_idle().connect_once([popover, alive] {
      if (!alive.expired()) delete popover;
    });
  };
  popover->signal_closed().connect(drop);
  popover->popup();
  return [popover, alive] {
    if (alive.expired()) return;
    // popdown emits "closed", which drops it.
    popover->popdown();
  };
}

}  // namespace plimo::chat
