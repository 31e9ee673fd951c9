// Where the job detail stands: a popover beside the pressed control on a wide window, a bottom sheet
// on a narrow one, the card inside following the job in both.

#include <algorithm>
#include <cmath>

#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/scrolledwindow.h>
#include <gdkmm/seat.h>

#include "app/controls/bottom_sheet.h"
#include "app/localisation/localisation.h"
#include "app/records/instant.h"
#include "app/screens/chat/bot/job_detail.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/pins/pins_state.h"
#include "toolkit/control_key.h"
#include "toolkit/overlay_host.h"

namespace plimo::chat {

namespace {

using namespace std::chrono_literals;

// Serves both as the width the card asks for and as the width its natural height is measured at,
// so the rectangle worked out below fits the card as it is laid out.
constexpr int kPopoverWidth = 390;
constexpr int kSheetMaxWidth = 600;
// A swipe down closes the sheet once the card went further than this, from the top of its content.
constexpr double kSwipeCloses = 70;

}  // namespace

// Places the card 12 pixels right of the point, flips it to the left when the right side has no
// room, then pushes it back inside the host. In a host 1000 wide, x = 700 first gives 712; 712 +
// 390 passes 988, so left becomes 700 - 390 - 12 = 298.
Gdk::Rectangle jobDetailPlace(double x, double y, int width, int height, int naturalHeight) {
  constexpr int kGap = 12;
  const int w = kPopoverWidth;
  // Leaves a gap of 12 above and below; a host lower than 24 pixels gives height 0 instead of a
  // negative one.
  const int h = std::max(0, std::min(naturalHeight, height - 24));
  double left = x + kGap;
  if (left + w > width - kGap) left = x - w - kGap;
  // The outer max has the last word: in a host narrower than 414 the upper bound drops below 12
  // and left stays at 12. std::clamp would not do here, as it needs its bounds in order.
  left = std::max<double>(kGap, std::min<double>(left, width - w - kGap));
  double top = y - h / 2.0;
  // Centred on the point first, then kept inside. With height 600 and h = 300, y = 500 gives 350,
  // which is cut to 288.
  top = std::max<double>(kGap, std::min<double>(top, height - h - kGap));
  return Gdk::Rectangle(static_cast<int>(std::lround(left)), static_cast<int>(std::lround(top)), w, h);
}

JobDetailLive::JobDetailLive(AppState& state, JobFacts job, std::function<std::optional<WorkJob>()> live,
                             std::function<void()> onOpenPlan, std::function<void()> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _job(std::move(job)),
      _live(std::move(live)),
      _onOpenPlan(std::move(onOpenPlan)),
      _close(std::move(close)),
      _minute(*this, state.environment().clock(), ShownTicker::Period::minute, [this] { minuteChanged(); }) {
  // Without a lookup the facts given at the start are final, so no state is watched and a rebuild
  // can come only from the minute ticker.
  if (_live) {
    _stateChanged.watch(_state.coreChanges(), [this] { _changed(); });
    _stateChanged.watch(_state.pins().changes(), [this] { _changed(); });
  }
  _changed();
}

JobDetailLive::~JobDetailLive() { _stateChanged.stop(); }

// An ended job stands still and a started one ticks, whether the start comes from the given facts
// or from the live copy. One not yet started ticks only if it is no final snapshot and its given
// facts hold a time in `tok` or an `eta`.
bool JobDetailLive::ticks() const {
  if (_job.endedAt) return false;
  const bool started = _job.startedAt || (_copy && _copy->startedAt);
  if (!started && (_job.finalSnapshot || !((_job.tok && _job.tok->at) || _job.eta))) return false;
  return true;
}

// Needs no new lookup and no new decision about the ticker: `ticks` does not depend on the time,
// which is the one thing that moved.
void JobDetailLive::minuteChanged() { _rebuild(); }

// A lookup that finds nothing leaves `_copy` as it was, so the card keeps the last known state of
// a job that has left the live records.
void JobDetailLive::_changed() {
  ++_wakes;
  if (_live) {
    if (std::optional<WorkJob> found = _live()) {
      WorkJob merged = *found;
      // A record may come without fields an earlier one had. Those are filled from the previous
      // copy, then from the given facts; the start needs just the copy, because `_shown` keeps the
      // given start when the copy has none.
      if (!merged.startedAt && _copy) merged.startedAt = _copy->startedAt;
      if (merged.kind.empty()) merged.kind = _copy && !_copy->kind.empty() ? _copy->kind : _job.kind;
      if (merged.model.empty()) merged.model = _copy && !_copy->model.empty() ? _copy->model : _job.model;
      if (merged.fam.empty()) merged.fam = _copy && !_copy->fam.empty() ? _copy->fam : _job.fam;
      if (!merged.tokens) merged.tokens = _copy && _copy->tokens ? _copy->tokens : _job.tok;
      _copy = std::move(merged);
    }
  }
  _rebuild();
  // Comes after the merge, since `ticks` reads the start from `_copy`.
  _minute.setWanted(ticks());
}

// Lays the live copy over the given facts, where an empty field leaves the given value standing.
// The eta is the exception: it is taken over even when empty, so one that was withdrawn disappears
// from the card.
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

// Replaces the whole card. Removing a managed widget from its container does not delete it, hence
// the explicit delete; get_children returns a list of its own, so removing inside the loop is
// fine.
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
  auto* card = Gtk::manage(new JobDetail(_shown(), _state.pins().planNow(), open, [this] {
    // Calls a copy, as closing can destroy this view, and `_close` with it, while the call is
    // still running.
    if (std::function<void()> close = _close) close();
  }));
  pack_start(*card, Gtk::PACK_EXPAND_WIDGET);
  card->show_all();
}

JobDetailPopover::JobDetailPopover(Gtk::Widget& anchor, AppState& state, JobFacts job,
                                   std::function<std::optional<WorkJob>()> live, std::function<void()> onOpenPlan)
    : Gtk::Popover(anchor) {
  toolkit::setControlKey(*this, "job-detail-pop");
  // Read here because the job is moved into the card further down.
  get_accessible()->set_name(job.title);
  set_position(Gtk::POS_RIGHT);
  // The card closes the popover with popdown, so this way out raises the same closed signal as the
  // others.
  _card = Gtk::manage(new JobDetailLive(state, std::move(job), std::move(live), std::move(onOpenPlan),
                                        [this] { popdown(); }));
  _card->set_size_request(kPopoverWidth, -1);
  add(*_card);
  _card->show_all();
}

// Lets the weak pointers handed out expire before the base class is torn down; a queued deletion
// or a late close then finds nothing to act on.
JobDetailPopover::~JobDetailPopover() { _alive.reset(); }

namespace {

// The pressed point in the host: the pointer while it is over `anchor`, else the anchor's centre.
std::pair<double, double> pressedPoint(Gtk::Widget& anchor, toolkit::OverlayHost& host,
                                       const std::optional<std::pair<double, double>>& at) {
  if (at) {
    int hx = static_cast<int>(std::lround(at->first)), hy = static_cast<int>(std::lround(at->second));
    anchor.translate_coordinates(host, hx, hy, hx, hy);
    return {hx, hy};
  }
  // The centre stays in force when there is no window or pointer, or when the pointer is
  // elsewhere, as after a key press.
  int ax = anchor.get_allocated_width() / 2;
  int ay = anchor.get_allocated_height() / 2;
  Gtk::Widget* top = anchor.get_toplevel();
  Glib::RefPtr<Gdk::Window> window = top != nullptr ? top->get_window() : Glib::RefPtr<Gdk::Window>();
  Glib::RefPtr<Gdk::Seat> seat = window ? window->get_display()->get_default_seat() : Glib::RefPtr<Gdk::Seat>();
  if (window && seat && seat->get_pointer()) {
    int px = 0, py = 0, inX = 0, inY = 0;
    Gdk::ModifierType mask;
    window->get_device_position(seat->get_pointer(), px, py, mask);
    // The device position is relative to the toplevel's window, so it is converted before the
    // bounds test.
    if (top->translate_coordinates(anchor, px, py, inX, inY) && inX >= 0 && inY >= 0 &&
        inX < anchor.get_allocated_width() && inY < anchor.get_allocated_height()) {
      ax = inX;
      ay = inY;
    }
  }
  int hx = ax, hy = ay;
  anchor.translate_coordinates(host, ax, ay, hx, hy);
  return {hx, hy};
}

// Shows the card in a BottomSheet at both widths; wide merely adds a fixed card width and a
// placing function. The returned function closes the sheet and does nothing once it is gone.
std::function<void()> showOverlay(Gtk::Widget& anchor, toolkit::OverlayHost& host, bool wide, AppState& state,
                                  JobFacts job, std::function<std::optional<WorkJob>()> live,
                                  std::function<void()> onOpenPlan,
                                  const std::optional<std::pair<double, double>>& at) {
  // The card is made before its holder, which it needs the way to close.
  auto alive = std::make_shared<std::weak_ptr<bool>>();
  // Filled in after the sheet is shown. Until then the empty weak pointer counts as expired, so an
  // early close returns before it reaches the null pointer.
  auto held = std::make_shared<BottomSheet*>(nullptr);
  auto close = [alive, held] {
    if (!alive->expired()) (*held)->close();
  };
  const std::string title = job.title;
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Passes the card's natural height on through the scroller; otherwise the placing function would
  // measure a small scroller instead of the content.
  scroll->set_propagate_natural_height(true);
  auto* card = Gtk::manage(new JobDetailLive(state, std::move(job), std::move(live), std::move(onOpenPlan), close));
  if (wide) card->set_size_request(kPopoverWidth, -1);
  scroll->add(*card);
  Glib::RefPtr<Gtk::Adjustment> offset = scroll->get_vadjustment();
  BottomSheetOptions options{.key = wide ? "job-detail-pop" : "job-detail-sheet",
                             .scrimKey = "job-detail-scrim",
                             .scrimName = std::string(tr("Đóng chi tiết việc")),
                             .name = title,
                             .maxWidth = kSheetMaxWidth,
                             .rise = std::chrono::milliseconds(180),
                             // Only from the top of the content: further down, the drag is the reader's.
                             .dismisses = [offset](double moved, double) {
                               return moved > kSwipeCloses && offset->get_value() <= 0;
                             }};
  if (wide) {
    const std::pair<double, double> point = pressedPoint(anchor, host, at);
    // The point is captured once, while the height is measured on each call, so a card that has
    // grown gets a fitting rectangle.
    options.place = [x = point.first, y = point.second](int width, int height, Gtk::Widget& shown) {
      int minimum = 0, natural = 0;
      shown.get_preferred_height_for_width(kPopoverWidth, minimum, natural);
      return jobDetailPlace(x, y, width, height, natural);
    };
  }
  BottomSheet* shown = BottomSheet::show(anchor, *scroll, std::move(options), {});
  // No sheet came up; the caller still gets a function it can call.
  if (shown == nullptr) return [] {};
  *held = shown;
  *alive = shown->alive();
  return close;
}

}  // namespace

std::function<void()> showJobDetail(Gtk::Widget& anchor, AppState& state, JobFacts job,
                                    std::function<std::optional<WorkJob>()> live, std::function<void()> onOpenPlan,
                                    std::optional<std::pair<double, double>> at) {
  if (toolkit::OverlayHost* host = toolkit::OverlayHost::of(anchor)) {
    // Decided once, at opening: a later resize does not turn one form into the other.
    const bool wide = host->get_allocated_width() >= kJobDetailWideFrom;
    return showOverlay(anchor, *host, wide, state, std::move(job), std::move(live), std::move(onOpenPlan), at);
  }
  // The popover goes with its anchor at the latest; closed, it goes on the next idle turn.
  auto* popover = Gtk::manage(new JobDetailPopover(anchor, state, std::move(job), std::move(live), std::move(onOpenPlan)));
  std::weak_ptr<bool> alive = popover->alive();
  // Waits for an idle turn because deleting the popover inside its own closed signal would destroy
  // the object still emitting. The weak pointer covers an anchor that took the popover with it in
  // the meantime.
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
