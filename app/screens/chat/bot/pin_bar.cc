/*
 * Shows a chat's plan row above its pin row and keeps both in step with the shared state. State
 * changes, timers and taps lead to `_rebuild`, which drops the children, reads the state anew,
 * builds the rows and lets the height glide from what was shown before. Whatever must outlast a
 * rebuild, such as the ring's fraction, the segment colours and the preview fade, therefore lives
 * in the bar and is read by the new rows. The constructor ends with `setChat`, which moves the
 * watches to a chat and resets the position among its pins.
 */
#include "app/screens/chat/bot/pin_bar.h"

#include <algorithm>

#include <atk/atk.h>
#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include "app/appearance/plimo_palette.h"
#include "app/controls/paced_loop.h"
#include "app/controls/paced_travel.h"
#include "app/controls/rounded_rect.h"
#include "app/localisation/localisation.h"
#include "app/records/chat_id.h"
#include "app/records/plan_rules.h"
#include "app/screens/chat/bot/pin_texts.h"
#include "app/screens/chat/bot/plan_row.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/pins/pins_state.h"
#include "app/voice/playback_texts.h"
#include "app/voice/voice_labels.h"
#include "toolkit/control_key.h"
#include "toolkit/curves.h"
#include "toolkit/drop_children.h"

namespace plimo::chat {

namespace {

using namespace std::chrono_literals;

// How long the strip stays up, counted from the moment the plan was emptied and not from when the
// bar first saw it.
constexpr int64_t kStripMs = 5000;
// From this width the plan row is built in its wide form; `_builtWide` remembers which side the
// present row was built for.
constexpr int kWide = 600;

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, Argb colour) {
  const Rgba c = toRgba(colour);
  cr->set_source_rgba(c.red, c.green, c.blue, c.alpha);
}

// A group chat's id lies below minus 10^12.
bool isGroupChat(int64_t chat) { return chat < -1'000'000'000'000; }

// The bar's height glide: CSS's ease-out.
double easeOut(double t) {
  static const toolkit::Curve curve = toolkit::Curve::easeOut();
  return curve.transform(t);
}

// Puts a label for the kind before the caption. The trim matters when the caption is empty:
// "[Video] " becomes "[Video]". Other kinds pass through untrimmed.
std::string plainPreview(const PinEntry& pin) {
  auto trimmed = [](std::string s) {
    const auto b = s.find_first_not_of(" \t\n\r"), e = s.find_last_not_of(" \t\n\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  };
  if (pin.kind == "photo") return trimmed(std::string(tr("[Ảnh]")) + " " + pin.preview);
  if (pin.kind == "video") return trimmed("[Video] " + pin.preview);
  if (pin.kind == "document") return trimmed(std::string(tr("[Tệp]")) + " " + pin.preview);
  return pin.preview;
}

// A voice or audio message reads as its voice label: from the message when it is in memory, else a
// voice clip's saved file name from the pin's own preview.
std::string pinPreview(const PinEntry& pin, const ChatMessage* held) {
  // A held message without a voice label goes on to the plain preview; its saved name is not
  // tried.
  if (held) {
    if (std::optional<std::string> label = voice::voiceShort(*held)) return *label;
  } else if (pin.kind == "document") {
    if (std::optional<std::string> label = voice::voiceFromSavedName(pin.preview)) return *label;
  }
  return plainPreview(pin);
}

// The skeleton's shimmer: `panelHigh`, `line`, `panelHigh` across the shape, the bright band at
// 2 × phase − 0.5 of its width. Phase 0 (a still shimmer) leaves the band outside the shape.
void shimmer(const Cairo::RefPtr<Cairo::Context>& cr, double width, double phase) {
  // Runs from -0.5 to 1.5, so the band enters and leaves outside the shape. Phase 0.5 puts the
  // stops at 0.2, 0.5 and 0.8. At phase 0 all three are clamped to 0 and the last one added fills
  // the shape, so the order of the stops counts.
  const double x = 2 * phase - 0.5;
  // At least one pixel long, as a gradient line of no length has no direction to shade along.
  auto gradient = Cairo::LinearGradient::create(0, 0, std::max(width, 1.0), 0);
  auto stop = [&](double at, Argb colour) {
    const Rgba c = toRgba(colour);
    gradient->add_color_stop_rgba(std::clamp(at, 0.0, 1.0), c.red, c.green, c.blue, c.alpha);
  };
  stop(x - 0.3, palette::panelHigh());
  stop(x, palette::line());
  stop(x + 0.3, palette::panelHigh());
  cr->set_source(gradient);
}

// The share is applied while drawing, so the bar follows its allocation: 0.38 of 200 pixels is 76.
// The phase is read then too, and a redraw alone moves the shimmer.
Gtk::Widget* bar(double widthShare, int height, std::function<double()> phase) {
  auto* area = Gtk::make_managed<Gtk::DrawingArea>();
  area->set_size_request(-1, height);
  area->set_hexpand(true);
  area->signal_draw().connect([area, widthShare, height, phase](const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = area->get_allocated_width() * widthShare, r = 6;
    shimmer(cr, w, phase());
    addRoundedRect(cr, 0, 0, w, height, r);
    cr->fill();
    return true;
  });
  return area;
}

}  // namespace

PinBar::PinBar(AppState& state, int64_t chatId, Hooks hooks)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _chat(chatId),
      _hooks(std::move(hooks)),
      _slowTimer(state.environment().clock()),
      _stripTimer(state.environment().clock()),
      _minutes(*this, state.environment().clock(), ShownTicker::Period::minute, [this] { _minute(); }),
      _shimmer(*this, state.environment().clock(), kShimmerPeriod, {{0, 0.1}, {0.9, 1}}, [this] { queue_draw(); }),
      _shimmerStop(state.environment().clock()),
      _frames(*this),
      _ring(_frames, std::chrono::milliseconds(400), toolkit::Curve::easeOutCubic(), 0, [this](double) { queue_draw(); }),
      _glide(state.environment().clock(), kGlide, 1.0, [this](double) { _moved(_glide); }),
      _segmentFade(state.environment().clock(), kSegmentFade, 1.0, [this](double) { _moved(_segmentFade); }),
      _previewFade(state.environment().clock(), kPreviewFade, 1.0, [this](double) { _moved(_previewFade); }) {
  // Off until `_skeletonShown` asks for it, so a bar without a skeleton causes no shimmer redraws.
  _shimmer.setWanted(false);
  toolkit::setControlKey(*this, "pinbar");
  // The bar decides itself whether it shows; a parent's show_all must not bring up an empty bar.
  set_no_show_all(true);
  // Comes last because it starts the watches and builds the first rows, which use the motions and
  // timers set up above.
  setChat(chatId);
}

PinBar::~PinBar() {
  *_alive = false;
  // Ends the watches before the members go, so no state change can reach a bar half destroyed.
  _stateChanged.stop();
}

// Paints the background and borders first; the base class then draws the rows over them.
bool PinBar::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  setSource(cr, palette::panel());
  cr->rectangle(0, 0, w, h);
  cr->fill();
  setSource(cr, palette::line());
  cr->rectangle(0, 0, w, 1);
  cr->rectangle(0, h - 1, w, 1);
  cr->fill();
  // Under a plan row, the pin part's thin top border.
  int x = 0, y = 0;
  // y > 0 rules out a pin part at the very top, where the bar's own border is already drawn.
  if (_planShown && _pinPart != nullptr && _pinPart->translate_coordinates(*this, 0, 0, x, y) && y > 0) {
    // Keeps the colour and replaces its alpha with 179 of 255, about 70 percent.
    setSource(cr, (palette::line() & 0x00FFFFFFu) | (179u << 24));
    cr->rectangle(0, y, w, 1);
    cr->fill();
  }
  return Gtk::Box::on_draw(cr);
}

void PinBar::on_size_allocate(Gtk::Allocation& allocation) {
  if (_glide.running()) {
    // The rows keep their own height from the top while the bar's height glides.
    int minimum = 0, natural = 0;
    // Asks the base class directly, since the bar's own override would answer with the gliding
    // height.
    Gtk::Box::get_preferred_height_for_width_vfunc(allocation.get_width(), minimum, natural);
    Gtk::Allocation rows = allocation;
    rows.set_height(std::max(minimum, natural));
    Gtk::Box::on_size_allocate(rows);
    // The bar's own allocation (and with it its clip): rows past its bottom are cut there.
    set_allocation(allocation);
  } else {
    Gtk::Box::on_size_allocate(allocation);
  }
  // Goes on only when a plan row is shown, the width has crossed kWide since it was built and no
  // rebuild is queued yet. The flag keeps several layout passes from queueing several rebuilds.
  if (!_planShown || (allocation.get_width() >= kWide) == _builtWide || _wideRebuild) return;
  // Not inside the allocation: the new row needs a layout pass of its own.
  _wideRebuild = true;
  std::weak_ptr<bool> alive = _alive;
  Glib::signal_idle().connect_once([this, alive] {
    // The bar may have been destroyed between the allocation and this idle turn.
    if (alive.expired()) return;
    _wideRebuild = false;
    // Only for the width the bar settled at: one pass of a layout may try another on the way.
    if (!_planShown || (get_allocated_width() >= kWide) == _builtWide) return;
    _rebuild();
  });
}

// During a glide minimum and natural are the same, so the parent cannot give the bar another
// height than the present one of the glide.
void PinBar::get_preferred_height_vfunc(int& minimum, int& natural) const {
  Gtk::Box::get_preferred_height_vfunc(minimum, natural);
  if (_glide.running()) minimum = natural = _shownHeight(std::max(minimum, natural));
}

void PinBar::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  Gtk::Box::get_preferred_height_for_width_vfunc(width, minimum, natural);
  if (_glide.running()) minimum = natural = _shownHeight(std::max(minimum, natural));
}

