/*
 * Builds one plan tile from a plan item or an unfiled job and keeps its time text, highlight and
 * action row up to date. The constructor sets the id, connects the events and calls _build, which
 * lays out the widgets once from the input. After that, pointer and focus events change flags that
 * _paint and _refreshActions read, setHovered brings in the panel's own mark, and retime rewrites
 * the live time label. Status, title, note and step are not read again for display, so a change in
 * them needs a new tile.
 */
#include "app/screens/chat/bot/plan_item_tile.h"

#include <cmath>

#include <atk/atk.h>
#include <glibmm/datetime.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>

#include "app/controls/plan_status.h"
#include "app/controls/rounded_rect.h"
#include "app/localisation/localisation.h"
#include "app/message_list/unread_labels.h"
#include "app/records/plan_rules.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"

namespace plimo::chat {

namespace {

std::string two(int n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

// Joins the non-empty texts with " · ".
std::string joined(std::initializer_list<std::string> texts) {
  std::string out;
  for (const std::string& t : texts) {
    if (t.empty()) continue;
    if (!out.empty()) out += " · ";
    out += t;
  }
  return out;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// "" when the time is absent or unusable.
std::string whenOr(double now, PlanSeconds t, bool date = false) {
  const PlanSeconds usable = planTime(t);
  return usable ? planWhen(now, *usable, date) : std::string();
}

// The time passed since t, cut down to whole seconds before it is worded; "" when the time is
// absent or unusable.
std::string since(double now, PlanSeconds t) {
  const PlanSeconds usable = planTime(t);
  if (!usable) return {};
  return message_list::minuteDuration(static_cast<int64_t>(std::floor(now - *usable)));
}

void fillWith(const Cairo::RefPtr<Cairo::Context>& cr, Argb colour, double opacity = 1.0) {
  const Rgba c = toRgba(colour);
  cr->set_source_rgba(c.red, c.green, c.blue, c.alpha * opacity);
}

// The status of a tile: an unfiled job is doing while it runs, failed once ended, else done.
std::pair<PlanStatus, bool> tileState(const PlanItem* item, const UnfiledJob* unfiled) {
  // The item decides whenever there is one; without it unfiled is dereferenced and must not be
  // null.
  if (item != nullptr) return {item->status, item->failed()};
  if (unfiled->job.running()) return {PlanStatus::doing, false};
  if (unfiled->job.ended()) return {PlanStatus::doing, true};
  return {PlanStatus::done, false};
}

}  // namespace

std::string planWhen(double now, double seconds, bool date) {
  const int64_t ms = static_cast<int64_t>(std::llround(seconds * 1000));
  // Integer division cuts toward zero, so times before 1970 need one second less to round down:
  // -1500 ms gives -1 and then -2, while -2000 ms has no remainder and stays -2.
  Glib::DateTime at = Glib::DateTime::create_now_local(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  // A time outside the range GLib can represent gives an empty DateTime, and reading its fields
  // would be invalid.
  if (!at) return {};
  const std::string hm = two(at.get_hour()) + ":" + two(at.get_minute());
  // For a time ahead of now the difference is negative, so it also takes the short form.
  if (!date && now - seconds < kPlanRecentSeconds) return hm;
  return two(at.get_day_of_month()) + "/" + two(at.get_month()) + " " + hm;
}

// Failure is checked before anything else, then the unfiled job, and the item's status comes last.
// The flag is true for work still running or in review, whose text grows with the clock, and false
// for fixed texts such as an end time or an exit code.
std::pair<std::string, bool> planTileTime(const PlanItem* item, const UnfiledJob* unfiled, double now, bool chip) {
  const auto [status, failed] = tileState(item, unfiled);
  const PlanJob* job = item != nullptr ? (item->job ? &*item->job : nullptr) : &unfiled->job;
  if (failed) {
    // A failure without a known exit code gets no time text; the status chip still shows the
    // failure.
    if (job == nullptr || !job->exitCode) return {"", false};
    return {trf("thoát mã {n}", {{"n", *job->exitCode}}), false};
  }
  if (unfiled != nullptr) {
    // Ended jobs were handled as failures above, so a job that is not running here counts as done.
    if (!unfiled->job.running()) {
      const std::string t = whenOr(now, unfiled->job.endedAt);
      return {t.empty() ? "" : trf("xong {t}", {{"t", t}}), false};
    }
    return {since(now, unfiled->job.startedAt), true};
  }
  switch (status) {
    case PlanStatus::cancelled: {
      // The chip flag is passed on as the date flag, so a tile that shows its group's chip gives
      // the day as well, even for a recent time.
      const std::string t = whenOr(now, item->endedAt, chip);
      return {t.empty() ? "" : trf("huỷ {t}", {{"t", t}}), false};
    }
    case PlanStatus::done: {
      const std::string t = whenOr(now, item->endedAt, chip);
      return {t.empty() ? "" : trf("xong {t}", {{"t", t}}), false};
    }
    case PlanStatus::deployed: {
      // Falls back to the start when the end time is unusable. The date flag is left out here, so
      // a recent deployment shows hours and minutes with or without the chip.
      const PlanSeconds at = planTime(item->endedAt) ? item->endedAt : item->startedAt;
      const std::string t = whenOr(now, at);
      return {t.empty() ? "" : trf("lên {t}", {{"t", t}}), false};
    }
    case PlanStatus::review: {
      const std::string d = since(now, item->startedAt);
      return {d.empty() ? "" : trf("review · {t}", {{"t", d}}), true};
    }
    case PlanStatus::pending: return {"", false};
    case PlanStatus::doing: {
      // The job's own start is preferred, and the item's start is used when there is no job or its
      // start gives no text. The result may still be empty while the flag is true; _subline then
      // makes no time label and the tile does not count as live.
      std::string d = job != nullptr ? since(now, job->startedAt) : std::string();
      if (d.empty()) d = since(now, item->startedAt);
      return {d, true};
    }
  }
  return {"", false};
}

PlanItemTile::PlanItemTile(Input input) : _in(std::move(input)) {
  // The id has to be set before _build, which puts it into the control keys of the inner widgets.
  _ref = _in.item ? std::to_string(_in.item->id) : _in.unfiled->job.id;
  toolkit::setControlKey(*this, _in.item ? "plan-item-" + _ref : "plan-unfiled-" + _ref);
  // The event box takes input without painting a window of its own, so the rounded box inside
  // supplies the visible background.
  set_visible_window(false);
  set_can_focus(true);
  add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  signal_enter_notify_event().connect([this](GdkEventCrossing* event) {
    // An inferior crossing means that the pointer moved into a child window, such as a button's,
    // and is still within the tile. Treating it as a real crossing would make the hover flicker.
    if (event->detail == GDK_NOTIFY_INFERIOR) return false;
    _hover = true;
    // The panel is told before _refreshActions runs, so if it answers by calling setHovered, the
    // new mark is already in place for that decision.
    if (_in.onHover) _in.onHover(true);
    _paint();
    _refreshActions();
    return false;
  });
  signal_leave_notify_event().connect([this](GdkEventCrossing* event) {
    if (event->detail == GDK_NOTIFY_INFERIOR) return false;
    _hover = false;
    if (_in.onHover) _in.onHover(false);
    _paint();
    _refreshActions();
    return false;
  });
  signal_focus_in_event().connect([this](GdkEventFocus*) {
    _focus = true;
    _paint();
    _refreshActions();
    return false;
  });
  signal_focus_out_event().connect([this](GdkEventFocus*) {
    _focus = false;
    _paint();
    _refreshActions();
    return false;
  });
  signal_button_release_event().connect([this](GdkEventButton* event) {
    // Other buttons, and any click on a tile without a tap handler, are passed on to the widgets
    // around it.
    if (event->button != 1 || !_in.onTap) return false;
    _in.onTap();
    return true;
  });
  _build();
}

void PlanItemTile::_build() {
  const PlanItem* item = _in.item ? &*_in.item : nullptr;
  const UnfiledJob* unfiled = _in.unfiled ? &*_in.unfiled : nullptr;
  const auto [status, failed] = tileState(item, unfiled);
  const std::string& title = item ? item->title : unfiled->title;
  const std::string note = item ? item->note : std::string();
  const PlanJob* job = item ? (item->job ? &*item->job : nullptr) : &unfiled->job;
  // A pending item without a note has nothing to say beyond its title, so it gets no subline. It
  // is also centred with smaller margins, unless a step block makes the tile taller.
  const bool bare = item && status == PlanStatus::pending && note.empty();
  const double now = _in.now ? _in.now() : 0;
  const auto [time, live] = planTileTime(item, unfiled, now, _in.chip);

  _box = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 12, 0x00000000,
                                       message_list::Corners{14, 14, 14, 14});
  _box->set_margin_top(1);
  _box->set_margin_bottom(1);
  const int vertical = bare && !_in.step ? 8 : 10;
  auto* icon = Gtk::make_managed<PlanStatusIcon>(status, failed);
  icon->set_valign(bare && !_in.step ? Gtk::ALIGN_CENTER : Gtk::ALIGN_START);
  icon->set_margin_start(10);
  icon->set_margin_top(vertical);
  icon->set_margin_bottom(vertical);
  _box->pack_start(*icon, Gtk::PACK_SHRINK);

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->set_margin_end(10);
  column->set_margin_top(vertical);
  column->set_margin_bottom(vertical);
  column->set_valign(bare && !_in.step ? Gtk::ALIGN_CENTER : Gtk::ALIGN_START);
  auto* sem = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  toolkit::setControlKey(*sem, "plan-item-sem-" + _ref);

  // Title row.
  auto* titleRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  const PlimoPalette& p = PlimoPalette::current();
  Argb titleColour = p.text;
  if (status == PlanStatus::cancelled) {
    titleColour = palette::tone(0xFF8A94B5, palette::muted());
  } else if (status == PlanStatus::done || status == PlanStatus::deployed) {
    titleColour = palette::muted();
  }
  auto* titleLabel = plainLabel(title, titleColour, 14.5);
  titleLabel->set_line_wrap(true);
  titleLabel->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  titleLabel->set_xalign(0);
  if (status == PlanStatus::cancelled && !failed) {
    // The attributes the label already has are copied and extended, since setting a new list
    // replaces the old one entirely.
    PangoAttrList* attrs = pango_attr_list_copy(titleLabel->get_attributes().gobj());
    if (attrs == nullptr) attrs = pango_attr_list_new();
    addAttribute(attrs, pango_attr_strikethrough_new(TRUE));
    // Pango wants 16 bits per channel, and multiplying by 257 spreads 8 bits over the full range:
    // 0xFF becomes 0xFFFF and 0x80 becomes 0x8080.
    addAttribute(attrs, pango_attr_strikethrough_color_new(
                            guint16(((palette::stCancelText() >> 16) & 0xFF) * 257),
                            guint16(((palette::stCancelText() >> 8) & 0xFF) * 257),
                            guint16((palette::stCancelText() & 0xFF) * 257)));
    gtk_label_set_attributes(titleLabel->gobj(), attrs);
    // The label holds its own reference to the list, so the one created here has to be released.
    pango_attr_list_unref(attrs);
  }
  titleRow->pack_start(*titleLabel, Gtk::PACK_EXPAND_WIDGET);
  if (item) {
    auto* number = plainLabel("#" + _ref, palette::muted(), 12);
    number->override_font(Pango::FontDescription("DejaVu Sans Mono 9"));
    number->set_valign(Gtk::ALIGN_START);
    number->set_margin_top(2);
    titleRow->pack_start(*number, Gtk::PACK_SHRINK);
  }
  sem->pack_start(*titleRow, Gtk::PACK_SHRINK);
  if (!bare) sem->pack_start(*_subline(status, failed, time, live, job), Gtk::PACK_SHRINK);
  if (_in.step) sem->pack_start(*_stepBlock(job), Gtk::PACK_SHRINK);
  column->pack_start(*sem, Gtk::PACK_SHRINK);

  // Replacing the separator after joining also reaches dots inside the parts: a time of "review ·
  // 3 phút" is spoken as "review, 3 phút".
  _spoken = replaceAll(joined({item ? "#" + _ref : std::string(), title, _in.group, statusLabel(status, failed), time,
                               note, job ? trf("việc độc lập {id}", {{"id", job->id}}) : std::string()}),
                       " · ", ", ");
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(gobj()))) {
    // A tile that does nothing on a tap is announced as a list item, not as a button.
    atk_object_set_role(atk, _in.onTap ? ATK_ROLE_PUSH_BUTTON : ATK_ROLE_LIST_ITEM);
    atk_object_set_name(atk, _spoken.c_str());
  }

