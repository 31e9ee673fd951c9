/*
 * Shows what the other side is doing before its message arrives, either as bare dots or as a card
 * with a header, status and jobs. Changed inputs make _build replace the whole card, while a clock
 * tick goes through _retime, which only rewrites texts inside the widgets that exist. Both read
 * _now once per pass, so the header and the job rows agree on the time. _schedule follows each
 * build and picks the ticker that fits the new inputs.
 */
#include "app/screens/chat/rows/typing_rows.h"

#include <algorithm>
#include <cmath>

#include <atk/atk.h>

#include "app/localisation/localisation.h"
#include "app/message_list/unread_labels.h"
#include "app/screens/chat/rows/job_list.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"
#include "toolkit/implicit_animation.h"

namespace plimo::chat {

namespace {

constexpr int64_t kWaveMs = 1200;

// The cast cuts towards zero: 59.9 s counts as 59, and a `from` later than `to` gives zero or a
// negative number.
int64_t secondsBetween(Instant from, Instant to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

}  // namespace

// ---- Dots ------------------------------------------------------------------------------------------

TypingDots::TypingDots(async::Clock& clock, double size, std::optional<uint32_t> colour)
    : _size(size),
      _colour(colour.value_or(PlimoPalette::current().teal)),
      _wave(*this, clock, std::chrono::milliseconds(kWaveMs), {{0.86, 1.0}}, [this] { queue_draw(); }) {
  // Room for three dots with 0.7 × size between them, and for the lift above them.
  set_size_request(static_cast<int>(std::ceil(size * 3 + size * 1.4)), static_cast<int>(std::ceil(size * 1.75)));
  set_valign(Gtk::ALIGN_CENTER);
  // The redundant role keeps screen readers off the dots; in TypingBubble the card around them
  // carries the spoken text.
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(gobj()))) atk_object_set_role(atk, ATK_ROLE_REDUNDANT_OBJECT);
}

double TypingDots::lift(double p, int i) {
  const double m = std::fmod(p - 0.18 * i + 2.0, 1.0);
  return m < 0.5 ? std::sin(2 * M_PI * m) : 0.0;
}

bool TypingDots::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const bool animated = toolkit::platformAnimationsOn() && toolkit::animationsAllowed(*this);
  const double p = _wave.phase();
  const double bottom = get_allocated_height();
  for (int i = 0; i < 3; ++i) {
    const double s = animated ? lift(p, i) : 0.0;
    // Dots start 1.7 × size apart, so the third ends at 4.4 × size, the width requested in the
    // constructor (26.4 for size 6, rounded up to 27). A full lift puts a dot's top 1.75 × size
    // above the bottom, the requested height.
    const double x = i * _size * 1.7 + _size / 2;
    const double y = bottom - _size / 2 - 0.75 * _size * s;
    setSource(cr, withAlpha(_colour, 0.45 + 0.55 * s));
    cr->arc(x, y, _size / 2, 0, 2 * M_PI);
    cr->fill();
  }
  return true;
}

// ---- Card ------------------------------------------------------------------------------------------

TypingBubble::TypingBubble(async::Clock& clock, std::function<Instant()> now, TypingInputs inputs,
                           std::function<void(const WorkJob&)> onJob)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL),
      _clock(clock),
      _now(std::move(now)),
      _in(std::move(inputs)),
      _onJob(std::move(onJob)),
      _seconds(*this, clock, ShownTicker::Period::second, [this] { _retime(); }),
      _minutes(*this, clock, ShownTicker::Period::minute, [this] { _retime(); }) {
  set_halign(Gtk::ALIGN_START);
  _build();
  _schedule();
}

TypingBubble::~TypingBubble() = default;

// Equal inputs leave the widgets alone. Otherwise the card is built anew and the ticker chosen
// again, as the change may have added or removed a start time.
void TypingBubble::setInputs(TypingInputs inputs) {
  if (inputs == _in) return;
  _in = std::move(inputs);
  _build();
  _schedule();
}

// The status counts only while the turn runs. Once it has ended, a bubble with neither `since` nor
// jobs goes back to plain dots, even if _in.status still holds text.
bool TypingBubble::working() const { return _in.since || !_shownStatus().empty() || !_in.jobs.empty(); }

// A card with only a status has no time to move and needs no tick; one started job is enough to
// need it.
std::optional<async::Millis> TypingBubble::tickPeriod() const {
  const bool timed = _in.since || std::any_of(_in.jobs.begin(), _in.jobs.end(), [](const WorkJob& j) {
                       return j.startedAt.has_value();
                     });
  if (!timed) return std::nullopt;
  return async::Millis(_in.turnRunning ? 1000 : 60000);
}

// An empty period equals neither value, so both tickers are then turned off; otherwise exactly one
// is wanted.
void TypingBubble::_schedule() {
  const std::optional<async::Millis> period = tickPeriod();
  _seconds.setWanted(period == async::Millis(1000));
  _minutes.setWanted(period == async::Millis(60000));
}

