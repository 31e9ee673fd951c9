/*
 * Builds the one-row summary of a bot's plan and opens the plan board when it is pressed. The
 * constructor picks the finished or the running layout; each adds its widgets and writes the
 * spoken sentence, which the constructor then gives to the accessibility layer, so a layout must
 * set `_spoken` before it returns. The figures come from the plan rules for the time passed in and
 * are not worked out again: a changed plan needs a new row. Between builds only the ring, which
 * can ask a callback at each draw, and the minute clock can move on.
 */
#include "app/screens/chat/bot/plan_row.h"

#include <algorithm>
#include <cmath>

#include <atk/atk.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>

#include "app/appearance/plimo_palette.h"
#include "app/controls/paced_builders.h"
#include "app/controls/plan_status.h"
#include "app/controls/rounded_rect.h"
#include "app/localisation/localisation.h"
#include "app/message_list/unread_labels.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "toolkit/control_key.h"

namespace plimo::chat {

namespace {

// `opacity` multiplies the colour's own alpha, so a colour that is already translucent gets
// fainter still.
void setSource(const Cairo::RefPtr<Cairo::Context>& cr, Argb colour, double opacity = 1.0) {
  const Rgba c = toRgba(colour);
  cr->set_source_rgba(c.red, c.green, c.blue, c.alpha * opacity);
}

// The ring of active work against all open work, with the active count inside. It draws `shown`
// when given (the fraction on screen, which the bar moves from one build to the next), else its own.
class CountRing : public Gtk::DrawingArea {
 public:
  // The fraction is clamped so that odd counts cannot draw more than a full turn. An empty `shown`
  // is allowed and leaves the ring at its own fraction.
  CountRing(int64_t count, double fraction, std::function<double()> shown)
      : _count(count), _fraction(std::clamp(fraction, 0.0, 1.0)), _shown(std::move(shown)) {
    set_size_request(32, 32);
    set_valign(Gtk::ALIGN_CENTER);
    toolkit::setControlKey(*this, "plan-ring");
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double cx = get_allocated_width() / 2.0, cy = get_allocated_height() / 2.0;
    // The callback is asked at every draw and clamped as well, since an animated value can run
    // past its ends.
    const double fraction = _shown ? std::clamp(_shown(), 0.0, 1.0) : _fraction;
    cr->set_line_width(3.5);
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    setSource(cr, palette::line());
    // Radius 13 with a 3.5-pixel line reaches 14.75 from the centre, which fits the 32-pixel
    // square with a little to spare.
    cr->arc(cx, cy, 13, 0, 2 * M_PI);
    cr->stroke();
    // The test matters because of the round caps: an arc of no length would still leave a dot at
    // the top of the ring.
    if (fraction > 0) {
      setSource(cr, palette::teal());
      // The arc starts at twelve o'clock and runs clockwise, as cairo's y axis points down. A
      // fraction of 0.25 ends at angle 0, which is three o'clock.
      cr->arc(cx, cy, 13, -M_PI / 2, -M_PI / 2 + 2 * M_PI * fraction);
      cr->stroke();
    }
    Glib::RefPtr<Pango::Layout> layout = create_pango_layout(std::to_string(_count));
    Pango::FontDescription font;
    font.set_weight(Pango::WEIGHT_BOLD);
    // An absolute size is in device units, so the number does not grow with the font resolution
    // and keeps its proportion to the fixed ring.
    font.set_absolute_size(10.5 * PANGO_SCALE);
    layout->set_font_description(font);
    int w = 0, h = 0;
    layout->get_pixel_size(w, h);
    const double room = 26 - 8;  // inside the ring, with a 4-pixel margin
    // Text is only ever shrunk. A count 24 pixels wide gets 18 / 24 = 0.75 and is drawn 18 wide;
    // one of 12 pixels keeps its size.
    const double scale = w > room ? room / w : 1.0;
    setSource(cr, PlimoPalette::current().text);
    cr->save();
    // The offset uses the scaled size, because the translation is applied before the scale; with
    // the raw size a shrunk number would sit too far up and to the left.
    cr->translate(cx - w * scale / 2, cy - h * scale / 2);
    cr->scale(scale, scale);
    layout->show_in_cairo_context(cr);
    cr->restore();
    return true;
  }

