/*
 * Draws two download marks, a button that can be tapped and a plain ring, from a shared progress
 * object. Each change of the progress leads to a redraw and to SpinTick::follow(), which adds or
 * removes the frame-clock callback that turns a ring of unknown share. A tap runs the given
 * download or cancel action; for a large file the cancel waits in a coroutine for the user's
 * answer and checks the button's state again before it acts.
 */
#include "app/controls/download_button.h"

#include <atk/atk.h>
#include <gdkmm/frameclock.h>

#include <cmath>

#include "app/async/task.h"
#include "app/controls/confirm_in_app.h"
#include "app/localisation/localisation.h"
#include "toolkit/tick_source.h"

namespace plimo {

namespace {

bool activePhase(DownloadPhase phase) { return phase == DownloadPhase::waiting || phase == DownloadPhase::running; }

// The top byte of `argb` is its own alpha: 0x80FFFFFF is white at 128/255, about half, which
// `alpha` then scales.
void setArgb(const Cairo::RefPtr<Cairo::Context>& cr, uint32_t argb, double alpha = 1.0) {
  cr->set_source_rgba(((argb >> 16) & 255) / 255.0, ((argb >> 8) & 255) / 255.0, (argb & 255) / 255.0,
                      ((argb >> 24) & 255) / 255.0 * alpha);
}

// A ring of `radius` at (cx, cy): the track, then the share `fraction` from the top, or a quarter arc
// at `spin` turns when the share is unknown.
void paintRing(const Cairo::RefPtr<Cairo::Context>& cr, double cx, double cy, double radius, uint32_t argb,
               std::optional<double> fraction, double spin, double trackAlpha) {
  cr->set_line_width(2);
  setArgb(cr, argb, trackAlpha);
  cr->arc(cx, cy, radius, 0, 2 * M_PI);
  // Stroking also clears the path; otherwise a line would join the track to the next arc.
  cr->stroke();
  setArgb(cr, argb);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  const double top = -M_PI / 2;
  if (fraction) {
    // A share of 0.25 runs from the top to the rightmost point; a share of 0 adds no arc and
    // leaves just the track.
    if (*fraction > 0) cr->arc(cx, cy, radius, top, top + 2 * M_PI * *fraction);
  } else {
    const double start = top + spin * 2 * M_PI;
    cr->arc(cx, cy, radius, start, start + M_PI / 2);
  }
  cr->stroke();
}

}  // namespace

SpinTick::SpinTick(Gtk::Widget& widget, std::function<bool()> spinning, double& spin)
    : _widget(widget), _spinning(std::move(spinning)), _spin(spin) {}

SpinTick::~SpinTick() {
  // The callback captures this, so it must not outlast the object.
  toolkit::removeTickCallback(_widget, _tick);
}

// Brings the tick in line with the current answer of _spinning(); a repeated call with the same
// answer changes nothing.
void SpinTick::follow() {
  const bool spinning = _spinning();
  if (_tick && !spinning) {
    _widget.remove_tick_callback(_tick);
    _tick = 0;
    return;
  }
  if (_tick || !spinning) return;
  _tick = _widget.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& frames) {
    // The answer can change without a call of follow(). Returning false removes the callback, so
    // _tick is cleared first, or a later follow() would take it for still running. The last redraw
    // replaces the spinning picture.
    if (!_spinning()) {
      _tick = 0;
      _widget.queue_draw();
      return false;
    }
    // Frame time is in microseconds, so the ring makes one turn a second at any frame rate:
    // 12250000 gives 12.25 and a spin of 0.25.
    _spin = std::fmod(frames->get_frame_time() / 1e6, 1.0);
    _widget.queue_draw();
    return true;
  });
}

void addDownloadArrow(const Cairo::RefPtr<Cairo::Context>& cr, double cx, double cy) {
  cr->move_to(cx, cy - 8);
  cr->line_to(cx, cy + 5);
  cr->move_to(cx - 6, cy - 1);
  cr->line_to(cx, cy + 5);
  cr->line_to(cx + 6, cy - 1);
  cr->move_to(cx - 8, cy + 9);
  cr->line_to(cx + 8, cy + 9);
}

sigc::connection followProgress(Gtk::Widget& widget, const std::shared_ptr<DownloadProgressNotifier>& progress,
                                SpinTick& tick) {
  // Asked once at the start, so a download already under way need not wait for its next change to
  // spin.
  tick.follow();
  if (!progress) return {};
  return progress->changed().connect([&widget, &tick](const DownloadProgress&) {
    widget.queue_draw();
    tick.follow();
  });
}