// Called only for a working card. If `since` lies 59 s back, the header ends in workedFor(59)
// while the turn runs and in minuteDuration(59) afterwards. A job without a start is passed on
// with no running time.
void TypingBubble::_texts(Instant now) {
  std::optional<int64_t> seconds;
  if (_in.since) seconds = secondsBetween(*_in.since, now);
  _header = std::string(tr("Đang làm việc"));
  if (seconds) {
    _header += " · " + (_in.turnRunning ? message_list::workedFor(*seconds) : message_list::minuteDuration(*seconds));
  }
  std::vector<message_list::SpokenJob> spoken;
  for (const WorkJob& job : _in.jobs) {
    std::optional<int64_t> running;
    if (job.startedAt) running = secondsBetween(*job.startedAt, now);
    spoken.push_back({job.title, running, job.status});
  }
  _spoken = message_list::workingSpoken(_header, _shownStatus(), spoken);
}

void TypingBubble::_retime() {
  // Only the times change: the card and its rows stay, so a hovered job keeps its highlight.
  if (!working()) return;
  const Instant now = _now();
  _texts(now);
  if (_headerLabel != nullptr) _headerLabel->set_text(_header);
  if (_jobList != nullptr) _jobList->retime(now);
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(_card->gobj()))) atk_object_set_name(atk, _spoken.c_str());
}

void TypingBubble::_build() {
  toolkit::dropChildren(*this);
  // These point into the card just dropped. They stay null unless the working branch sets them
  // again, and _retime tests for that.
  _jobList = nullptr;
  _headerLabel = nullptr;
  const PlimoPalette& palette = PlimoPalette::current();
  const Instant now = _now();
  const std::string status = _shownStatus();
  _card = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, palette.panelHigh,
                                        message_list::Corners{16, 16, 16, 4});
  toolkit::setControlKey(*_card, "typing-bubble");
  _card->setMaxWidth(460);
  _card->set_halign(Gtk::ALIGN_START);
  auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  inner->set_margin_start(14);
  inner->set_margin_end(14);
  inner->set_margin_top(10);
  inner->set_margin_bottom(10);
  _card->pack_start(*inner, Gtk::PACK_EXPAND_WIDGET);

  if (working()) {
    // Must come before the header label is made, which takes its text from _header.
    _texts(now);
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    line->pack_start(*Gtk::make_managed<TypingDots>(_clock, 6), Gtk::PACK_SHRINK);
    Gtk::Label* header = plainLabel(_header, palette.muted, 12.5, true);
    _headerLabel = header;
    // Tabular digits have equal widths, so the header does not shift sideways as the seconds
    // count.
    addAttribute(gtk_label_get_attributes(header->gobj()), pango_attr_font_features_new("tnum"));
    header->set_ellipsize(Pango::ELLIPSIZE_END);
    header->set_xalign(0);
    toolkit::setControlKey(*header, "typing-header");
    line->pack_start(*header, Gtk::PACK_EXPAND_WIDGET);
    inner->pack_start(*line, Gtk::PACK_SHRINK);
    if (!status.empty()) {
      Gtk::Label* shown = plainLabel(status, palette.text, 14.5);
      shown->set_xalign(0);
      shown->set_line_wrap(true);
      shown->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
      // GTK applies the line limit only to a label that both wraps and ellipsizes, so the two-line
      // cap depends on the calls around it.
      shown->set_lines(2);
      shown->set_ellipsize(Pango::ELLIPSIZE_END);
      shown->set_max_width_chars(60);
      shown->set_hexpand(true);
      shown->set_margin_top(6);
      inner->pack_start(*shown, Gtk::PACK_SHRINK);
    }
    if (!_in.jobs.empty()) {
      _jobList = Gtk::make_managed<JobList>(_in.jobs, now, !status.empty(), !_in.turnRunning, _onJob);
      inner->pack_start(*_jobList, Gtk::PACK_SHRINK);
    }
  } else {
    // Clears what an earlier working card left, so header() is empty while typing.
    _header.clear();
    inner->pack_start(*Gtk::make_managed<TypingDots>(_clock, 7, palette.muted), Gtk::PACK_SHRINK);
    _spoken = "Bot " + message_list::typingText(_in.kind) + "…";
  }
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(_card->gobj()))) {
    atk_object_set_name(atk, _spoken.c_str());
    atk_object_set_role(atk, ATK_ROLE_STATUSBAR);
  }
  Gtk::Widget* top = _card;
  // The card keeps its own "typing-bubble" key; the anchor key goes on a box around it.
  if (!_in.anchorKey.empty()) {
    auto* anchor = Gtk::make_managed<Gtk::Box>();
    toolkit::setControlKey(*anchor, _in.anchorKey);
    anchor->pack_start(*_card, Gtk::PACK_SHRINK);
    top = anchor;
  }
  pack_start(*top, Gtk::PACK_SHRINK);
  // Widgets made after the bubble was first shown start hidden, so each build has to show them.
  show_all();
}

}  // namespace plimo::chat
