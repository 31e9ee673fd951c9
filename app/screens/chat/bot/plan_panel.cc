/*
 * Turns a snapshot of the app state into the panel's widgets: a header, one body out of plan,
 * empty, error or loading, and a footer on wide forms with a plan. State changes reach `_rebuild`,
 * which drops the old widgets and makes new ones only if the snapshot differs or the caller forces
 * it; minute ticks mostly just rewrite texts in place. Rows past the first few wait as closures in
 * `_deferred` and are made on idle turns, and `_fillGeneration` tells those turns whether their
 * build still stands. Hover, chevron turns, the done limit and opened job details are kept on the
 * panel, because no tile or header survives a rebuild.
 */
#include "app/screens/chat/bot/plan_panel.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <atk/atk.h>
#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/window.h>

#include "app/appearance/plimo_palette.h"
#include "app/controls/compact_tap_target.h"
#include "app/controls/plan_status.h"
#include "app/controls/rounded_rect.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/bot/job_detail.h"
#include "app/screens/chat/bot/plan_item_tile.h"
#include "app/screens/chat/rows/chat_screen_styles.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/pins/pins_state.h"
#include "toolkit/control_key.h"
#include "toolkit/curves.h"
#include "toolkit/drop_children.h"
#include "toolkit/implicit_animation.h"

namespace plimo::chat {

namespace {

using namespace std::chrono_literals;

// `opacity` multiplies the colour's own alpha, so a half-transparent colour at 0.35 ends up at
// 0.175. Only the source is set; the caller still adds the path and fills it.
void fillWith(const Cairo::RefPtr<Cairo::Context>& cr, Argb colour, double opacity = 1.0) {
  const Rgba c = toRgba(colour);
  cr->set_source_rgba(c.red, c.green, c.blue, c.alpha * opacity);
}

// Empty texts are skipped before the separator is added, so there is never a leading or doubled
// one: "2 đang làm", "" and "1 xong" give "2 đang làm · 1 xong". All empty gives an empty string.
std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    if (t.empty()) continue;
    if (!out.empty()) out += " · ";
    out += t;
  }
  return out;
}

// Zero gives an empty text, which `joined` then drops, so a header never reads "0 chờ".
std::string countText(const char* key, int64_t n) { return n > 0 ? trf(key, {{"n", n}}) : std::string(); }

// A placeholder bar `share` of the width, `height` high.
Gtk::Widget* skeletonBar(double share, int height) {
  auto* area = Gtk::make_managed<Gtk::DrawingArea>();
  area->set_size_request(-1, height);
  area->set_hexpand(true);
  // The width is read at each draw, as the share is of whatever the area was given last. The
  // handler sits on the area's own signal, so the bare `area` pointer is not used after the widget
  // is gone.
  area->signal_draw().connect([area, share, height](const Cairo::RefPtr<Cairo::Context>& cr) {
    addRoundedRect(cr, 0, 0, area->get_allocated_width() * share, height, 6);
    fillWith(cr, palette::panelHigh());
    cr->fill();
    return true;
  });
  return area;
}

// The circle is drawn from the requested size, not the allocated one; centring it vertically keeps
// it beside the middle of a taller row.
Gtk::Widget* dot(Argb colour, int size) {
  auto* area = Gtk::make_managed<Gtk::DrawingArea>();
  area->set_size_request(size, size);
  area->set_valign(Gtk::ALIGN_CENTER);
  area->signal_draw().connect([colour, size](const Cairo::RefPtr<Cairo::Context>& cr) {
    fillWith(cr, colour);
    cr->arc(size / 2.0, size / 2.0, size / 2.0, 0, 2 * M_PI);
    cr->fill();
    return true;
  });
  return area;
}

// A section's chevron: the open glyph, turned by `turn` degrees (a quarter turn back while the
// section is collapsed).
class Chevron : public Gtk::DrawingArea {
 public:
  // Takes a function, not an angle: each draw asks for the present turn, so queueing a redraw is
  // all an animation has to do.
  explicit Chevron(std::function<double()> turn) : _turn(std::move(turn)) {
    get_style_context()->add_class("plimo-icon");
    set_size_request(22, 22);
    set_valign(Gtk::ALIGN_CENTER);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    Glib::RefPtr<Pango::Layout> layout = create_pango_layout("expand_more");
    int w = 0, h = 0;
    layout->get_pixel_size(w, h);
    const Gdk::RGBA ink = get_style_context()->get_color(get_state_flags());
    cr->set_source_rgba(ink.get_red(), ink.get_green(), ink.get_blue(), ink.get_alpha());
    // Moves the origin to the middle of the area, turns, then steps back by half the glyph, so the
    // glyph turns about its own centre. A 20 px glyph in the 22 px area starts at 11 - 10 = 1 when
    // not turned. Another order would swing it around a corner.
    cr->translate(get_allocated_width() / 2.0, get_allocated_height() / 2.0);
    // Cairo wants radians and turns clockwise for positive angles, so -90 makes the downward
    // chevron point right.
    cr->rotate(_turn() * M_PI / 180);
    cr->translate(-w / 2.0, -h / 2.0);
    layout->show_in_cairo_context(cr);
    return true;
  }

 private:
  std::function<double()> _turn;
};

}  // namespace

// The timers run on the environment's clock, while ages, sections and time texts are worked out
// from `now`; a caller that replaces one has to keep the two in step.
PlanPanel::PlanPanel(AppState& state, int64_t chatId, PanelForm form, Hooks hooks, std::function<double()> now)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _chat(chatId),
      _form(form),
      _hooks(std::move(hooks)),
      _now(std::move(now)),
      _hoverTimer(state.environment().clock()),
      _minutes(*this, state.environment().clock(), ShownTicker::Period::minute, [this] { minuteChanged(); }),
      _frames(*this) {
  installChatScreenStyles();
  toolkit::setControlKey(*this, "plan-panel");
  get_style_context()->add_class("plan-panel");
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(gobj()))) {
    atk_object_set_role(atk, ATK_ROLE_PANEL);
    atk_object_set_name(atk, tr("Kế hoạch").data());
  }
  // Only the scroller is packed to expand, so header and footer keep their places while the list
  // scrolls between them.
  pack_start(_header, Gtk::PACK_SHRINK);
  // Without horizontal scrolling the content's minimum width becomes the panel's, so long labels
  // in the body have to wrap or ellipsize or they push the panel wider.
  _scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroller.set_shadow_type(Gtk::SHADOW_NONE);
  _scroller.set_vexpand(true);
  // The tiles stand in a compact-tap scope: the small action buttons answer in 48 px.
  auto* scope = Gtk::make_managed<CompactTapTargets>();
  scope->add(_body);
  _scroller.add(*scope);
  pack_start(_scroller, Gtk::PACK_EXPAND_WIDGET);
  pack_start(_footer, Gtk::PACK_SHRINK);
  add_events(Gdk::KEY_PRESS_MASK);
  // `false` puts the handler ahead of the default one. Keys travel up from the focused child, so a
  // section header has already taken Left and Right before the panel sees a key.
  signal_key_press_event().connect(sigc::mem_fun(*this, &PlanPanel::_key), false);
  _stateChanged.watch(_state.coreChanges(), [this] { _changed(); });
  _stateChanged.watch(_state.pins().changesOf(_chat), [this] { _changed(); });
  // The state may hold a plan already, and no change would announce it, so the first build does
  // not wait for the watches.
  _rebuild(true);
  show_all();
}

