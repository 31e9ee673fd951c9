/*
 * Draws one of three looks, which look() works out afresh from the progress value at each call, so
 * no look is stored that could go stale. The tick asks the same look() whether the ring still
 * turns, and on_draw turns _spin into the ring's starting angle.
 */
#include "app/screens/chat/rows/picture_download_mark.h"

#include <cmath>

namespace plimo::chat {

PictureDownloadMark::PictureDownloadMark(std::shared_ptr<DownloadProgressNotifier> progress)
    : _progress(std::move(progress)), _tick(*this, [this] { return look() == Look::turning; }, _spin) {
  set_size_request(24, 24);
  _listening = followProgress(*this, _progress, _tick);
}

// The progress outlives the button.
PictureDownloadMark::~PictureDownloadMark() { _listening.disconnect(); }

PictureDownloadMark::Look PictureDownloadMark::look() const {
  if (!_progress) return Look::sign;
  const DownloadProgress& v = _progress->value();
  if (v.phase == DownloadPhase::waiting) return Look::turning;
  if (v.phase != DownloadPhase::running) return Look::sign;
  // The test is whether a fraction exists, not its size: a known share of 0 still counts as
  // `share`.
  return v.fraction() ? Look::share : Look::turning;
}

std::optional<double> PictureDownloadMark::share() const {
  return look() == Look::share ? _progress->value().fraction() : std::nullopt;
}

bool PictureDownloadMark::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double cx = get_allocated_width() / 2.0, cy = get_allocated_height() / 2.0;
  const Gdk::RGBA ink = get_style_context()->get_color(get_state_flags());
  cr->set_source_rgba(ink.get_red(), ink.get_green(), ink.get_blue(), ink.get_alpha());
  cr->set_line_width(2);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  const Look shown = look();
  if (shown == Look::sign) {
    addDownloadArrow(cr, cx, cy);
    cr->stroke();
    return true;
  }
  const double radius = 11;
  const double top = -M_PI / 2;
  if (shown == Look::share) {
    // A share of 0.25 runs clockwise from twelve o'clock to three. The dereference relies on
    // look() having just returned `share`.
    cr->arc(cx, cy, radius, top, top + 2 * M_PI * *share());
  } else {
    const double from = top + 2 * M_PI * _spin;
    cr->arc(cx, cy, radius, from, from + M_PI / 2);
  }
  cr->stroke();
  return true;
}

}  // namespace plimo::chat