std::optional<std::string> downloadPercent(const std::optional<DownloadProgress>& progress) {
  if (!progress || progress->phase == DownloadPhase::waiting) return std::nullopt;
  const std::optional<double> fraction = progress->fraction();
  if (!fraction) return std::nullopt;
  // A fraction of 0.126 gives 12.6, shown as "13%".
  return std::to_string(static_cast<int>(std::lround(*fraction * 100))) + "%";
}

DownloadButton::DownloadButton(async::Clock& clock, std::shared_ptr<DownloadProgressNotifier> progress, int64_t size,
                               std::function<void()> download, std::function<void()> cancel)
    : _size(size),
      _download(std::move(download)),
      _cancel(std::move(cancel)),
      _doneTimer(clock),
      _tick(*this, [this] {
        // An active download spins exactly when it has no percentage to show: while waiting or
        // with an unknown total.
        const std::optional<DownloadProgress> v = _value();
        return v && activePhase(v->phase) && !downloadPercent(v);
      }, _spin) {
  set_size_request(kEdge, kEdge);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  _press = Gtk::GestureMultiPress::create(*this);
  _press->signal_released().connect([this](int, double, double) { tap(); });
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(gobj()))) atk_object_set_role(atk, ATK_ROLE_PUSH_BUTTON);
  signal_realize().connect([this] {
    if (auto window = get_window()) window->set_cursor(Gdk::Cursor::create(get_display(), "pointer"));
  });
  setProgress(std::move(progress));
}

// A cancel question can still be open when the button goes. The cleared flag tells its coroutine
// to leave the button alone, and the cut connection stops calls of _changed().
DownloadButton::~DownloadButton() {
  *_alive = false;
  _listening.disconnect();
}

void DownloadButton::setProgress(std::shared_ptr<DownloadProgressNotifier> progress) {
  _listening.disconnect();
  _progress = std::move(progress);
  // Forgetting the phase makes _changed() treat the first value as new, so a download already done
  // gets its check mark. With a null progress both phases are empty, and only the description and
  // the picture are renewed.
  _lastPhase.reset();
  _justDone = false;
  _doneTimer.stop();
  if (_progress) _listening = _progress->changed().connect([this](const DownloadProgress&) { _changed(); });
  _changed();
}

std::optional<DownloadProgress> DownloadButton::_value() const {
  if (!_progress) return std::nullopt;
  return _progress->value();
}

bool DownloadButton::busy() const {
  const std::optional<DownloadProgress> v = _value();
  return v && activePhase(v->phase);
}

std::string DownloadButton::label() const { return std::string(busy() ? tr("Huỷ tải") : tr("Tải xuống")); }

std::string DownloadButton::tooltip() const {
  const std::optional<DownloadProgress> v = _value();
  // While waiting, the tooltip differs from label(), which stays the accessible name and tells
  // what a tap does.
  if (v && v->phase == DownloadPhase::waiting) return std::string(tr("Đang chờ"));
  return label();
}

void DownloadButton::_changed() {
  const std::optional<DownloadProgress> v = _value();
  const std::optional<DownloadPhase> phase = v ? std::optional(v->phase) : std::nullopt;
  // Progress within one phase, say from 10% to 11%, must not restart the timer. A new phase ends a
  // check mark early, and only `done` starts one.
  if (phase != _lastPhase) {
    _lastPhase = phase;
    _doneTimer.stop();
    _justDone = phase == DownloadPhase::done;
    if (_justDone) {
      _doneTimer.start(kDoneShown, [this] {
        _justDone = false;
        queue_draw();
        _describe();
      });
    }
  }
  _describe();
  queue_draw();
  // A spinning ring turns on the frame clock, only while one shows.
  _tick.follow();
}

void DownloadButton::_describe() {
  set_tooltip_text(tooltip());
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(gobj()))) {
    atk_object_set_name(atk, label().c_str());
    // Empty unless busy, so an old percentage does not stay behind after the download.
    const std::optional<std::string> percent = busy() ? downloadPercent(_value()) : std::nullopt;
    atk_object_set_description(atk, percent.value_or("").c_str());
  }
}