PlanPanel::~PlanPanel() {
  *_alive = false;
  // The watches and the timer stop before the details are closed: the close functions run code
  // from outside, and a state change made there would otherwise start a rebuild on a panel that is
  // being torn down.
  _stateChanged.stop();
  _hoverTimer.stop();
  // The map is emptied before the loop starts, so a close function that reaches back into the
  // panel cannot change the map being walked.
  for (auto& [tile, close] : std::exchange(_jobDetails, {})) {
    if (close) close();
  }
}

// The panel keeps what each tile opened, as tiles are built again on every change.
void PlanPanel::_openJob(const std::string& tile, const PlanJob& job, const std::string& title, Gtk::Widget& link) {
  // A tile has at most one detail open: the earlier one is closed before the hook opens the next.
  // The function is moved out and its entry erased first, so the map is settled and `open` no
  // longer needed by the time outside code runs.
  if (auto open = _jobDetails.find(tile); open != _jobDetails.end()) {
    std::function<void()> close = std::move(open->second);
    _jobDetails.erase(open);
    if (close) close();
  }
  _hooks.onJob(job, title, link);
  // Asked for after the hook has run, as the hook is what opens the detail. If nothing comes back
  // no entry is made, and the panel has nothing to close later.
  if (std::function<void()> close = takeJobDetailClose(link)) _jobDetails[tile] = std::move(close);
}

// A detail stays open while its key is still an item's number or an unfiled job's id. If job "j7"
// leaves the unfiled list to stand under item 12, the tile "j7" is gone and its detail closes. A
// null plan closes them all.
void PlanPanel::_closeGoneDetails(const ChatPlan* plan) {
  for (auto it = _jobDetails.begin(); it != _jobDetails.end();) {
    bool kept = false;
    if (plan) {
      for (const PlanItem& item : plan->items) kept = kept || std::to_string(item.id) == it->first;
      for (const UnfiledJob& job : plan->unfiled) kept = kept || job.job.id == it->first;
    }
    if (kept) {
      ++it;
      continue;
    }
    // Moved out and erased before the call, so the entry is no longer in the map while the close
    // function runs.
    std::function<void()> close = std::move(it->second);
    it = _jobDetails.erase(it);
    if (close) close();
  }
}

// Collects what a build depends on, for `_rebuild` to compare with the last build. State that a
// build reads but that is not collected here changes without the panel noticing until something
// else forces a build.
PlanPanel::Inputs PlanPanel::_inputs() const {
  Inputs in;
  auto found = _state.pins().plans().find(_chat);
  // There are two levels: no entry leaves `in.plan` empty and the build falls through to hidden,
  // failed or loading, while an entry with no plan in it means the answer is known and the panel
  // shows the empty text.
  if (found != _state.pins().plans().end()) in.plan = found->second;
  in.hidden = _state.pins().pinsHidden(_chat);
  in.failed = _state.pins().pinBarFailed().contains(_chat);
  if (const BotInfo* bot = _state.chatsState().bots().find(_chat)) in.bot = bot->name();
  in.jobs = _state.pins().workJobs(_chat);
  auto hidden = _state.pins().planHiddenAt().find(_chat);
  in.hiddenAt = hidden == _state.pins().planHiddenAt().end() ? 0 : hidden->second;
  if (in.plan && *in.plan) {
    // The sections are taken for the present time, so one that has appeared or gone through age
    // alone also makes the snapshot differ. Marks of sections not on show are left out and cause
    // no build. An unset mark stays distinct from false, as `_collapsed` treats them differently.
    const PlanSections sections = planSections(**in.plan, _now());
    for (const std::string& key : _visibleKeys(sections)) in.marks[key] = _state.pins().planCollapsed(_chat, key);
  }
  return in;
}

// Counts each wake, including those `_rebuild` drops because nothing it shows has changed;
// `_builds` counts only real builds.
void PlanPanel::_changed() {
  ++_wakes;
  _rebuild();
}

// Time alone can move an entry to another section or change a count. The counts of the last build
// are compared with those of now: if they differ, the whole body is built again, otherwise only
// the meta line and the running times get new text, which leaves tiles, focus and scrolling alone.
void PlanPanel::minuteChanged() {
  auto found = _state.pins().plans().find(_chat);
  if (found == _state.pins().plans().end() || !found->second) return;
  const double now = _now();
  if (timeCounts(*found->second, now) != _lastCounts) {
    // Forced, because the snapshot can be equal to the last one when only the clock has moved.
    _rebuild(true);
    return;
  }
  if (_meta != nullptr) _meta->set_text(metaText(_metaBot, _metaTime, now, _metaGroups));
  // Rows still waiting in `_deferred` are not in this list; they join it in `_placeTile` when they
  // are made.
  for (PlanItemTile* tile : _liveTiles) tile->retime();
}

void PlanPanel::_clear(Gtk::Box& box) {
  toolkit::dropChildren(box);
}