void PinBar::setChat(int64_t chatId) {
  _chat = chatId;
  // The old chat's watches have to end first, or its changes would go on waking this bar.
  _stateChanged.stop();
  _stateChanged.watch(_state.coreChanges(), [this] { _changed(); });
  _stateChanged.watch(_state.pins().changesOf(_chat), [this] { _changed(); });
  _ringShown = false;
  _position = 0;
  // The preview is keyed by generation and message, so a step here makes the next one count as new
  // even if the message id is the same.
  ++_generation;
  auto found = _state.pins().pinBars().find(_chat);
  _etag = found == _state.pins().pinBars().end() ? std::nullopt : std::optional<std::string>(found->second.etag);
  _slow = false;
  // Pins that arrive within 300 ms replace an empty place and no skeleton flashes up. After that
  // `_slow` stays set until the next `setChat`.
  _slowTimer.start(300ms, [this] {
    _slow = true;
    _rebuild();
  });
  _rebuild();
}

// A different etag means other pins, so the position returns to the first one. Changes that leave
// the etag alone, such as those of the plan, keep the pin the reader had reached.
void PinBar::_changed() {
  ++_wakes;
  auto found = _state.pins().pinBars().find(_chat);
  const std::optional<std::string> etag =
      found == _state.pins().pinBars().end() ? std::nullopt : std::optional<std::string>(found->second.etag);
  if (etag != _etag) {
    _etag = etag;
    _position = 0;
    ++_generation;
  }
  _rebuild();
}