  // The slot starts empty and stays in place for the tile's life; _refreshActions exchanges its
  // contents, so showing or hiding actions leaves the rest of the layout standing.
  _actionSlot = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->pack_start(*_actionSlot, Gtk::PACK_SHRINK);
  _box->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  add(*_box);
  _paint();
  _refreshActions();
}

Gtk::Widget* PlanItemTile::_subline(PlanStatus status, bool failed, const std::string& time, bool live,
                                    const PlanJob* job) {
  // Runs of parts at their own width. A note, which may be longer than the whole width, wraps as a
  // run of its own between the parts before it and those after it. (No GtkFlowBox: its own window
  // would take the pointer from the tile, whose hover the panel follows.)
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  line->set_margin_top(5);
  toolkit::setControlKey(*line, (_in.item ? "plan-item-sub-" : "plan-unfiled-sub-") + _ref);
  Gtk::Box* run = nullptr;
  // A run is created when its first part arrives, so a note with nothing after it leaves no empty
  // row and no extra spacing below.
  auto put = [line, &run](Gtk::Widget& part) {
    if (run == nullptr) {
      run = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
      line->pack_start(*run, Gtk::PACK_SHRINK);
    }
    part.set_valign(Gtk::ALIGN_CENTER);
    run->pack_start(part, Gtk::PACK_SHRINK);
  };
  auto* chip = Gtk::make_managed<PlanStatusChip>(status, failed);
  put(*chip);
  if (!time.empty()) {
    auto* t = plainLabel(time, palette::muted(), 12.5);
    toolkit::setControlKey(*t, live ? "plan-time-live-" + _ref : "plan-time-" + _ref);
    // Remembering the label is what makes the tile live; retime does nothing without it.
    if (live) _liveTime = t;
    put(*t);
  }
  const std::string note = _in.item ? _in.item->note : std::string();
  if (!note.empty()) {
    const Argb gold = palette::tone(0xFFFCD34D, 0xFF9A3412);
    auto* n = plainLabel(note, status == PlanStatus::pending ? gold : palette::muted(), 12.5);
    n->set_line_wrap(true);
    n->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    n->set_xalign(0);
    toolkit::setControlKey(*n, "plan-note-" + _ref);
    line->pack_start(*n, Gtk::PACK_SHRINK);
    run = nullptr;  // what follows starts a new run
  }
  if (job != nullptr) {
    auto* link = Gtk::make_managed<Gtk::Button>();
    link->set_relief(Gtk::RELIEF_NONE);
    link->get_style_context()->add_class("plan-job-link");
    toolkit::setControlKey(*link, "plan-job-id");
    const std::string whole = trf("việc độc lập {id}", {{"id", job->id}});
    auto* text = plainLabel("· " + whole, palette::muted(), 12.5);
    link->add(*text);
    link->set_tooltip_text(std::string(tr("xem model và token")));
    link->get_accessible()->set_name(whole);
    link->get_accessible()->set_description(std::string(tr("xem model và token")));
    // The click comes long after this method has returned, so the handler holds copies of the job
    // and title and does not rely on the pointer passed in.
    PlanJob copy = *job;
    const std::string title = _in.item ? _in.item->title : _in.unfiled->title;
    link->signal_clicked().connect([this, copy, title, link] {
      if (_in.onJob) _in.onJob(copy, title, *link);
    });
    // Without a job handler the button cannot be pressed, and the id reads as plain text.
    link->set_sensitive(static_cast<bool>(_in.onJob));
    put(*link);
  }
  if (_in.chip && !_in.group.empty()) {
    auto* g = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, 0x00000000,
                                            message_list::Corners{22, 22, 22, 22}, palette::line());
    auto* gl = plainLabel(_in.group, palette::muted(), 11);
    gl->set_margin_start(7);
    gl->set_margin_end(7);
    gl->set_margin_top(1);
    gl->set_margin_bottom(1);
    gl->set_ellipsize(Pango::ELLIPSIZE_END);
    gl->set_max_width_chars(18);
    g->pack_start(*gl, Gtk::PACK_SHRINK);
    put(*g);
  }
  return line;
}