// The order matters: scroll offset and focus are read from the old widgets, then those are dropped
// along with every pointer to them, then the new ones are built and shown, and only then are
// offset and focus put back.
void PlanPanel::_rebuild(bool force) {
  Inputs in = _inputs();
  // With no earlier build `_last` is empty and the build goes ahead even when not forced.
  if (!force && _last && *_last == in) return;
  _last = in;
  ++_builds;
  // Read before the body is cleared, as an emptied list has no offset left to keep.
  const double scrolled = _scroller.get_vadjustment()->get_value();
  // Clearing the body destroys the focused header, so its section key is noted now;
  // `_sectionHeader` looks for the same key while building and records the new button.
  _refocusKey = _focusedHeader();
  _refocusHeader = nullptr;
  _clear(_body);
  // These hold bare pointers into the body just dropped, so they are emptied in the same turn,
  // before a tick or an idle turn can follow one.
  _tiles.clear();
  _liveTiles.clear();
  _deferred.clear();
  _eagerRows = 0;
  // Makes an idle fill left over from the previous build stop at its next turn, so two fills never
  // work through the same queue.
  ++_fillGeneration;
  _meta = nullptr;
  const ChatPlan* plan = in.plan && *in.plan ? &**in.plan : nullptr;
  _buildHeader(plan != nullptr);
  // A known answer wins over the hidden mark, that over a failure, and loading is what remains. So
  // a plan already at hand stays on show even if a later load fails.
  if (in.plan) {
    if (plan) {
      _buildPlan(*plan);
    } else {
      _buildEmpty();
    }
  } else if (in.hidden) {
    _buildEmpty();
  } else if (in.failed) {
    _buildError();
  } else {
    _buildLoading();
  }
  // The baseline for `minuteChanged`. It is taken on each build, also on those caused by state
  // changes, so a count that is already on show does not trigger another build at the next minute.
  _lastCounts = plan ? std::optional<TimeCounts>(timeCounts(*plan, _now())) : std::nullopt;
  _closeGoneDetails(plan);
  _clear(_footer);
  if (plan && !phoneForm(_form)) {
    auto* rule = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, palette::line(),
                                               message_list::Corners{0, 0, 0, 0});
    rule->set_size_request(-1, 1);
    _footer.pack_start(*rule, Gtk::PACK_SHRINK);
    auto* text = plainLabel(std::string(tr("Mỗi nút gửi một tin cho bot; bot sửa kế hoạch bằng plimo-plan, nên bảng "
                                           "luôn khớp việc thật.")),
                            palette::muted(), 12);
    toolkit::setControlKey(*text, "plan-footer");
    text->set_line_wrap(true);
    text->set_xalign(0);
    text->set_margin_start(16);
    text->set_margin_end(16);
    text->set_margin_top(10);
    text->set_margin_bottom(12);
    _footer.pack_start(*text, Gtk::PACK_SHRINK);
  }
  show_all_children();
  // Put back in the same turn, so a refresh does not throw the reader to the top; the adjustment
  // clamps the value to its range.
  _scroller.get_vadjustment()->set_value(scrolled);
  _restoreHeaderFocus();
  if (!_deferred.empty()) _scheduleFill();
}

// Gives the section key of the focused header, cut from the widget's name: "plan-group-12" gives
// "12". Focus elsewhere gives nothing. The prefix has to match the name set in `_sectionHeader`,
// or keyboard users lose their place at each rebuild.
std::optional<std::string> PlanPanel::_focusedHeader() const {
  static const std::string prefix = "plan-group-";
  // Before the panel stands in a window, as during the constructor's build, the toplevel is no
  // `Gtk::Window` and the cast gives null.
  auto* top = dynamic_cast<const Gtk::Window*>(get_toplevel());
  const Gtk::Widget* focus = top == nullptr ? nullptr : top->get_focus();
  if (focus == nullptr || !focus->is_ancestor(const_cast<Gtk::Box&>(_body))) return std::nullopt;
  const std::string name = focus->get_name();
  if (name.rfind(prefix, 0) != 0) return std::nullopt;
  return name.substr(prefix.size());
}

// Runs at the end of a build, once the new header stands in the window, since focus belongs to the
// window. If the section is gone or nothing had focus, no header was recorded and focus is left
// alone.
void PlanPanel::_restoreHeaderFocus() {
  if (_refocusHeader == nullptr) return;
  _refocusHeader->grab_focus();
  _refocusHeader = nullptr;
  _refocusKey.reset();
}

// `make` may run long after this call and after the plan it was built from is replaced, so it has
// to own what it uses: callers capture items and titles by value.
void PlanPanel::_addRow(Gtk::Box& rows, std::function<Gtk::Widget*()> make) {
  // The first rows come at once; the others follow in small batches on idle turns, so a long plan
  // opens without waiting for every tile.
  if (_eagerRows < kEagerRows && _deferred.empty()) {
    ++_eagerRows;
    rows.pack_start(*make(), Gtk::PACK_SHRINK);
    return;
  }
  // The bare pointer to `rows` holds because only a rebuild drops that box, and the rebuild
  // empties the queue in the same turn.
  _deferred.push_back({&rows, std::move(make)});
}

void PlanPanel::_scheduleFill() {
  std::weak_ptr<bool> alive = _alive;
  const int64_t generation = _fillGeneration;
  Glib::signal_idle().connect([this, alive, generation] {
    // `alive` is tested first: once the panel is gone, even reading `_fillGeneration` would touch
    // freed memory. A different generation means a newer build owns the queue and schedules its
    // own fill.
    if (alive.expired() || generation != _fillGeneration) return false;
    for (int k = 0; k < kBatchRows && !_deferred.empty(); ++k) {
      DeferredRow row = std::move(_deferred.front());
      // Taken off the queue before it is made, so each row is built once. Rows leave in the order
      // they were added, which keeps the order inside each section.
      _deferred.pop_front();
      Gtk::Widget* made = row.make();
      row.rows->pack_start(*made, Gtk::PACK_SHRINK);
      // The build's `show_all_children` ran before this row existed, so it has to be shown here.
      made->show_all();
    }
    // False ends the idle source once the queue is empty. The low priority lets input and drawing
    // go before the next batch.
    return !_deferred.empty();
  }, Glib::PRIORITY_LOW);
}