// Tells whether the strip still has time left, and starts the timer that ends it. There is none
// while the plan needs a row, when it was not emptied, or when this emptying has had its strip.
bool PinBar::_stripActive(const ChatPlan& plan, double now) {
  const std::optional<int64_t> emptied = _state.pins().planEmptiedAt(_chat);
  if (planNeedsRow(plan, now) || !emptied || emptied == _stripEnded) return false;
  // `now` is in seconds, the emptying in milliseconds. Two seconds after it, 5000 - 2000 leaves
  // 3000 ms, so a bar opened late shows the strip for the rest only.
  const int64_t remaining = kStripMs - (static_cast<int64_t>(now * 1000) - *emptied);
  if (remaining <= 0) return false;
  // A rebuild during the strip lets its timer run on; a newer emptying falls through and starts it
  // afresh.
  if (_stripTimer.running() && _stripFor == emptied) return true;
  _stripFor = emptied;
  _stripTimer.start(async::Millis(remaining), [this, e = *emptied] {
    // Set before the rebuild, which asks `_stripActive` again and must get no for this emptying.
    _stripEnded = e;
    _rebuild();
  });
  return true;
}

// A minute that leaves the three counts as they were builds nothing.
void PinBar::_minute() {
  auto found = _state.pins().plans().find(_chat);
  if (found == _state.pins().plans().end() || !found->second) return;
  const PlanSummary s = planSummary(*found->second, _state.pins().planNow());
  if (_lastCounts != std::make_tuple(s.failed, s.done, s.cancelled)) _rebuild();
}