// Needs _in.step to hold a value, which _build checks before calling. The job may be null; the bar
// is then drawn without a known progress.
Gtk::Widget* PlanItemTile::_stepBlock(const PlanJob* job) {
  auto* block = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  block->set_margin_top(8);
  auto* box = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 8, withAlpha(palette::ink(), 0.55),
                                            message_list::Corners{10, 10, 10, 10});
  toolkit::setControlKey(*box, "plan-step-" + _ref);
  auto* word = plainLabel(std::string(tr("Bước")), palette::muted(), 13);
  word->set_valign(Gtk::ALIGN_START);
  word->set_margin_start(10);
  word->set_margin_top(8);
  word->set_margin_bottom(8);
  box->pack_start(*word, Gtk::PACK_SHRINK);
  auto* text = plainLabel(*_in.step, PlimoPalette::current().text, 13);
  text->set_line_wrap(true);
  text->set_xalign(0);
  text->set_margin_end(10);
  text->set_margin_top(8);
  text->set_margin_bottom(8);
  box->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  block->pack_start(*box, Gtk::PACK_SHRINK);

  // The estimate of the running job when the bot reports one live, else the plan's.
  std::optional<JobEta> eta;
  if (job != nullptr) {
    std::optional<WorkJob> liveJob = _in.liveJob ? _in.liveJob(job->id) : std::nullopt;
    // A live report wins even when it carries no estimate; the plan's estimate is used when there
    // is no report at all.
    eta = liveJob ? liveJob->eta : job->estimate;
  }
  std::optional<double> progress;
  // The test for a positive total avoids a division by zero, and the clamp keeps the bar within
  // its track: step 3 of 4 gives 0.75, while 7 of 5 gives 1.
  if (eta && eta->step && eta->step->second > 0) {
    progress = std::clamp(double(eta->step->first) / double(eta->step->second), 0.0, 1.0);
  }
  auto* bar = Gtk::make_managed<Gtk::DrawingArea>();
  bar->set_size_request(-1, 3);
  toolkit::setControlKey(*bar, "plan-step-bar-" + _ref);
  // The progress is captured by value when the tile is built, so redrawing repeats the same figure
  // and a later step needs a new tile.
  bar->signal_draw().connect([bar, progress](const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = bar->get_allocated_width();
    addRoundedRect(cr, 0, 0, w, 3, 2);
    // The clip rounds the faint track and the solid fill together, so both can be painted as plain
    // rectangles.
    cr->clip();
    fillWith(cr, palette::teal(), 0.18);
    cr->paint();
    fillWith(cr, palette::teal());
    // With unknown progress a 3-pixel stub is drawn. With 0.75 on a bar 200 pixels wide the fill
    // is 150 pixels long.
    cr->rectangle(0, 0, progress ? w * *progress : 3, 3);
    cr->fill();
    return true;
  });
  block->pack_start(*bar, Gtk::PACK_SHRINK);
  return block;
}