// Made anew on each build, as the menu button comes and goes with the plan. Phones get a sheet
// handle instead of the close button and the rule below.
void PlanPanel::_buildHeader(bool hasPlan) {
  _clear(_header);
  const bool phone = phoneForm(_form);
  if (phone) {
    auto* handle = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, palette::line(),
                                                 message_list::Corners{2, 2, 2, 2});
    toolkit::setControlKey(*handle, "plan-sheet-handle");
    handle->set_size_request(40, 4);
    handle->set_halign(Gtk::ALIGN_CENTER);
    handle->set_margin_top(8);
    _header.pack_start(*handle, Gtk::PACK_SHRINK);
  }
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  bar->set_margin_start(16);
  bar->set_margin_end(8);
  if (!phone) bar->set_size_request(-1, 62);
  auto* title = plainLabel(std::string(tr("Kế hoạch")), PlimoPalette::current().text, phone ? 19 : 16, true);
  title->set_xalign(0);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  bar->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  if (hasPlan) {
    // Used without a test for the end: `hasPlan` comes from this same map in the same turn, so the
    // entry is there. A caller passing true without a plan would break this.
    auto found = _state.pins().plans().find(_chat);
    bar->pack_start(*_menuButton(*found->second), Gtk::PACK_SHRINK);
  }
  if (!phone) {
    auto* close = chatCloseButton("plan-close", std::string(tr("Đóng")));
    close->set_valign(Gtk::ALIGN_CENTER);
    close->signal_clicked().connect([this] { _close(); });
    bar->pack_start(*close, Gtk::PACK_SHRINK);
  }
  _header.pack_start(*bar, Gtk::PACK_SHRINK);
  if (!phone) {
    auto* rule = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, palette::line(),
                                               message_list::Corners{0, 0, 0, 0});
    rule->set_size_request(-1, 1);
    _header.pack_start(*rule, Gtk::PACK_SHRINK);
  }
  _header.show_all();
}

// Holds no live data; the next change of the snapshot replaces it with whatever became known.
void PlanPanel::_buildLoading() {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 14);
  toolkit::setControlKey(*column, "plan-loading");
  column->set_margin_start(16);
  column->set_margin_end(16);
  column->set_margin_top(16);
  for (int k = 0; k < 4; ++k) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    toolkit::setControlKey(*row, "plan-skeleton-" + std::to_string(k));
    row->pack_start(*dot(palette::panelHigh(), 28), Gtk::PACK_SHRINK);
    auto* bars = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    bars->set_valign(Gtk::ALIGN_CENTER);
    bars->pack_start(*skeletonBar(k % 2 == 0 ? 0.72 : 0.56, 12), Gtk::PACK_SHRINK);
    bars->pack_start(*skeletonBar(0.38, 10), Gtk::PACK_SHRINK);
    row->pack_start(*bars, Gtk::PACK_EXPAND_WIDGET);
    column->pack_start(*row, Gtk::PACK_SHRINK);
  }
  _body.pack_start(*column, Gtk::PACK_SHRINK);
}

void PlanPanel::_buildError() {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  toolkit::setControlKey(*column, "plan-error");
  column->set_valign(Gtk::ALIGN_CENTER);
  column->set_vexpand(true);
  column->set_margin_top(48);
  const Argb error = palette::tone(0xFFFCA5A5, 0xFFB91C1C);
  auto* glyph = plainLabel("error_outline", error, 28);
  glyph->get_style_context()->add_class("plimo-icon");
  column->pack_start(*glyph, Gtk::PACK_SHRINK);
  auto* text = plainLabel(std::string(tr("Không tải được tin ghim và kế hoạch.")), error, 13.5);
  text->set_line_wrap(true);
  text->set_justify(Gtk::JUSTIFY_CENTER);
  column->pack_start(*text, Gtk::PACK_SHRINK);
  auto* retry = Gtk::make_managed<Gtk::Button>();
  auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  inner->pack_start(*chatIcon("refresh"), Gtk::PACK_SHRINK);
  inner->pack_start(*Gtk::make_managed<Gtk::Label>(std::string(tr("Thử lại"))), Gtk::PACK_SHRINK);
  retry->add(*inner);
  // The button's child is a box whose first label is the icon's name, so the spoken name is set by
  // hand.
  retry->get_accessible()->set_name(std::string(tr("Thử lại")));
  retry->set_halign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(*retry, "plan-retry");
  // Only starts the load. The error stays on show until the state reports a change and `_rebuild`
  // finds a different snapshot.
  retry->signal_clicked().connect([this] { async::spawn(_state.owned(_state.pins().loadPinBar(_chat)), "plan"); });
  column->pack_start(*retry, Gtk::PACK_SHRINK);
  _body.pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
}

// Serves two cases: the chat is known to have no plan, or its pins are hidden and no answer is
// held.
void PlanPanel::_buildEmpty() {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  toolkit::setControlKey(*column, "plan-empty");
  column->set_margin_top(48);
  column->set_margin_start(24);
  column->set_margin_end(24);
  // A corner radius of 28 on a 56 px square gives a full circle.
  auto* circle = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, palette::panelHigh(),
                                               message_list::Corners{28, 28, 28, 28});
  circle->set_size_request(56, 56);
  circle->set_halign(Gtk::ALIGN_CENTER);
  Gtk::Label* glyph = chatIcon("checklist");
  glyph->set_valign(Gtk::ALIGN_CENTER);
  glyph->set_vexpand(true);
  circle->pack_start(*glyph, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*circle, Gtk::PACK_SHRINK);
  auto* title = plainLabel(std::string(tr("Chưa có kế hoạch nào")), PlimoPalette::current().text, 16, true);
  column->pack_start(*title, Gtk::PACK_SHRINK);
  auto* text = plainLabel(std::string(tr("Bot nhận việc là kế hoạch hiện ở đây, chia nhóm theo luồng. Gõ /plan để "
                                         "hỏi bot.")),
                          palette::muted(), 13.5);
  text->set_line_wrap(true);
  text->set_justify(Gtk::JUSTIFY_CENTER);
  column->pack_start(*text, Gtk::PACK_SHRINK);
  _body.pack_start(*column, Gtk::PACK_SHRINK);
}

// Picks the wording by age: 59 s reads as just updated, 3599 s as 59 minutes, 7199 s as 1 hour,
// and hours go on past a day, so 90000 s is 25 hours. A missing or unusable time, or one ahead of
// the clock, counts as age 0.
std::string PlanPanel::metaText(const std::string& bot, PlanSeconds updated, double now, int64_t groups) {
  int64_t s = 0;
  if (const PlanSeconds t = planTime(updated)) {
    // The clock is cut to whole seconds before subtracting: 100.9 against an update at 40.5 gives
    // floor(100 - 40.5) = 59, still under a minute though 60.4 s have gone by.
    const double nowSeconds = std::floor(std::floor(now * 1000) / 1000);
    s = std::max<int64_t>(0, static_cast<int64_t>(std::floor(nowSeconds - *t)));
  }
  std::string text;
  if (s < 60) {
    text = trf("{bot} · vừa cập nhật · {k} nhóm", {{"bot", bot}, {"k", groups}});
  } else if (s < 3600) {
    text = trf("{bot} · cập nhật {n} phút trước · {k} nhóm", {{"bot", bot}, {"n", s / 60}, {"k", groups}});
  } else {
    text = trf("{bot} · cập nhật {n} giờ trước · {k} nhóm", {{"bot", bot}, {"n", s / 3600}, {"k", groups}});
  }
  static const std::string kSeparator = " · ";
  // Without a bot name the text would open with the separator. Only a leading one is removed, so a
  // translation that puts the name elsewhere stays as it is.
  if (bot.empty() && text.rfind(kSeparator, 0) == 0) text.erase(0, kSeparator.size());
  return text;
}