void PinBar::_rebuild() {
  // The height shown before this build: a glide under way goes on from where it is.
  const int shown = !get_visible() ? 0 : _glide.running() ? _shownHeight(_glideTo) : std::max(0, get_allocated_height());
  // Cleared before the children are dropped, because both point at labels about to be destroyed.
  _previewIn = _previewOut = nullptr;
  toolkit::dropChildren(*this);
  const double now = _state.pins().planNow();
  const ChatPlan* plan = nullptr;
  // A saved chat or a group chat gets no plan row, whatever plans are stored for it.
  if (!_state.isSaved(_chat) && !isGroupChat(_chat)) {
    auto found = _state.pins().plans().find(_chat);
    if (found != _state.pins().plans().end() && found->second) plan = &*found->second;
  }
  Gtk::Widget* planRow = nullptr;
  if (plan) {
    const PlanSummary summary = planSummary(*plan, now);
    _lastCounts = std::make_tuple(summary.failed, summary.done, summary.cancelled);
    auto hidden = _state.pins().planHiddenAt().find(_chat);
    const double hiddenAt = hidden == _state.pins().planHiddenAt().end() ? 0 : hidden->second;
    // `planShownAfter` is asked first, so a plan the reader hid does not start the strip's timer.
    const bool strip = planShownAfter(*plan, hiddenAt) && _stripActive(*plan, now);
    if (strip || _state.pins().planShown(_chat, now)) {
      std::string where;
      if (std::optional<PlanCurrent> current = planCurrent(*plan)) {
        if (const PlanJob* job = current->job()) {
          // Takes the first work job with the current job's id and a status that is not empty;
          // without one the row gets an empty text.
          for (const WorkJob& w : _state.pins().workJobs(_chat)) {
            if (w.id == job->id && !w.status.empty()) {
              where = w.status;
              break;
            }
          }
        }
      }
      std::function<void()> open = _hooks.onOpenPlan ? _hooks.onOpenPlan : [] {};
      PlanRow::LiveClock live{[state = &_state] { return state->pins().planNow(); },
                              PacedBeat::on(_state.environment().clock()), [this] { return _ring.value(); }};
      // The ring's first fraction shows at once; a later one travels there from what is shown.
      const int64_t openWork = summary.active + summary.pending;
      const double fraction = openWork > 0 ? double(summary.active) / double(openWork) : 0;
      _ring.setEnabled(toolkit::platformAnimationsOn());
      if (_ringShown) {
        _ring.animateTo(fraction);
      } else {
        _ring.jumpTo(fraction);
      }
      _ringShown = true;
      // Before the first allocation the width is below kWide, so the row starts narrow;
      // `on_size_allocate` sees the difference later and has it rebuilt.
      _builtWide = get_allocated_width() >= kWide;
      planRow = Gtk::manage(new PlanRow(*plan, now, where, _builtWide, open, strip, live));
    }
  } else {
    _lastCounts.reset();
  }
  if (!planRow) _ringShown = false;  // a row that comes back shows its fraction at once
  // Follows the plan and not its row: a plan out of sight is still checked each minute, as its
  // counts may change with time.
  _minutes.setWanted(_lastCounts.has_value());

  Gtk::Widget* pinPart = nullptr;
  bool skeleton = false;
  // With no snapshot yet, a failed load shows the error row and a slow one the skeleton; before
  // `_slow` is set the place stays empty. A snapshot without pins shows nothing.
  if (!_state.pins().pinsHidden(_chat)) {
    auto snapshot = _state.pins().pinBars().find(_chat);
    if (snapshot == _state.pins().pinBars().end()) {
      if (_state.pins().pinBarFailed().contains(_chat)) {
        pinPart = _errorRow();
      } else if (_slow) {
        pinPart = _skeleton();
        skeleton = true;
      }
    } else if (!snapshot->second.pins.empty()) {
      pinPart = _pinRow();
    }
  }
  // Cleared at the top and set again only through `_pinRow`, so null means that this build made no
  // pin row.
  if (_previewIn == nullptr) {
    // No pin row: one that comes back shows its indicator and preview at once.
    _indicatorShown = false;
    _previewKey.reset();
  }
  _planShown = planRow != nullptr;
  _pinPart = pinPart;
  // Called on every build, so the shimmer also stops when the skeleton gives way to another part.
  _skeletonShown(skeleton);
  if (planRow) pack_start(*planRow, Gtk::PACK_SHRINK);
  if (pinPart) pack_start(*pinPart, Gtk::PACK_SHRINK);
  show_all_children();
  // Measured shown: a hidden box takes no height.
  if (planRow != nullptr || pinPart != nullptr) set_visible(true);
  _glideFrom(shown);
  // With no rows left the bar stays visible until its glide to zero is over; `_moved` hides it
  // then.
  set_visible(planRow != nullptr || pinPart != nullptr || _glide.running());
}