 private:
  int64_t _count;
  double _fraction;
  std::function<double()> _shown;
};

// The small progress strip: one segment per open entry, or weighted segments past 40.
class PlanStrip : public Gtk::DrawingArea {
 public:
  explicit PlanStrip(std::vector<PlanSegment> segments) : _segments(std::move(segments)) {
    set_size_request(96, 4);
    set_valign(Gtk::ALIGN_CENTER);
    toolkit::setControlKey(*this, "plan-strip");
  }
  size_t count() const { return _segments.size(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // Returning early also keeps `size() - 1` below from wrapping round, as the size is unsigned.
    if (_segments.empty()) return true;
    const double width = get_allocated_width(), height = 4, top = (get_allocated_height() - height) / 2;
    // Narrower gaps past 20 segments leave room for the segments themselves: 39 gaps of 3 pixels
    // would take 117, more than the 96 requested.
    const double gap = _segments.size() > 20 ? 1 : 3;
    int64_t weights = 0;
    for (const auto& [status, weight] : _segments) weights += weight;
    // The gaps come off first and the rest is shared by weight. At 96 pixels, weights 3 and 1
    // leave 93 after one gap, so the segments are 69.75 and 23.25 wide.
    const double room = width - gap * static_cast<double>(_segments.size() - 1);
    double x = 0;
    for (const auto& [status, weight] : _segments) {
      const double w = room * static_cast<double>(weight) / static_cast<double>(weights);
      // Pending entries are drawn faint, so that the work under way stands out in the strip.
      setSource(cr, statusColor(status), status == PlanStatus::pending ? 0.35 : 1.0);
      addRoundedRect(cr, x, top, w, height, 2);
      cr->fill();
      x += w + gap;
    }
    return true;
  }

 private:
  std::vector<PlanSegment> _segments;
};

// The finished row's faint green wash, fading out to the right.
class DoneWash : public Gtk::Box {
 public:
  DoneWash() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10) { set_app_paintable(true); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const Rgba c = toRgba(palette::stDone());
    // The gradient is made at each draw because it spans the current width.
    auto wash = Cairo::LinearGradient::create(0, 0, get_allocated_width(), 0);
    wash->add_color_stop_rgba(0, c.red, c.green, c.blue, 0.12);
    wash->add_color_stop_rgba(1, c.red, c.green, c.blue, 0);
    cr->set_source(wash);
    cr->paint();
    // The children are drawn after the wash; the other way round it would tint the text and the
    // icon.
    return Gtk::Box::on_draw(cr);
  }
};

// Returns the label it was given, so a call can wrap plainLabel inside a pack_start.
Gtk::Label* oneLine(Gtk::Label* label) {
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  label->set_single_line_mode(true);
  return label;
}

// Goes through Glib::ustring because the headings hold accented Vietnamese letters, which take
// several bytes in UTF-8 and which a bytewise upper-casing would miss.
std::string upper(std::string text) { return Glib::ustring(text).uppercase(); }

// The row is an event box, which assistive tools would not announce as something to press, so it
// is given the button role along with its sentence.
void setSpoken(Gtk::Widget& widget, const std::string& text) {
  if (AtkObject* atk = gtk_widget_get_accessible(widget.gobj())) {
    atk_object_set_role(atk, ATK_ROLE_PUSH_BUTTON);
    atk_object_set_name(atk, text.c_str());
  }
}

}  // namespace

// Rounds to whole seconds first, then cuts down to minutes: 59.6 becomes 60 and reads as 1 minute,
// 119 also reads as 1 minute, and 5400 as 1 hour 30 minutes. Negative spans read as 0 seconds, and
// an hour with under a minute left over drops the minutes, so 3605 is plain 1 hour.
std::string spokenDuration(double seconds) {
  const int64_t s = static_cast<int64_t>(std::llround(seconds));
  if (s < 60) return trf("{n} giây", {{"n", std::max<int64_t>(s, 0)}});
  if (s < 3600) return trf("{n} phút", {{"n", s / 60}});
  const int64_t h = s / 3600, m = (s % 3600) / 60;
  if (m == 0) return trf("{n} giờ", {{"n", h}});
  return trf("{h} giờ {m} phút", {{"h", h}, {"m", m}});
}

PlanRow::PlanRow(const ChatPlan& plan, double now, const std::string& where, bool wide, std::function<void()> onOpen,
                 bool strip, LiveClock clock)
    : _onOpen(std::move(onOpen)) {
  // Without a visible window the box paints no background of its own; it still receives presses
  // through the events asked for below.
  set_visible_window(false);
  set_size_request(-1, 54);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  // Connected ahead of the default handler. Only the main button opens the board, but a release of
  // any button ends here and does not travel on to the widgets around the row.
  signal_button_release_event().connect([this](GdkEventButton* event) {
    if (event->button == 1 && _onOpen) _onOpen();
    return true;
  }, false);
  toolkit::setControlKey(*this, "pinbar-plan");
  if (strip) {
    _buildDone(plan, now);
  } else {
    _buildRunning(plan, now, where, wide, clock);
  }
  setSpoken(*this, _spoken);
  show_all();
}

// Lays out the ring, two lines of text, the strip when `wide`, and the open button. The second
// line is left out when the plan has no current entry. `live` supplies the moving parts, and each
// of them has a still form for when its callback is absent.
void PlanRow::_buildRunning(const ChatPlan& plan, double now, const std::string& where, bool wide,
                            const LiveClock& live) {
  const PlanSummary summary = planSummary(plan, now);
  const std::optional<PlanCurrent> current = planRowCurrent(plan, now);
  std::vector<std::string> counts;
  if (summary.active > 0) counts.push_back(trf("{n} đang làm", {{"n", summary.active}}));
  // A waiting count of zero is shown when nothing is active or failed either, so the first line
  // always has a figure: an entry-less summary reads "0 chờ". With one failure and nothing else
  // the list stays empty and the failure label alone follows the heading.
  if (summary.pending > 0 || (summary.active == 0 && summary.failed == 0))
    counts.push_back(trf("{n} chờ", {{"n", summary.pending}}));
  // An item counts as failed by its own rule, but a job under no item counts as soon as it has
  // ended, whatever its exit code.
  const bool failedNow =
      current && ((current->item && current->item->failed()) || (current->unfiled && current->unfiled->job.ended()));
  const PlanJob* job = current ? current->job() : nullptr;

  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  row->set_margin_start(14);
  row->set_margin_top(6);
  row->set_margin_bottom(6);
  const int64_t open = summary.active + summary.pending;
  // With 1 active and 3 pending the fraction is 0.25; with no open work it is 0, which avoids
  // dividing by zero.
  row->pack_start(*Gtk::make_managed<CountRing>(summary.active, open > 0 ? double(summary.active) / double(open) : 0,
                                                live.ring),
                  Gtk::PACK_SHRINK);

  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  column->set_valign(Gtk::ALIGN_CENTER);
  auto* first = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  first->pack_start(*oneLine(plainLabel(upper(std::string(tr("Kế hoạch"))), palette::tealText(), 12, true)),
                    Gtk::PACK_SHRINK);
  std::string countsText;
  for (const std::string& c : counts) countsText += (countsText.empty() ? "" : " · ") + c;
  if (!countsText.empty()) first->pack_start(*oneLine(plainLabel(" · " + countsText, palette::muted(), 12)), Gtk::PACK_SHRINK);
  if (summary.failed > 0) {
    // Failures get a label of their own because they are coloured apart; the separator goes with
    // it, so nothing dangles when there are none.
    first->pack_start(*oneLine(plainLabel(" · " + trf("{n} lỗi", {{"n", summary.failed}}), palette::rose(), 12)),
                      Gtk::PACK_SHRINK);
  }
  column->pack_start(*first, Gtk::PACK_SHRINK);

  if (current) {
    auto* second = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    if (failedNow) {
      second->pack_start(*Gtk::make_managed<PlanStatusChip>(PlanStatus::doing, true), Gtk::PACK_SHRINK);
    } else {
      auto* pulse = Gtk::make_managed<Gtk::DrawingArea>();
      pulse->set_size_request(8, 8);
      pulse->set_valign(Gtk::ALIGN_CENTER);
      toolkit::setControlKey(*pulse, "plan-pulse");
      // The dot of radius 4 about (4, 4) fills the 8 by 8 area exactly. The centred alignment
      // above keeps the area from being stretched, which would leave the dot off the middle.
      pulse->signal_draw().connect([](const Cairo::RefPtr<Cairo::Context>& cr) {
        setSource(cr, palette::teal());
        cr->arc(4, 4, 4, 0, 2 * M_PI);
        cr->fill();
        return true;
      });
      second->pack_start(*pulse, Gtk::PACK_SHRINK);
    }
    const std::string heading =
        current->upNext ? std::string(tr("Tiếp theo")) + ": " + current->label : current->label;
    auto* headingLabel = oneLine(plainLabel(heading + " · ", palette::muted(), 14));
    // The cap keeps a long group name from pushing the title out of the row.
    headingLabel->set_max_width_chars(24);
    second->pack_start(*headingLabel, Gtk::PACK_SHRINK);
    auto* title = oneLine(plainLabel(current->title(), PlimoPalette::current().text, 14));
    second->pack_start(*title, Gtk::PACK_SHRINK);
    if (failedNow) {
      std::string failure;
      // The wording gets fuller with what is known: no job or no exit code says only that it
      // stopped, a code without both times gives the code, and all three add the duration. Code 1,
      // started at 100 and ended at 190, reads "· thoát mã 1 sau 1 phút".
      if (!job || !job->exitCode) {
        failure = std::string(tr("· đã dừng"));
      } else if (!planTime(job->startedAt) || !planTime(job->endedAt)) {
        failure = trf("· thoát mã {n}", {{"n", *job->exitCode}});
      } else {
        failure = trf("· thoát mã {n} sau {d}",
                      {{"n", *job->exitCode}, {"d", spokenDuration(*job->endedAt - *job->startedAt)}});
      }
      second->pack_start(*oneLine(plainLabel(failure, palette::muted(), 14)), Gtk::PACK_SHRINK);
    } else if (wide && !where.empty()) {
      second->pack_start(*oneLine(plainLabel("· " + where, palette::muted(), 14)), Gtk::PACK_SHRINK);
    }
    PlanSeconds start;
    // An entry that is merely next has not begun and a failed one is no longer running, so neither
    // gets a clock. Otherwise the job's start wins over the item's, which may have been set
    // earlier for an older job.
    if (!current->upNext && !failedNow) {
      if (job) start = planTime(job->startedAt);
      if (!start && current->item) start = planTime(current->item->startedAt);
    }
    if (start) {
      auto* clock = plainLabel(message_list::minuteDuration(static_cast<int64_t>(now - *start)), palette::muted(), 12.5);
      toolkit::setControlKey(*clock, "plan-clock");
      // Both the ticker and a time source are needed to keep the clock moving; with either absent
      // the label keeps the text from the build.
      if (live.beat && live.now) {
        // Moves on with the shared minute ticker while shown; a new build starts from the plan again.
        const double from = *start;
        // The closure copies the start and the time function, as both locals and `live` are gone
        // once the row is built. It holds the label by pointer, which works because the label is
        // packed into the ticking widget and goes with it.
        auto* ticking = Gtk::make_managed<EveryMinute>(*live.beat, [clock, from, now = live.now] {
          clock->set_text(message_list::minuteDuration(static_cast<int64_t>(now() - from)));
        });
        ticking->pack_start(*clock, Gtk::PACK_SHRINK);
        second->pack_start(*ticking, Gtk::PACK_SHRINK);
      } else {
        second->pack_start(*clock, Gtk::PACK_SHRINK);
      }
    }
    column->pack_start(*second, Gtk::PACK_SHRINK);
  }
  row->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  if (wide) row->pack_start(*Gtk::make_managed<PlanStrip>(planBarSegments(plan)), Gtk::PACK_SHRINK);

  auto* open_ = Gtk::make_managed<Gtk::Button>();
  auto* chevron = plainLabel("expand_more", palette::muted(), 22);
  chevron->get_style_context()->add_class("plimo-icon");
  open_->add(*chevron);
  open_->set_relief(Gtk::RELIEF_NONE);
  open_->set_size_request(40, 40);
  open_->set_valign(Gtk::ALIGN_CENTER);
  open_->set_tooltip_text(std::string(tr("Mở bảng kế hoạch")));
  open_->get_accessible()->set_name(std::string(tr("Mở bảng kế hoạch")));
  toolkit::setControlKey(*open_, "pinbar-plan-open");
  open_->signal_clicked().connect([this] {
    if (_onOpen) _onOpen();
  });
  // The press ends at the button: the row around it would open the panel a second time.
  open_->signal_button_release_event().connect([](GdkEventButton*) { return true; }, true);
  row->pack_start(*open_, Gtk::PACK_SHRINK);
  add(*row);

  // The spoken list repeats the visible counts but joins them with commas, for example "Kế hoạch:
  // 2 đang làm, 3 chờ, 1 lỗi." The clock and the exit code are left out, so the sentence does not
  // go stale as the minutes pass.
  std::vector<std::string> said = counts;
  if (summary.failed > 0) said.push_back(trf("{n} lỗi", {{"n", summary.failed}}));
  std::string p;
  for (const std::string& s : said) p += (p.empty() ? "" : ", ") + s;
  _spoken = trf("Kế hoạch: {p}", {{"p", p}}) + ".";
  if (current) {
    // Up next is tested first, so an entry that is both next and failed is announced as next, in
    // line with its visible heading.
    const std::string word = current->upNext ? std::string(tr("Tiếp theo"))
                             : failedNow     ? std::string(tr("Lỗi"))
                                             : std::string(tr("Đang làm"));
    _spoken += " " + word + ": " + current->label + ", " + current->title() + ".";
  }
  _spoken += " " + std::string(tr("Bấm để mở bảng kế hoạch."));
}

// The counts are put into one text that serves both the second line and the spoken sentence, so
// the two cannot disagree.
void PlanRow::_buildDone(const ChatPlan& plan, double now) {
  const PlanSummary summary = planSummary(plan, now);
  const std::string c = trf("{d} việc xong · {c} huỷ trong 24 giờ", {{"d", summary.done}, {"c", summary.cancelled}});
  auto* row = Gtk::make_managed<DoneWash>();
  toolkit::setControlKey(*row, "plan-done");
  // The margins belong to this inner box so that the wash of the outer one runs to the edges of
  // the row.
  auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  inner->set_margin_start(14);
  inner->set_margin_end(14);
  inner->set_margin_top(6);
  inner->set_margin_bottom(6);
  inner->pack_start(*Gtk::make_managed<PlanStatusIcon>(PlanStatus::done, false), Gtk::PACK_SHRINK);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  column->set_valign(Gtk::ALIGN_CENTER);
  column->pack_start(*oneLine(plainLabel(upper(std::string(tr("Đã xong hết việc đang mở"))), palette::stDone(), 12, true)),
                     Gtk::PACK_SHRINK);
  auto* second = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  second->pack_start(*oneLine(plainLabel(c, PlimoPalette::current().text, 14)), Gtk::PACK_SHRINK);
  second->pack_start(*oneLine(plainLabel(" · " + std::string(tr("mở bảng để xem “Đã xong”")), palette::muted(), 14)),
                     Gtk::PACK_SHRINK);
  column->pack_start(*second, Gtk::PACK_SHRINK);
  inner->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  row->pack_start(*inner, Gtk::PACK_EXPAND_WIDGET);
  add(*row);
  _spoken = trf("Đã xong hết việc đang mở: {c}. Bấm để mở bảng kế hoạch.", {{"c", c}});
}

}  // namespace plimo::chat