// Gathers the numbers that can change with the clock alone, for `minuteChanged` to compare. `aged`
// catches what the summary counts may miss: one deployed item growing too old turns 0 into 1 while
// the other three stay the same, and that is enough for a new build.
PlanPanel::TimeCounts PlanPanel::timeCounts(const ChatPlan& plan, double now) {
  const PlanSummary s = planSummary(plan, now);
  int64_t aged = 0;
  auto old = [now](PlanSeconds t) {
    const PlanSeconds usable = planTime(t);
    // Compared in rounded milliseconds, so floating-point noise in the subtraction cannot hold an
    // entry just short of the limit. Exactly at the limit counts as old; without a usable time an
    // entry never does.
    return usable && std::round((now - *usable) * 1000) >= kPlanRecentSeconds * 1000;
  };
  for (const PlanItem& item : plan.items) {
    if (item.status != PlanStatus::deployed) continue;
    // An item with no usable end time is aged by its start instead.
    if (old(planTime(item.endedAt) ? item.endedAt : item.startedAt)) ++aged;
  }
  for (const UnfiledJob& job : plan.unfiled) {
    if (!job.job.running() && !job.job.ended() && old(job.job.endedAt)) ++aged;
  }
  return {s.failed, s.done, s.cancelled, aged};
}

// Also stores the meta line's label and its parts in members, from which `minuteChanged` writes
// the line again without going through the plan.
Gtk::Widget* PlanPanel::_summaryBlock(const ChatPlan& plan, const PlanSummary& summary, size_t groups, double now) {
  auto* block = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  block->set_margin_start(16);
  block->set_margin_end(16);
  block->set_margin_top(14);
  block->set_margin_bottom(6);
  const std::string headline = plan.hasOpenWork()
                                   ? joined({countText("{n} đang làm", summary.active), countText("{n} chờ", summary.pending)})
                                   : std::string(tr("Không còn việc đang mở"));
  auto* head = plainLabel(headline, PlimoPalette::current().text, 19, true);
  head->set_xalign(0);
  toolkit::setControlKey(*head, "plan-summary");
  block->pack_start(*head, Gtk::PACK_SHRINK);
  // `_rebuild` sets `_last` before it builds, so this is the name from the current snapshot.
  _metaBot = _last ? _last->bot : std::string();
  _metaTime = plan.updatedAt ? plan.updatedAt : plan.createdAt;
  _metaGroups = static_cast<int64_t>(groups);
  _meta = plainLabel(metaText(_metaBot, _metaTime, now, _metaGroups), palette::muted(), 12.5);
  _meta->set_xalign(0);
  _meta->set_ellipsize(Pango::ELLIPSIZE_END);
  toolkit::setControlKey(*_meta, "plan-meta");
  block->pack_start(*_meta, Gtk::PACK_SHRINK);
  if (plan.hasOpenWork()) {
    const std::vector<PlanSegment> segments = planBarSegments(plan);
    auto* barRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, segments.size() > 20 ? 1 : 3);
    toolkit::setControlKey(*barRow, "plan-bigbar");
    barRow->set_homogeneous(false);
    barRow->set_size_request(-1, 8);
    int64_t total = 0;
    // A weight below 1 counts as 1, so no segment vanishes and the total is not zero when there
    // are segments. The same floor has to be used when drawing, or the widths no longer add up.
    for (const PlanSegment& s : segments) total += std::max<int64_t>(1, s.second);
    const int gap = segments.size() > 20 ? 1 : 3;
    // One drawing for the whole bar: the weights share the width exactly, whatever the count.
    auto* area = Gtk::make_managed<Gtk::DrawingArea>();
    area->set_hexpand(true);
    area->set_size_request(-1, 8);
    // The segments are captured by value, as draws come long after this call has returned.
    area->signal_draw().connect([area, segments, total, gap](const Cairo::RefPtr<Cairo::Context>& cr) {
      // The gaps are taken off first and the rest is shared by weight. Weights 0, 3 and 1 count as
      // 1, 3 and 1; on 206 px with gaps of 3 that leaves 200 px, so the segments get 40, 120 and
      // 40.
      const double width = area->get_allocated_width() - double(gap) * double(segments.size() - 1);
      double x = 0;
      for (const PlanSegment& s : segments) {
        const double w = width * double(std::max<int64_t>(1, s.second)) / double(total);
        addRoundedRect(cr, x, 0, w, 8, 3);
        fillWith(cr, statusColor(s.first), s.first == PlanStatus::pending ? 0.35 : 1.0);
        cr->fill();
        x += w + gap;
      }
      return true;
    });
    barRow->pack_start(*area, Gtk::PACK_EXPAND_WIDGET);
    for (size_t k = 0; k < segments.size(); ++k) {
      // Named, sizeless marks: automation counts the segments and reads their status.
      auto* mark = Gtk::make_managed<Gtk::Label>();
      toolkit::setControlKey(*mark, "plan-bar-seg-" + std::to_string(k));
      mark->set_tooltip_text(std::string(planStatusName(segments[k].first)));
      mark->set_size_request(0, 0);
      // Keeps the build's `show_all_children` from showing the marks, so they stay in the tree
      // without taking room.
      mark->set_no_show_all(true);
      barRow->pack_start(*mark, Gtk::PACK_SHRINK);
    }
    // The gaps are drawn inside the area, so the row adds none of its own.
    barRow->set_spacing(0);
    block->pack_start(*barRow, Gtk::PACK_SHRINK);
  }
  auto* legend = Gtk::make_managed<Gtk::FlowBox>();
  legend->set_selection_mode(Gtk::SELECTION_NONE);
  legend->set_column_spacing(14);
  legend->set_row_spacing(6);
  legend->set_homogeneous(false);
  legend->set_max_children_per_line(4);
  toolkit::setControlKey(*legend, "plan-legend");
  auto entry = [legend](Argb colour, const std::string& text) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    row->pack_start(*dot(colour, 8), Gtk::PACK_SHRINK);
    row->pack_start(*plainLabel(text, palette::muted(), 12.5), Gtk::PACK_SHRINK);
    legend->add(*row);
  };
  if (summary.active > 0) entry(palette::teal(), trf("{n} đang làm", {{"n", summary.active}}));
  if (summary.pending > 0) entry(palette::muted(), trf("{n} chờ", {{"n", summary.pending}}));
  // Shown as soon as either number is above zero, and then with both: no done and 2 cancelled
  // reads "0 xong · 2 huỷ trong 24 giờ".
  if (summary.done + summary.cancelled > 0) {
    entry(palette::stDone(), trf("{n} xong · {m} huỷ trong 24 giờ", {{"n", summary.done}, {"m", summary.cancelled}}));
  }
  if (summary.failed > 0) entry(palette::rose(), trf("{n} lỗi", {{"n", summary.failed}}));
  block->pack_start(*legend, Gtk::PACK_SHRINK);
  return block;
}

