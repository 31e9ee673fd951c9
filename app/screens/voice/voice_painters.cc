/*
 * Turns levels and played fractions into lists of rounded bars and paints them. The free functions
 * do the geometry from plain values; the painter classes keep the inputs and queue a redraw when a
 * setter or follow() sees a difference. On a redraw, on_draw asks the subclass's bars() for a list
 * at the current size and fills each bar in order, so later bars cover earlier ones.
 */
#include "app/screens/voice/voice_painters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/controls/glass_surface.h"
#include "app/screens/chat/rows/rounded_box.h"

namespace plimo::voice_views {

namespace {

// Tests for finite values first, because clamp would let NaN through. Infinity becomes 0 as well,
// not 1.
double limited(double fraction) { return std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0; }

// The record bar's bar: fraction f of the height, at least 3 high, centred, ends fully rounded.
Bar recordBar(double x, double f, Argb colour, double height, double w = 3) {
  // At height 40, f = 0.5 gives a bar 20 high with y = 10; f = 0.05 would give 2 and is raised to
  // 3.
  const double h = std::max(3.0, f * height);
  return Bar{x, (height - h) / 2, w, h, w / 2, colour};
}

}  // namespace

Argb scaledAlpha(Argb colour, double factor) {
  // The top eight bits hold the opacity: 0x80 is 128 / 255, about 0.5, so a factor of 0.4 leaves
  // about 0.2.
  const double alpha = static_cast<double>(colour >> 24) / 255.0;
  return withOpacity(colour, alpha * factor);
}

std::vector<Bar> waveformBars(const std::vector<int>& columns, double played, Argb playedColour, Argb baseColour,
                              double width, double height) {
  std::vector<Bar> bars;
  const double slot = width / 100;
  // At width 200 a slot is 2 and the bar 1.24 wide, with 0.38 free on either side. Below width 100
  // the minimum of 1 is wider than the slot, so neighbours overlap.
  const double b = std::clamp(0.62 * slot, 1.0, 2.5);
  const double f = limited(played);
  const Argb dim = scaledAlpha(baseColour, 0.4);
  for (size_t i = 0; i < 100; ++i) {
    // A short list is filled up with zeros, which still show as bars 2 high; entries past the
    // hundredth are ignored.
    const int level = i < columns.size() ? columns[i] : 0;
    const double h = std::max(2.0, level * height / 31);
    // A column counts as played once the fraction reaches its middle: at 0.5 column 49 (0.495) is
    // coloured and column 50 (0.505) is not. So 0 colours none and 1 colours all.
    const bool done = f >= (static_cast<double>(i) + 0.5) / 100;
    bars.push_back(Bar{static_cast<double>(i) * slot + (slot - b) / 2, (height - h) / 2, b, h, b / 2,
                       done ? playedColour : dim});
  }
  return bars;
}

std::vector<Bar> progressBars(double played, Argb playedColour, Argb baseColour, double width, double height) {
  std::vector<Bar> bars{Bar{0, height / 2 - 1.5, width, 3, 1.5, scaledAlpha(baseColour, 0.4)}};
  const double f = limited(played);
  // Painted over the full-length dim line; at fraction 0 that line stands alone.
  if (f > 0) bars.push_back(Bar{0, height / 2 - 1.5, width * f, 3, 1.5, playedColour});
  return bars;
}

std::vector<Bar> staticWaveBars(const std::vector<int>& levels, double progress, Argb playedColour, Argb baseColour,
                                double width, double height) {
  std::vector<Bar> bars;
  // Also keeps the slot width below from being divided by zero.
  if (levels.empty()) return bars;
  const double n = static_cast<double>(levels.size());
  const double slot = width / n;
  const double w = std::clamp(0.6 * slot, 1.5, 3.0);
  // Sets the opacity to 0.4 whatever the base colour had, where waveformBars multiplies the
  // existing opacity.
  const Argb dim = withOpacity(baseColour, 0.4);
  for (size_t i = 0; i < levels.size(); ++i) {
    const bool done = progress >= (static_cast<double>(i) + 0.5) / n;
    bars.push_back(recordBar(static_cast<double>(i) * slot, levels[i] / 31.0, done ? playedColour : dim, height, w));
  }
  return bars;
}

std::vector<Bar> liveWaveBars(const std::vector<double>& levels, Argb colour, double width, double height) {
  std::vector<Bar> bars;
  // Each bar takes 5 pixels, 3 of bar and 2 of gap. Width 52 fits 10, so of 14 levels the first 4
  // are skipped and the rest start at x = 0. The lower limit keeps a negative number out of the
  // unsigned cast.
  const size_t fit = static_cast<size_t>(std::max(0.0, std::floor(width / 5)));
  const size_t first = levels.size() > fit ? levels.size() - fit : 0;
  for (size_t i = first; i < levels.size(); ++i) {
    const double v = levels[i];
    // Maps −50 dB to 0, −25 to 0.5 and 0 to 1. Minus infinity, the level of pure silence, gives
    // the lowest bar.
    const double f = std::isfinite(v) ? std::clamp((v + 50) / 50, 0.0, 1.0) : 0.0;
    bars.push_back(recordBar(static_cast<double>(i - first) * 5, f, colour, height));
  }
  return bars;
}

bool BarStrip::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  ++_paints;
  const Gtk::Allocation area = get_allocation();
  for (const Bar& bar : bars(area.get_width(), area.get_height())) {
    // The radius may not exceed half of either side: a progress bar only 2 wide asks for 1.5 and
    // gets 1, otherwise its corner arcs would cross.
    const double r = std::min({bar.radius, bar.width / 2, bar.height / 2});
    cr->begin_new_sub_path();
    // The corners run clockwise from the top right; cairo joins each arc to the one before with a
    // straight edge, and close_path adds the top edge.
    cr->arc(bar.x + bar.width - r, bar.y + r, r, -M_PI / 2, 0);
    cr->arc(bar.x + bar.width - r, bar.y + bar.height - r, r, 0, M_PI / 2);
    cr->arc(bar.x + r, bar.y + bar.height - r, r, M_PI / 2, M_PI);
    cr->arc(bar.x + r, bar.y + r, r, M_PI, 3 * M_PI / 2);
    cr->close_path();
    chat::setSource(cr, bar.colour);
    cr->fill();
  }
  return true;
}