// Asks whether the parent is mapped, not the bar: a bar about to bring in its first row is still
// hidden and should glide all the same.
bool PinBar::_mayMove() const {
  const Gtk::Widget* parent = get_parent();
  return parent != nullptr && parent->get_mapped() && toolkit::platformAnimationsOn() &&
         toolkit::animationsAllowed(*this);
}

// The height the rows want, taken from the base class so that a running glide does not colour it.
// A width of 1 or less means no real allocation yet, so the height is asked without a width.
int PinBar::_rowsHeight() const {
  if (get_children().empty()) return 0;
  int minimum = 0, natural = 0;
  if (const int width = get_allocated_width(); width > 1) {
    Gtk::Box::get_preferred_height_for_width_vfunc(width, minimum, natural);
  } else {
    Gtk::Box::get_preferred_height_vfunc(minimum, natural);
  }
  return std::max(minimum, natural);
}

// Start 54, rows 100 and an eased value of 0.5 give 54 + 46 * 0.5 = 77.
int PinBar::_shownHeight(int rows) const {
  if (!_glide.running()) return rows;
  return static_cast<int>(std::lround(_glideStart + (rows - _glideStart) * easeOut(_glide.value())));
}

// A change of height during a glide sets out from the height shown now, so the bar does not jump.
// When nothing differs or motion is not allowed, the value goes straight to its end.
void PinBar::_glideFrom(int shown) {
  const int rows = _rowsHeight();
  if (_glide.running() && rows == _glideTo) return;  // the glide under way has this end already
  _glideTo = rows;
  if (shown == rows || !_mayMove()) {
    _glide.jumpTo(1.0);
    return;
  }
  // Set before the travel starts, since `_shownHeight` works from it at each step.
  _glideStart = shown;
  _glide.jumpTo(0.0);
  _glide.travelTo(1.0);
}

// Serves all three motions and tells them apart by address, so it must be given the member itself
// and not a copy.
void PinBar::_moved(const PacedTravel& motion) {
  const bool ended = !motion.running() && motion.value() >= 1.0;
  if (&motion == &_glide) {
    // A glide to no height ends with the bar gone.
    if (ended && get_children().empty()) set_visible(false);
    // The height is part of the size request, so a redraw alone would not move the bar.
    queue_resize();
  } else if (&motion == &_segmentFade) {
    queue_draw();  // the indicator draws the fade's present value
  } else {
    if (_previewIn != nullptr) _previewIn->set_opacity(motion.value());
    if (_previewOut != nullptr) _previewOut->set_opacity(1.0 - motion.value());
    if (ended && _previewOut != nullptr) {
      toolkit::dropChild(*_previewOut);
      _previewOut = nullptr;
    }
  }
}