// The user's own mark comes first, also when it says expanded; the rules below are defaults for
// sections never touched. Unfiled jobs start open and finished work starts collapsed on every
// form.
bool PlanPanel::_collapsed(const std::string& key, const std::optional<PlanCurrent>& current) const {
  if (std::optional<bool> mark = _state.pins().planCollapsed(_chat, key)) return *mark;
  if (key == "unfiled") return false;
  if (key == "done") return true;
  if (phoneForm(_form)) {
    // On phones only the group of the current item starts open: with that item in group 3, "3" is
    // open and "4" collapsed. If the current entry is an unfiled job, or there is none, all
    // numbered groups start collapsed.
    return !(current && current->item && std::to_string(current->item->group) == key);
  }
  // Wide forms: a group waits collapsed while every open item of it is pending.
  auto found = _state.pins().plans().find(_chat);
  if (found == _state.pins().plans().end() || !found->second) return false;
  bool anyOpen = false;
  for (const PlanItem& item : found->second->items) {
    if (std::to_string(item.group) != key || !isOpenStatus(item.status)) continue;
    anyOpen = true;
    // One open item past pending is enough to keep the group open, so the search ends here.
    if (item.status != PlanStatus::pending) return false;
  }
  // Two pending items give true. A group without any open item gives false, so its recently
  // finished items stay on show.
  return anyOpen;
}

// Only stores the mark. The header and rows on show are not touched here; they change with the
// next build, since the marks are part of the snapshot.
void PlanPanel::_setCollapsed(const std::string& key, bool collapsed) {
  _state.pins().setPlanCollapsed(_chat, key, collapsed);
}

// Reads the live job list, not the plan. A job with no status text yet shows its title, and one
// missing from the list gives no step at all.
std::optional<std::string> PlanPanel::_step(const std::string& jobId) const {
  for (const WorkJob& job : _state.pins().workJobs(_chat)) {
    if (job.id == jobId) return job.status.empty() ? job.title : job.status;
  }
  return std::nullopt;
}

// Returns a copy, so what the caller holds does not depend on the list staying as it is.
std::optional<WorkJob> PlanPanel::_liveJob(const std::string& jobId) const {
  for (const WorkJob& job : _state.pins().workJobs(_chat)) {
    if (job.id == jobId) return job;
  }
  return std::nullopt;
}

Gtk::Widget* PlanPanel::_sectionHeader(const std::string& key, const std::string& title, Argb colour,
                                       const std::string& counts, bool collapsed, bool tag) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_relief(Gtk::RELIEF_NONE);
  button->get_style_context()->add_class("plan-group-header");
  button->set_size_request(-1, 38);
  toolkit::setControlKey(*button, "plan-group-" + key);
  // The header that had focus before the rebuild is recorded here and focused at the end by
  // `_restoreHeaderFocus`.
  if (_refocusKey == key) _refocusHeader = button;
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  // The turn outlives the header's builds: a collapse or expand turns the chevron from where it was.
  std::unique_ptr<toolkit::ImplicitAnimation>& turn = _chevronTurns[key];
  const double upright = collapsed ? -90 : 0;
  // On the first build the turn starts at its resting angle, so opening the panel animates
  // nothing. Later builds steer the existing turn from wherever it stands, even in mid-turn.
  if (!turn) {
    turn = std::make_unique<toolkit::ImplicitAnimation>(_frames, std::chrono::milliseconds(200), toolkit::Curve::easeOut(),
                                                        upright, [this](double) { _body.queue_draw(); });
  } else {
    // Read again on each build, so a change of the platform's animation setting takes effect
    // without reopening the panel.
    turn->setEnabled(toolkit::platformAnimationsOn());
    turn->animateTo(upright);
  }
  // The chevron keeps a bare pointer to the animation owned by `_chevronTurns`, so an entry must
  // not be removed while a header using it can still draw.
  auto* chevron = Gtk::make_managed<Chevron>([t = turn.get()] { return t->value(); });
  toolkit::setControlKey(*chevron, "plan-chev-" + key);
  row->pack_start(*chevron, Gtk::PACK_SHRINK);
  // Goes through `Glib::ustring`, as upper-casing by bytes would damage Vietnamese letters.
  auto* name = plainLabel(Glib::ustring(title).uppercase(), colour, 11.5, true);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  row->pack_start(*name, Gtk::PACK_SHRINK);
  if (tag) {
    auto* chip = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, withAlpha(palette::amber(), 0.12),
                                               message_list::Corners{8, 8, 8, 8});
    auto* text = plainLabel(std::string(tr("tự hiện")), palette::amber(), 11);
    text->set_margin_start(6);
    text->set_margin_end(6);
    chip->pack_start(*text, Gtk::PACK_SHRINK);
    chip->set_tooltip_text(std::string(tr("Việc độc lập (plimo-job) chưa gắn vào việc nào")));
    chip->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*chip, Gtk::PACK_SHRINK);
  }
  auto* countLabel = plainLabel(counts, palette::muted(), 12);
  countLabel->set_xalign(1);
  countLabel->set_ellipsize(Pango::ELLIPSIZE_END);
  row->pack_start(*countLabel, Gtk::PACK_EXPAND_WIDGET);
  button->add(*row);
  const std::string spoken = counts.empty() ? trf("Nhóm {g}", {{"g", title}}) : trf("Nhóm {g}, {c}", {{"g", title}, {"c", counts}});
  button->get_accessible()->set_name(spoken);
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(button->gobj()))) {
    AtkStateSet* states = atk_object_ref_state_set(atk);
    atk_state_set_add_state(states, ATK_STATE_EXPANDABLE);
    g_object_unref(states);
    atk_object_set_description(atk, std::string(collapsed ? tr("Đã thu gọn") : tr("Đã mở rộng")).c_str());
  }
  // `collapsed` is the state this header was built with, so the click asks for the opposite of
  // what is on show; the next build brings a header with the new value.
  button->signal_clicked().connect([this, key, collapsed] { _setCollapsed(key, !collapsed); });
  // Left collapses and Right expands, unlike a click, which toggles. Both are swallowed even when
  // there is nothing to change, so the key does not move the focus sideways.
  button->signal_key_press_event().connect([this, key, collapsed](GdkEventKey* event) {
    if (event->keyval == GDK_KEY_Left) {
      if (!collapsed) _setCollapsed(key, true);
      return true;
    }
    if (event->keyval == GDK_KEY_Right) {
      if (collapsed) _setCollapsed(key, false);
      return true;
    }
    return false;
  }, false);
  return button;
}