void WaveformPainter::set(std::vector<int> columns, Argb playedColour, Argb baseColour) {
  if (columns == _columns && playedColour == _played && baseColour == _base) return;
  _columns = std::move(columns);
  _played = playedColour;
  _base = baseColour;
  queue_draw();
}

void WaveformPainter::setPlayed(std::function<double()> played) {
  _fraction = std::move(played);
  // Lies outside the 0 to 1 that limited() returns, so the next follow() repaints whatever the new
  // function gives.
  _shown = -1;
  queue_draw();
}

void WaveformPainter::follow() {
  // Compares the limited value: a raw NaN differs from itself and would repaint on every call.
  const double now = _fraction ? limited(_fraction()) : 0;
  if (now == _shown) return;
  _shown = now;
  queue_draw();
}

std::vector<Bar> WaveformPainter::bars(double width, double height) const {
  // Asks the function again at paint time, so the bars show the position of that moment and not
  // the one follow() stored.
  return waveformBars(_columns, _fraction ? _fraction() : 0, _played, _base, width, height);
}

void ProgressPainter::set(Argb playedColour, Argb baseColour) {
  if (playedColour == _played && baseColour == _base) return;
  _played = playedColour;
  _base = baseColour;
  queue_draw();
}

void ProgressPainter::setPlayed(std::function<double()> played) {
  _fraction = std::move(played);
  // As in WaveformPainter, forces the next follow() to repaint.
  _shown = -1;
  queue_draw();
}

void ProgressPainter::follow() {
  const double now = _fraction ? limited(_fraction()) : 0;
  if (now == _shown) return;
  _shown = now;
  queue_draw();
}

std::vector<Bar> ProgressPainter::bars(double width, double height) const {
  return progressBars(_fraction ? _fraction() : 0, _played, _base, width, height);
}

void StaticWavePainter::set(std::vector<int> levels, Argb playedColour, Argb baseColour) {
  if (levels == _levels && playedColour == _played && baseColour == _base) return;
  _levels = std::move(levels);
  _played = playedColour;
  _base = baseColour;
  queue_draw();
}

void StaticWavePainter::setProgress(double progress) {
  if (progress == _progress) return;
  _progress = progress;
  queue_draw();
}

std::vector<Bar> StaticWavePainter::bars(double width, double height) const {
  return staticWaveBars(_levels, _progress, _played, _base, width, height);
}

void LiveWavePainter::setColour(Argb colour) {
  if (colour == _colour) return;
  _colour = colour;
  queue_draw();
}

// The sizes must match before std::equal runs, as it reads as many elements from _levels as
// `levels` has.
void LiveWavePainter::setLevels(const std::vector<double>& levels) {
  // Levels are compared bit for bit: minus infinity equals itself, and NaN never stops a repaint.
  if (levels.size() == _levels.size() &&
      std::equal(levels.begin(), levels.end(), _levels.begin(), [](double a, double b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
      })) {
    return;
  }
  _levels = levels;
  queue_draw();
}

std::vector<Bar> LiveWavePainter::bars(double width, double height) const {
  return liveWaveBars(_levels, _colour, width, height);
}

}  // namespace plimo::voice_views
