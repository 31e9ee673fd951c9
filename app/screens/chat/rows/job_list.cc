/*
 * Builds the job rows and keeps their times current without rebuilding them. The constructor
 * settles _compact, which _row and _elapsed read, then calls _row for each job; that adds one
 * entry each to _times and _buttons, so an index means the same job there and in _jobs. retime
 * walks these lists and rewrites time text and accessible name in place. A click or key press on a
 * JobButton ends in _onJob with a copy of the job.
 */
#include "app/screens/chat/rows/job_list.h"

#include <atk/atk.h>
#include <gdkmm/cursor.h>
#include <gtkmm/label.h>
#include <gtkmm/separator.h>

#include "app/controls/text_scale.h"
#include "app/localisation/localisation.h"
#include "app/message_list/unread_labels.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "toolkit/control_key.h"

namespace plimo::chat {

namespace {

// Cut towards zero: 59.9 seconds give 59. A `from` later than `to` gives zero or less.
int64_t secondsBetween(Instant from, Instant to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

// The row's highlight: teal at 14 % while hovered or pressed.
class JobButton : public Gtk::EventBox {
 public:
  JobButton(size_t index, const std::string& label, Gtk::Widget& child, std::function<void()> onTap)
      : _onTap(std::move(onTap)) {
    _fill = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, 0x00000000, message_list::Corners{6, 6, 6, 6});
    toolkit::setControlKey(*_fill, "job-highlight-" + std::to_string(index));
    _fill->pack_start(child, Gtk::PACK_EXPAND_WIDGET);
    add(*_fill);
    toolkit::setControlKey(*this, "job-hit-" + std::to_string(index));
    set_can_focus(true);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK |
               Gdk::KEY_PRESS_MASK);
    if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(gobj()))) {
      atk_object_set_role(atk, ATK_ROLE_PUSH_BUTTON);
      atk_object_set_name(atk, label.c_str());
      atk_object_set_description(atk, std::string(tr("chạm để xem model và token")).c_str());
    }
    // The Gdk window exists only once the widget is realized, so the cursor cannot be set in the
    // constructor itself.
    signal_realize().connect([this] {
      if (Glib::RefPtr<Gdk::Window> window = get_window()) {
        window->set_cursor(Gdk::Cursor::create(get_display(), "pointer"));
      }
    });
  }

  bool lit() const { return _hovered || _pressed; }

 protected:
  bool on_enter_notify_event(GdkEventCrossing*) override {
    _hovered = true;
    _paint();
    return false;
  }
  // Leaving drops the press too: after a press, a drag off the row and a release there, the
  // release handler finds _pressed false and reports no tap.
  bool on_leave_notify_event(GdkEventCrossing*) override {
    _hovered = false;
    _pressed = false;
    _paint();
    return false;
  }
  bool on_button_press_event(GdkEventButton* event) override {
    if (event->button != 1) return false;
    _pressed = true;
    _paint();
    return true;
  }
  bool on_button_release_event(GdkEventButton* event) override {
    if (event->button != 1 || !_pressed) return false;
    _pressed = false;
    _paint();
    if (_onTap) _onTap();
    return true;
  }
  // Both Enter keys and space act as a tap; other keys return false so that GTK can still move the
  // focus with them.
  bool on_key_press_event(GdkEventKey* event) override {
    if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_space || event->keyval == GDK_KEY_KP_Enter) {
      if (_onTap) _onTap();
      return true;
    }
    return false;
  }

 private:
  // Reads the palette at each call, so a theme change shows from the next hover or press on. An
  // idle row is fully transparent.
  void _paint() { _fill->setColours(lit() ? withAlpha(PlimoPalette::current().teal, 0.14) : 0x00000000, std::nullopt); }

  std::function<void()> _onTap;
  RoundedBox* _fill = nullptr;
  bool _hovered = false;
  bool _pressed = false;
};

}  // namespace

// Ended wins over compact: a finished turn uses minuteDuration in both layouts, and brief or full
// wording is chosen only while the turn runs. Without a start time the row gets no time label.
std::optional<std::string> JobList::_elapsed(const WorkJob& job, Instant now) const {
  if (!job.startedAt) return std::nullopt;
  const int64_t s = secondsBetween(*job.startedAt, now);
  if (_ended) return message_list::minuteDuration(s);
  return _compact ? message_list::workedForBrief(s) : message_list::workedFor(s);
}

// Absent parts leave no stray comma: title "Build", no start time and status "Testing" give
// "Build, Testing".
std::string JobList::_label(const WorkJob& job, const std::optional<std::string>& elapsed) {
  std::string label = job.title;
  if (elapsed) label += ", " + *elapsed;
  if (!job.status.empty()) label += ", " + job.status;
  return label;
}

// Works from the jobs copied at construction, so a changed title or status needs a new list; only
// the times move here.
void JobList::retime(Instant now) {
  for (size_t i = 0; i < _jobs.size() && i < _times.size(); ++i) {
    const std::optional<std::string> elapsed = _elapsed(_jobs[i], now);
    if (_times[i] != nullptr && elapsed) _times[i]->set_text(*elapsed);
    const std::string label = _label(_jobs[i], elapsed);
    if (Gtk::Widget* hit = _buttons.at(i)) {
      if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(hit->gobj()))) atk_object_set_name(atk, label.c_str());
    }
  }
}