// The step is looked up only for an item in work that has a job. The `actions` closure holds its
// own copy of the item, and the pointer it passes on is to that copy, so it stays good after the
// plan is replaced.
Gtk::Widget* PlanPanel::_itemTile(const PlanItem& item, const std::string& group, bool chip, bool current) {
  PlanItemTile::Input in{.item = item,
                         .group = group,
                         .chip = chip,
                         .step = item.status == PlanStatus::doing && item.job ? _step(item.job->id) : std::nullopt,
                         .actions = [this, item, current](bool show) { return _actions(show, current, &item, nullptr); }};
  return _placeTile(std::to_string(item.id), current, std::move(in));
}

// Keyed by the job's id where `_itemTile` uses the item's number; both kinds share `_tiles`, the
// hover id and the map of open details.
Gtk::Widget* PlanPanel::_unfiledTile(const UnfiledJob& job, bool current) {
  PlanItemTile::Input in{.unfiled = job,
                         .group = std::string(tr("Chưa xếp")),
                         .step = job.job.running() ? _step(job.job.id) : std::nullopt,
                         .actions = [this, job, current](bool show) { return _actions(show, current, nullptr, &job); }};
  return _placeTile(job.job.id, current, std::move(in));
}

// Fills in what both kinds of tile share and registers the result. It may run on a later idle
// turn, so `_tiles`, `_liveTiles` and `_currentRef` are complete only once `_deferred` is empty.
Gtk::Widget* PlanPanel::_placeTile(const std::string& id, bool current, PlanItemTile::Input in) {
  in.now = _now;
  in.current = current;
  // The hovered id is kept on the panel, so a tile rebuilt under the pointer comes up hovered.
  in.hovered = _hoverId == id;
  in.liveJob = [this](const std::string& jobId) { return _liveJob(jobId); };
  if (_hooks.onJob) {
    in.onJob = [this, id](const PlanJob& job, const std::string& title, Gtk::Widget& link) {
      _openJob(id, job, title, link);
    };
  }
  // Phones open a tile's actions by tapping, wide forms by hovering; a tile gets only one of the
  // two callbacks.
  if (phoneForm(_form)) {
    in.onTap = [this, id, current] { _toggle(id, current); };
  } else {
    in.onHover = [this, id](bool entering) { _hovered(id, entering); };
  }
  auto* tile = Gtk::make_managed<PlanItemTile>(std::move(in));
  _tiles[id] = tile;
  if (tile->live()) _liveTiles.push_back(tile);
  if (current) _currentRef = id;
  return tile;
}

void PlanPanel::_buildPlan(const ChatPlan& plan) {
  // One reading of the clock serves sections, summary and counts, so an entry close to an age
  // limit cannot be counted one way and listed another.
  const double now = _now();
  const PlanSections sections = planSections(plan, now);
  const PlanSummary summary = planSummary(plan, now);
  const std::optional<PlanCurrent> current = planCurrent(plan);
  const UnfiledCounts unfiled = unfiledCounts(plan, now);
  std::map<int64_t, std::string> titles;
  for (const PlanGroup& g : plan.groups) titles[g.id] = g.title;
  // Set again by `_placeTile` when the current tile is made, which can be after this method has
  // returned.
  _currentRef.clear();

  auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  list->pack_start(*_summaryBlock(plan, summary, sections.groups.size(), now), Gtk::PACK_SHRINK);
  bool currentShown = false;
  std::string soughtRef;  // the current entry's tile, which may be among the rows built later
  // `rows` is called at once, and only for an open section, so it may capture locals by reference.
  // A collapsed section makes no tiles, and a current entry inside it is not sought.
  auto section = [&](const std::string& key, Gtk::Widget* header, bool collapsed, const std::function<void(Gtk::Box&)>& rows) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    toolkit::setControlKey(*box, "plan-section-" + key);
    header->set_margin_start(8);
    header->set_margin_end(8);
    header->set_margin_top(6);
    box->pack_start(*header, Gtk::PACK_SHRINK);
    if (!collapsed) {
      auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
      inner->set_margin_start(8);
      inner->set_margin_end(8);
      rows(*inner);
      box->pack_start(*inner, Gtk::PACK_SHRINK);
    }
    list->pack_start(*box, Gtk::PACK_SHRINK);
  };

  if (!sections.unfiled.empty()) {
    const bool collapsed = _collapsed("unfiled", current);
    const std::string counts = joined({countText("{n} đang làm", unfiled.running), countText("{n} lỗi", unfiled.recentFailed),
                                       countText("{n} xong", unfiled.done)});
    section("unfiled", _sectionHeader("unfiled", std::string(tr("Chưa xếp")), palette::amber(), counts, collapsed, true),
            collapsed, [&](Gtk::Box& rows) {
              for (const UnfiledJob& job : sections.unfiled) {
                const bool isCurrent = current && current->unfiled && *current->unfiled == job;
                currentShown = currentShown || isCurrent;
                if (isCurrent) soughtRef = job.job.id;
                // Unlike the enclosing lambda this closure outlives the method, so it copies the
                // job.
                _addRow(rows, [this, job, isCurrent] { return _unfiledTile(job, isCurrent); });
              }
            });
  }
  for (const GroupSection& g : sections.groups) {
    const std::string key = std::to_string(g.group.id);
    int64_t working = 0, waiting = 0, done = 0, cancelled = 0;
    // The conditional picks which counter to raise: pending items wait, other open ones are being
    // worked on. Open items doing, pending, pending with one recent done item give "1 đang làm · 2
    // chờ · 1 xong".
    for (const PlanItem& item : g.open) (item.status == PlanStatus::pending ? waiting : working) += 1;
    for (const PlanItem& item : g.recent) (item.status == PlanStatus::done ? done : cancelled) += 1;
    const std::string counts = joined({countText("{n} đang làm", working), countText("{n} chờ", waiting),
                                       countText("{n} xong", done), countText("{n} huỷ", cancelled)});
    const bool collapsed = _collapsed(key, current);
    section(key, _sectionHeader(key, g.group.title, palette::tealText(), counts, collapsed, false), collapsed,
            [&](Gtk::Box& rows) {
              auto add = [&](const PlanItem& item) {
                const bool isCurrent = current && current->item && current->item->id == item.id;
                currentShown = currentShown || isCurrent;
                if (isCurrent) soughtRef = std::to_string(item.id);
                _addRow(rows, [this, item, title = g.group.title, isCurrent] {
                  return _itemTile(item, title, false, isCurrent);
                });
              };
              for (const PlanItem& item : g.open) add(item);
              for (const PlanItem& item : g.recent) add(item);
            });
  }
  if (!sections.earlier.empty()) {
    const int64_t n = static_cast<int64_t>(sections.earlier.size());
    const bool collapsed = _collapsed("done", current);
    section("done",
            _sectionHeader("done", std::string(tr("Đã xong")), palette::stDone(),
                           trf("{n} việc · giữ 30 ngày", {{"n", n}}), collapsed, false),
            collapsed, [&](Gtk::Box& rows) {
              // With 33 earlier items and a limit of 20, 20 tiles are added and then a button
              // offering the other 13.
              const int64_t shown = std::min(_doneLimit, n);
              for (int64_t k = 0; k < shown; ++k) {
                const PlanItem& item = sections.earlier[static_cast<size_t>(k)];
                auto title = titles.find(item.group);
                // These items come from different groups, so each tile is given its group's name;
                // a group no longer in the plan gives an empty one.
                _addRow(rows, [this, item, group = title == titles.end() ? std::string() : title->second] {
                  return _itemTile(item, group, true, false);
                });
              }
              if (shown < n) {
                // Goes through `_addRow` like the tiles, so it stays below them even when they are
                // made later.
                _addRow(rows, [this, left = n - shown]() -> Gtk::Widget* {
                  Gtk::Button* more = textButton(trf("Xem thêm {n} việc", {{"n", left}}), palette::tealText());
                  toolkit::setControlKey(*more, "plan-done-more");
                  more->signal_clicked().connect([this] {
                    _doneLimit += kDoneStep;
                    // Forced, because the limit is not part of the snapshot. It stays raised for
                    // the panel's later builds.
                    _rebuild(true);
                  });
                  return more;
                });
              }
            });
  }
  auto* space = Gtk::make_managed<Gtk::Box>();
  space->set_size_request(-1, 16);
  list->pack_start(*space, Gtk::PACK_SHRINK);
  _body.pack_start(*list, Gtk::PACK_SHRINK);

  // Once per opening: bring the current entry into view when its section is open.
  if (!_sought) {
    // Set even when there is nothing to seek, so a later rebuild does not pull the list away from
    // where the user has scrolled.
    _sought = true;
    if (currentShown && !soughtRef.empty()) _seekCurrent(soughtRef, 0);
  }
}