void PlanItemTile::_paint() {
  if (_box == nullptr) return;
  // Being current, hovered or focused lights the tile in the same way; the faint teal below is
  // kept for the current tile. The hover used here is the tile's own flag, not the panel's mark.
  const bool lit = _in.current || _hover || _focus;
  _box->setColours(lit ? palette::panelHigh() : 0x00000000,
                   _in.current ? std::optional<Argb>(withAlpha(palette::teal(), 0.35)) : std::nullopt);
  queue_draw();
}

void PlanItemTile::retime() {
  if (_liveTime == nullptr || !_in.now) return;
  // Computed with the same inputs as in _build, so the text keeps its form and differs just by the
  // clock.
  const auto [time, live] = planTileTime(_in.item ? &*_in.item : nullptr, _in.unfiled ? &*_in.unfiled : nullptr,
                                         _in.now(), _in.chip);
  // Setting a label's text asks for a new layout, which is spared while the wording stays the
  // same.
  if (_liveTime->get_text() != time) _liveTime->set_text(time);
}

void PlanItemTile::setHovered(bool hovered) {
  // The mark counts in _refreshActions when an onHover handler is set; without one the tile's own
  // flag decides.
  if (_in.hovered == hovered) return;
  _in.hovered = hovered;
  _refreshActions();
}

void PlanItemTile::_refreshActions() {
  if (_actionSlot == nullptr || !_in.actions) return;
  bool show = _in.current || _focus;
  // With an onHover handler the panel has the last word: the pointer may be over the tile, but the
  // row waits until setHovered(true) arrives.
  if (!show) show = _in.onHover ? _in.hovered : _hover;
  // The same decision keeps the row it has: a button under the pointer is not made anew.
  if (_actionsShown == show) return;
  // The stored decision starts out empty, so the first call gets past the test above even when it
  // is false, and the panel is asked for a row in that state too.
  _actionsShown = show;
  toolkit::dropChildren(*_actionSlot);
  // The panel is asked in both cases and may return a row even for false; null leaves the slot
  // empty.
  if (Gtk::Widget* row = _in.actions(show)) {
    row->set_margin_top(10);
    _actionSlot->pack_start(*row, Gtk::PACK_SHRINK);
    row->show_all();
  }
}

}  // namespace plimo::chat