// Shows at most four pins, with the window following the position. For 7 pins at position 5, first
// = 2 and the last of the four segments is lit; at position 1, first = 0 and the second is lit.
Gtk::Widget* PinBar::_indicator(size_t count, size_t position) {
  // One segment per pin of the window shown, 2 pixels apart, sharing the 38 pixels.
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  column->set_homogeneous(true);
  column->set_size_request(3, 38);
  column->set_valign(Gtk::ALIGN_CENTER);
  const size_t shown = std::min<size_t>(count, 4);
  // Signed on purpose: position 1 minus 3 gives -2, which clamps to 0, where an unsigned value
  // would wrap to a huge one.
  const size_t first = count > 4 ? std::clamp<ptrdiff_t>(ptrdiff_t(position) - 3, 0, ptrdiff_t(count) - 4) : 0;
  std::array<double, 4> lit{};
  for (size_t k = 0; k < shown; ++k) lit[k] = first + k == position ? 1.0 : 0.0;
  // The first indicator, or one that may not move, takes its colours at once. A later build with
  // the same lit segment enters neither branch and leaves a running fade alone.
  if (!_indicatorShown || !_mayMove()) {
    _litFrom = _litTo = lit;
    _segmentFade.jumpTo(1.0);
  } else if (lit != _litTo) {
    // From the colours shown at this moment, also when a fade is under way.
    const double t = _segmentFade.value();
    // A segment on its way from 0 to 1 that has reached t = 0.25 starts the new fade at 0.25.
    for (size_t k = 0; k < lit.size(); ++k) _litFrom[k] += (_litTo[k] - _litFrom[k]) * t;
    _litTo = lit;
    _segmentFade.jumpTo(0.0);
    _segmentFade.travelTo(1.0);
  }
  _indicatorShown = true;
  for (size_t k = 0; k < shown; ++k) {
    auto* segment = Gtk::make_managed<Gtk::DrawingArea>();
    toolkit::setControlKey(*segment, "pin-seg-" + std::to_string(k));
    segment->signal_draw().connect([this, k, segment](const Cairo::RefPtr<Cairo::Context>& cr) {
      // Reads the bar's members at drawing time, so segments made by a rebuild carry on with the
      // fade under way.
      const double t = _segmentFade.value();
      setSource(cr, lerpArgb(palette::line(), palette::teal(), _litFrom[k] + (_litTo[k] - _litFrom[k]) * t));
      addRoundedRect(cr, 0, 0, segment->get_allocated_width(), segment->get_allocated_height(), 1.5);
      cr->fill();
      return true;
    });
    column->pack_start(*segment, Gtk::PACK_EXPAND_WIDGET);
  }
  return column;
}

// Fades when another pin or generation comes up. A new text under the same key just replaces the
// old one, and a first preview appears without a fade.
Gtk::Widget* PinBar::_preview(const std::string& text, int64_t messageId) {
  const std::pair<uint64_t, int64_t> key{_generation, messageId};
  if (_previewKey && *_previewKey != key) {
    if (_mayMove()) {
      // Taken before `_previewText` is overwritten below.
      _previewOutText = _previewText;
      _previewFade.jumpTo(0.0);
      _previewFade.travelTo(1.0);
    } else {
      _previewFade.jumpTo(1.0);
    }
  }
  _previewKey = key;
  _previewText = text;
  auto line = [](const std::string& shown) {
    auto* label = plainLabel(shown, PlimoPalette::current().text, 14);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_single_line_mode(true);
    return label;
  };
  auto* stack = Gtk::make_managed<Gtk::Overlay>();
  _previewIn = line(text);
  stack->add(*_previewIn);
  // Also true for a fade begun before this rebuild, whose old label went with the dropped children
  // and has to be made again.
  if (_previewFade.running()) {
    // The old preview lies over the new one and takes no room of its own.
    _previewOut = line(_previewOutText);
    stack->add_overlay(*_previewOut);
    stack->set_overlay_pass_through(*_previewOut, true);
  }
  // Gives the new labels the fade's present opacity before they are drawn; otherwise both texts
  // would show at full strength for a moment.
  _moved(_previewFade);
  return stack;
}

// Safe to repeat with the same value, which matters as each rebuild calls it.
void PinBar::_skeletonShown(bool shown) {
  if (!shown) {
    _shimmerStop.stop();
    _shimmerSince = false;
    _shimmer.setWanted(false);
    return;
  }
  if (_shimmerSince) return;  // a rebuild of a skeleton already shown keeps its ten seconds
  _shimmerSince = true;
  _shimmer.setWanted(true);
  _shimmerStop.start(kShimmerFor, [this] {
    // The skeleton itself stays; the redraw paints it once more at phase 0, without the bright
    // band.
    _shimmer.setWanted(false);
    queue_draw();
  });
}