// After the next frame: shows the tile of `ref` once it is built and laid out; until then the list
// steps down a viewport per frame, at most 60 times and never past its end.
void PlanPanel::_seekCurrent(const std::string& ref, int attempt) {
  std::weak_ptr<bool> alive = _alive;
  const int64_t generation = _fillGeneration;
  // On the next frame, not the next idle turn: idle turns come many times between two layouts, and
  // the steps must see the rows the previous one let in.
  add_tick_callback([this, alive, ref, attempt, generation](const Glib::RefPtr<Gdk::FrameClock>&) {
    // Each tick callback runs once: every path returns false, and going on means a new call with
    // `attempt` raised by one. A panel that is gone or unmapped ends the search.
    if (alive.expired() || !get_mapped()) return false;
    Glib::RefPtr<Gtk::Adjustment> v = _scroller.get_vadjustment();
    // After a rebuild the tile counts as not found for this one frame; the following call picks up
    // the new generation.
    auto tile = generation == _fillGeneration ? _tiles.find(ref) : _tiles.end();
    int x = 0, y = 0;
    // GTK reports a height of 1 for a widget not laid out yet, so such a tile has no position to
    // scroll to.
    if (tile != _tiles.end() && tile->second->get_allocated_height() > 1 &&
        tile->second->translate_coordinates(_body, 0, 0, x, y)) {
      const double bottom = y + tile->second->get_allocated_height();
      // In view: done. Otherwise move to it and look again after the next layout, since the list
      // may not have grown to its final height yet and the adjustment clamps the move.
      if (y >= v->get_value() && bottom <= v->get_value() + v->get_page_size() + 1) return false;
      if (attempt > 60) return false;
      // Bottom first, then top, so for a tile taller than the viewport the top wins. With a page
      // of 400, a tile from 500 to 560 moves the list to 160, while one from 500 to 1000 moves it
      // to 600 and then back to 500.
      if (bottom > v->get_value() + v->get_page_size()) v->set_value(bottom - v->get_page_size());
      if (y < v->get_value()) v->set_value(y);
      _seekCurrent(ref, attempt + 1);
      return false;
    }
    if (attempt > 60) return false;
    const double end = std::max(0.0, v->get_upper() - v->get_page_size());
    // At the end of the list with no rows left to make and no such tile, more steps cannot find
    // it. A tile that exists but is not laid out yet keeps the search going.
    if (v->get_value() >= end && _deferred.empty() && tile == _tiles.end()) return false;
    v->set_value(std::min(end, v->get_value() + v->get_page_size()));
    _seekCurrent(ref, attempt + 1);
    return false;
  });
}

// Down and Up walk the controls in Tab order. The result of `child_focus` is not looked at, so
// past the last control the key is still swallowed and does not scroll the list.
bool PlanPanel::_key(GdkEventKey* event) {
  switch (event->keyval) {
    case GDK_KEY_Escape:
      _close();
      return true;
    case GDK_KEY_Down:
      child_focus(Gtk::DIR_TAB_FORWARD);
      return true;
    case GDK_KEY_Up:
      child_focus(Gtk::DIR_TAB_BACKWARD);
      return true;
    default:
      return false;
  }
}

// Shared by the close button and Escape. The panel does not remove itself; without the hook both
// do nothing.
void PlanPanel::_close() {
  if (_hooks.onClose) _hooks.onClose();
}

}  // namespace plimo::chat