JobList::JobList(const std::vector<WorkJob>& jobs, Instant now, bool hasStatus, bool ended,
                 std::function<void(const WorkJob&)> onJob)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _ended(ended), _onJob(std::move(onJob)), _jobs(jobs) {
  const PlimoPalette& palette = PlimoPalette::current();
  _compact = message_list::compactJobList(jobs.size());
  if (hasStatus) {
    auto* rule = Gtk::make_managed<Gtk::Separator>();
    rule->set_margin_top(10);
    rule->set_margin_bottom(9);
    pack_start(*rule, Gtk::PACK_SHRINK);
  } else {
    set_margin_top(8);
  }
  Gtk::Label* heading = plainLabel(message_list::jobListHeading(jobs.size()), palette.muted, 11.5, true);
  heading->set_xalign(0);
  PangoAttrList* spacing = gtk_label_get_attributes(heading->gobj());
  // Pango counts letter spacing in 1/1024 units: 0.3 × 1024 = 307.2, cut to 307.
  if (spacing) addAttribute(spacing, pango_attr_letter_spacing_new(static_cast<int>(0.3 * PANGO_SCALE)));
  heading->set_margin_bottom(_compact ? 6 : 9);
  pack_start(*heading, Gtk::PACK_SHRINK);
  auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, _compact ? 6 : 9);
  for (size_t i = 0; i < jobs.size(); ++i) rows->pack_start(*_row(i, jobs[i], now, ended, jobs.size()), Gtk::PACK_SHRINK);
  pack_start(*rows, Gtk::PACK_SHRINK);
}

// Has to run once per job and in job order, because it appends to _times and _buttons; a skipped
// or repeated call would make retime write one job's time into another's row.
Gtk::Widget* JobList::_row(size_t index, const WorkJob& job, Instant now, bool ended, size_t count) {
  const PlimoPalette& palette = PlimoPalette::current();
  const std::optional<std::string> elapsed = _elapsed(job, now);
  const std::string label = _label(job, elapsed);

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  Gtk::Label* title = nullptr;
  if (_compact) {
    // One line: the title, then " · " and the status in the muted colour; the line is cut with an
    // ellipsis where it runs out.
    const std::string text = job.status.empty() ? job.title : job.title + " · " + job.status;
    title = plainLabel(text, palette.text, 13.5);
    if (!job.status.empty()) {
      PangoAttrList* attrs = gtk_label_get_attributes(title->gobj());
      // Pango indexes attributes by UTF-8 byte and size() counts bytes as well: the title "Tìm"
      // has three letters but gives 4. The muted style runs from there over the separator and the
      // status.
      const guint from = static_cast<guint>(job.title.size());
      addColour(attrs, palette.muted, from, G_MAXUINT);
      addAttribute(attrs, textSizeAttribute(13), from, G_MAXUINT);
    }
  } else {
    title = plainLabel(job.title, palette.text, 14);
    addAttribute(gtk_label_get_attributes(title->gobj()), pango_attr_weight_new(PANGO_WEIGHT_MEDIUM));
  }
  title->set_xalign(0);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  title->set_hexpand(true);
  line->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  // The null holds the row's place, so later rows keep their index when this one has no time
  // label.
  _times.push_back(nullptr);
  if (elapsed) {
    Gtk::Label* time = plainLabel(*elapsed, palette.muted, 12);
    _times.back() = time;
    // Digits of equal width keep the line from shifting as retime changes the time.
    addAttribute(gtk_label_get_attributes(time->gobj()), pango_attr_font_features_new("tnum"));
    time->set_margin_start(_compact ? 10 : 12);
    line->pack_start(*time, Gtk::PACK_SHRINK);
  }
  Gtk::Label* chevron = plainLabel("›", withAlpha(palette.muted, 0.5), 16);
  chevron->set_size_request(10, -1);
  chevron->set_margin_start(5);
  line->pack_start(*chevron, Gtk::PACK_SHRINK);
  column->pack_start(*line, Gtk::PACK_SHRINK);
  if (!_compact && !job.status.empty()) {
    Gtk::Label* status = plainLabel(job.status, palette.text, 13.5);
    status->set_xalign(0);
    status->set_line_wrap(true);
    status->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    status->set_ellipsize(Pango::ELLIPSIZE_END);
    // One or two jobs may use two lines each for the status, three or more just one. The limit
    // takes effect because the label both wraps and ellipsizes.
    status->set_lines(count > 2 ? 1 : 2);
    status->set_max_width_chars(60);
    status->set_hexpand(true);
    column->pack_start(*status, Gtk::PACK_SHRINK);
  }
  column->set_margin_start(4);
  column->set_margin_end(4);
  // A copy, since `job` refers into the caller's vector, which may be gone by the time of a tap.
  const WorkJob tapped = job;
  auto* button = Gtk::make_managed<JobButton>(index, label, *column, [this, tapped] {
    if (_onJob) _onJob(tapped);
  });
  _buttons.push_back(button);
  return button;
}

}  // namespace plimo::chat