// Jumps to the pin shown and then turns to the next. With three pins and i = 2 the jump goes to
// the third and the position wraps to 0; a single pin keeps its place and does not fade.
void PinBar::_tap() {
  auto snapshot = _state.pins().pinBars().find(_chat);
  if (snapshot == _state.pins().pinBars().end() || snapshot->second.pins.empty()) return;
  const std::vector<PinEntry>& pins = snapshot->second.pins;
  const size_t i = _position < pins.size() ? _position : 0;
  // Copied out before the hook runs, so the jump does not rest on a reference into state that the
  // hook may change.
  const int64_t target = pins[i].messageId;
  if (pins.size() >= 2) {
    _position = (i + 1) % pins.size();
    ++_generation;
  }
  // The hook may close the chat and destroy the bar, so the rebuild after it needs this check.
  std::weak_ptr<bool> alive = _alive;
  if (_hooks.onJump) _hooks.onJump(target);
  if (!alive.expired()) _rebuild();
}

// Needs a snapshot with at least one pin for this chat, which `_rebuild` has checked; `at` would
// throw without one.
Gtk::Widget* PinBar::_pinRow() {
  const PinSnapshot& snapshot = _state.pins().pinBars().at(_chat);
  const size_t i = _position < snapshot.pins.size() ? _position : 0;
  const PinEntry& pin = snapshot.pins[i];
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  auto* tap = Gtk::make_managed<Gtk::EventBox>();
  // Catches presses without a visible window of its own, so the background painted by the bar
  // shows through.
  tap->set_visible_window(false);
  tap->set_size_request(-1, 54);
  toolkit::setControlKey(*tap, "pinbar-pin");
  tap->add_events(Gdk::BUTTON_RELEASE_MASK);
  tap->signal_button_release_event().connect([this](GdkEventButton* event) {
    // Other buttons do nothing here, yet their release is also reported as handled and travels no
    // further.
    if (event->button == 1) _tap();
    return true;
  }, false);
  auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  inner->set_margin_start(14);
  inner->pack_start(*_indicator(snapshot.pins.size(), i), Gtk::PACK_SHRINK);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  column->set_valign(Gtk::ALIGN_CENTER);
  auto* heading = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  // Counts from one for the reader. The uppercase is done on a ustring because the Vietnamese
  // letters take more than one byte.
  auto* title = plainLabel(Glib::ustring(trf("Tin ghim #{n}", {{"n", int64_t(i + 1)}})).uppercase(),
                           palette::tealText(), 12, true);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  heading->pack_start(*title, Gtk::PACK_SHRINK);
  if (pin.remember) {
    auto* mark = plainLabel(std::string(tr("Bot luôn nhớ")), palette::remember(), 12, true);
    toolkit::setControlKey(*mark, "pinbar-remember");
    heading->pack_start(*mark, Gtk::PACK_SHRINK);
  }
  column->pack_start(*heading, Gtk::PACK_SHRINK);
  const ChatMessage* held = nullptr;
  // Looks for the pinned message among those in memory. The pointer refers into the history and is
  // used just for the preview text below, not kept.
  if (auto history = _state.chatsState().history().find(_chat); history != _state.chatsState().history().end()) {
    for (const ChatMessage& m : history->second) {
      if (m.id == pin.messageId) {
        held = &m;
        break;
      }
    }
  }
  const std::string preview = pinPreview(pin, held);
  column->pack_start(*_preview(preview, pin.messageId), Gtk::PACK_SHRINK);
  inner->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  tap->add(*inner);
  // The total comes from the snapshot and not from the number of entries it holds.
  const std::string spoken =
      pin.remember ? trf("Tin ghim {k} trên {n}, bot luôn nhớ: {p}. Bấm để đi tới tin.",
                         {{"k", int64_t(i + 1)}, {"n", snapshot.total}, {"p", beforeFullStop(preview)}})
                   : trf("Tin ghim {k} trên {n}: {p}. Bấm để đi tới tin.",
                         {{"k", int64_t(i + 1)}, {"n", snapshot.total}, {"p", beforeFullStop(preview)}});
  // An event box has no button role of its own, so assistive technology is told here that this is
  // one and what pressing it does.
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(tap->gobj()))) {
    atk_object_set_role(atk, ATK_ROLE_PUSH_BUTTON);
    atk_object_set_name(atk, spoken.c_str());
  }
  row->pack_start(*tap, Gtk::PACK_EXPAND_WIDGET);
  auto* all = Gtk::make_managed<Gtk::Button>();
  auto* glyph = plainLabel("format_list_bulleted", palette::muted(), 22);
  glyph->get_style_context()->add_class("plimo-icon");
  all->add(*glyph);
  all->set_relief(Gtk::RELIEF_NONE);
  all->set_valign(Gtk::ALIGN_CENTER);
  all->set_margin_end(6);
  all->set_tooltip_text(std::string(tr("Tất cả tin ghim")));
  // The button's content is a label holding the glyph's name, which would otherwise be the text to
  // read out.
  all->get_accessible()->set_name(std::string(tr("Tất cả tin ghim")));
  toolkit::setControlKey(*all, "pinbar-all");
  all->signal_clicked().connect([this] {
    if (_hooks.onOpenPins) _hooks.onOpenPins();
  });
  row->pack_start(*all, Gtk::PACK_SHRINK);
  return row;
}