void DownloadButton::tap() {
  const std::optional<DownloadProgress> v = _value();
  if (!v || !activePhase(v->phase)) {
    if (_download) _download();
    return;
  }
  if (_asking) return;
  // A file of exactly kAskAboveBytes is cancelled at once; with one byte more the question comes
  // first.
  if (_size <= kAskAboveBytes) {
    if (_cancel) _cancel();
    return;
  }
  _asking = true;
  const std::optional<double> fraction = v->fraction();
  const int pct = fraction ? static_cast<int>(std::lround(*fraction * 100)) : 0;
  async::Deferred<bool> answer =
      confirmInApp(*this, std::string(tr("Huỷ tải?")), trf("Tệp đã tải được {pct}% sẽ bị bỏ.", {{"pct", pct}}),
                   std::string(tr("Huỷ tải")), ConfirmOptions{.cancel = std::string(tr("Tiếp tục tải")), .danger = true});
  // Captures nothing, because `wait` is gone when tap() returns while the coroutine may still be
  // waiting. The arguments live on in the coroutine frame.
  auto wait = [](DownloadButton* self, std::weak_ptr<bool> alive, std::shared_ptr<DownloadProgressNotifier> asked,
                 async::Deferred<bool> answer) -> async::Task<void> {
    const bool confirmed = co_await answer.wait();
    // Must come before the first use of `self`, which may have been destroyed during the wait.
    auto live = alive.lock();
    if (!live || !*live) co_return;
    // Cleared for either answer, or further taps during a download would be ignored.
    self->_asking = false;
    // The download may have ended, or the button moved on to another file, while the question was open.
    if (!confirmed || self->_progress != asked || !self->busy() || !self->get_mapped()) co_return;
    if (self->_cancel) self->_cancel();
  };
  async::spawn(wait(this, _alive, _progress, std::move(answer)), "download button");
}

bool DownloadButton::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  const double cx = w / 2, cy = h / 2, r = kEdge / 2.0;
  cr->set_source_rgba(0, 0, 0, 0.45);
  cr->arc(cx, cy, r, 0, 2 * M_PI);
  cr->fill();
  const std::optional<DownloadProgress> v = _value();
  if (busy()) {
    const bool waiting = v->phase == DownloadPhase::waiting;
    // The radius is 18 - 3 - 1 = 14: the 2 px line covers 13 to 15 and leaves 3 px of the disc
    // around it.
    paintRing(cr, cx, cy, r - 3 - 1, 0xFFFFFFFF, waiting ? std::nullopt : v->fraction(), _spin, 0.22);
    if (const std::optional<std::string> percent = downloadPercent(v)) {
      auto layout = create_pango_layout(*percent);
      Pango::FontDescription font("Sans");
      font.set_absolute_size(10 * PANGO_SCALE);
      font.set_weight(Pango::WEIGHT_SEMIBOLD);
      layout->set_font_description(font);
      int tw = 0, th = 0;
      layout->get_pixel_size(tw, th);
      cr->set_source_rgba(1, 1, 1, 1);
      cr->move_to(cx - tw / 2.0, cy - th / 2.0);
      layout->show_in_cairo_context(cr);
    }
    return true;
  }
  // A white sign of 22 px: a check mark just after a finished download, else a download arrow.
  cr->set_source_rgba(1, 1, 1, 1);
  cr->set_line_width(2.4);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  cr->set_line_join(Cairo::LINE_JOIN_ROUND);
  if (_justDone) {
    cr->move_to(cx - 7, cy);
    cr->line_to(cx - 2, cy + 5);
    cr->line_to(cx + 8, cy - 6);
  } else {
    addDownloadArrow(cr, cx, cy);
  }
  cr->stroke();
  return true;
}

DownloadRing::DownloadRing(std::shared_ptr<DownloadProgressNotifier> progress, uint32_t argb)
    : _progress(std::move(progress)),
      _argb(argb),
      _tick(*this, [this] {
        return _progress && activePhase(_progress->value().phase) && !_progress->value().fraction();
      }, _spin) {
  set_size_request(28, 28);
  // Needs _tick already set up, as it calls follow() at once.
  _listening = followProgress(*this, _progress, _tick);
}

// The connected slot holds references to this widget and its tick, so it is cut before they go.
DownloadRing::~DownloadRing() { _listening.disconnect(); }

bool DownloadRing::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double cx = get_allocated_width() / 2.0, cy = get_allocated_height() / 2.0;
  const std::optional<DownloadProgress> v = _progress ? std::optional(_progress->value()) : std::nullopt;
  if (v && activePhase(v->phase)) {
    const std::optional<double> fraction = v->phase == DownloadPhase::running ? v->fraction() : std::nullopt;
    // A radius of 12 with a 2 px line takes 26 of the 28 px. The track alpha of 0 leaves the track
    // invisible.
    paintRing(cr, cx, cy, 12, _argb, fraction, _spin, 0.0);
    return true;
  }
  // A file sign: a sheet with a folded corner.
  setArgb(cr, _argb);
  cr->set_line_width(2);
  cr->set_line_join(Cairo::LINE_JOIN_ROUND);
  cr->move_to(cx - 8, cy - 12);
  cr->line_to(cx + 3, cy - 12);
  cr->line_to(cx + 9, cy - 6);
  cr->line_to(cx + 9, cy + 12);
  cr->line_to(cx - 8, cy + 12);
  cr->close_path();
  cr->move_to(cx + 3, cy - 12);
  cr->line_to(cx + 3, cy - 6);
  cr->line_to(cx + 9, cy - 6);
  cr->stroke();
  return true;
}

}  // namespace plimo