Gtk::Widget* PinBar::_skeleton() {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  toolkit::setControlKey(*row, "pinbar-skeleton");
  // The same 54 pixels the pin row asks for, so the arrival of the pins need not move the chat
  // below.
  row->set_size_request(-1, 54);
  row->set_margin_start(12);
  row->set_margin_end(16);
  auto* dot = Gtk::make_managed<Gtk::DrawingArea>();
  dot->set_size_request(32, 32);
  dot->set_valign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(*dot, "pinbar-skeleton-dot");
  // A shimmer that stopped (or never listens, with motion off) is drawn at phase 0.
  auto phase = [this] { return _shimmer.listening() ? _shimmer.phase() : 0.0; };
  dot->signal_draw().connect([phase](const Cairo::RefPtr<Cairo::Context>& cr) {
    shimmer(cr, 32, phase());
    cr->arc(16, 16, 16, 0, 2 * M_PI);
    cr->fill();
    return true;
  });
  row->pack_start(*dot, Gtk::PACK_SHRINK);
  auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  lines->set_valign(Gtk::ALIGN_CENTER);
  Gtk::Widget* one = bar(0.38, 10, phase);
  Gtk::Widget* two = bar(0.72, 12, phase);
  toolkit::setControlKey(*one, "pinbar-skeleton-line-1");
  toolkit::setControlKey(*two, "pinbar-skeleton-line-2");
  lines->pack_start(*one, Gtk::PACK_SHRINK);
  lines->pack_start(*two, Gtk::PACK_SHRINK);
  row->pack_start(*lines, Gtk::PACK_EXPAND_WIDGET);
  return row;
}

Gtk::Widget* PinBar::_errorRow() {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  toolkit::setControlKey(*row, "pinbar-error");
  row->set_size_request(-1, 46);
  row->set_margin_start(12);
  row->set_margin_end(8);
  const Argb error = palette::tone(0xFFFCA5A5, 0xFFB91C1C);
  auto* glyph = plainLabel("error_outline", error, 18);
  glyph->get_style_context()->add_class("plimo-icon");
  row->pack_start(*glyph, Gtk::PACK_SHRINK);
  auto* text = plainLabel(std::string(tr("Không tải được tin ghim và kế hoạch.")), error, 13.5);
  // A long message is cut short so that the retry button keeps its room.
  text->set_ellipsize(Pango::ELLIPSIZE_END);
  row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  Gtk::Button* retry = textButton(std::string(tr("Thử lại")), PlimoPalette::current().text);
  retry->set_valign(Gtk::ALIGN_CENTER);
  // Starts the load and leaves the row standing; it goes when a watched change of the pins brings
  // the next rebuild.
  retry->signal_clicked().connect([this] { async::spawn(_state.owned(_state.pins().loadPinBar(_chat)), "pins"); });
  row->pack_start(*retry, Gtk::PACK_SHRINK);
  return row;
}

}  // namespace plimo::chat
