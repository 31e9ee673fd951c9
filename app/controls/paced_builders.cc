/*
 * Gives three kinds of box a build callback and ties its runs to being mapped. on_map() registers
 * with the source (a loop, a change signal or a ticker) and on_unmap() takes the registration
 * back, as does the destructor, because the sources hold callbacks that point at the view. The
 * held listener id or connection is the one record of whether a view listens. Each constructor
 * also builds once, so there is content before the first map.
 */
#include "app/controls/paced_builders.h"

#include <gtkmm/settings.h>

namespace plimo {

// ---- PacedLoopBuilder ----------------------------------------------------------------------------

PacedLoopBuilder::PacedLoopBuilder(PacedLoop& loop, Build build) : _loop(&loop), _build(std::move(build)) {
  _animations = get_settings()->property_gtk_enable_animations().signal_changed().connect([this] {
    _choose();
    _rebuild();
  });
  _rebuild();
}

PacedLoopBuilder::~PacedLoopBuilder() {
  _animations.disconnect();
  _stopListening();
}

void PacedLoopBuilder::setLoop(PacedLoop& loop) {
  if (&loop == _loop) return;
  // The listener id belongs to the old loop, so it is given back before _loop changes. _choose()
  // then sees no listener and registers with the new loop if the view is mapped.
  _stopListening();
  _loop = &loop;
  _choose();
  _rebuild();
}

void PacedLoopBuilder::on_map() {
  // The base call comes first because _choose() asks get_mapped(), which is true only after it.
  Gtk::Box::on_map();
  const bool was = listening();
  _choose();
  if (!was && listening()) _rebuild();  // catch up with the phase the loop has now
}

void PacedLoopBuilder::on_unmap() {
  // Stops directly instead of through _choose(): the box still counts as mapped until the base
  // call below.
  _stopListening();
  Gtk::Box::on_unmap();
}

bool PacedLoopBuilder::_motion() { return get_settings()->property_gtk_enable_animations().get_value(); }

void PacedLoopBuilder::_choose() {
  const bool wanted = _motion() && get_mapped();
  if (wanted == listening()) return;
  if (!wanted) {
    _stopListening();
    return;
  }
  _listening = _loop->addListener([this] { _rebuild(); });
}

void PacedLoopBuilder::_stopListening() {
  if (!_listening) return;
  _loop->removeListener(*_listening);
  _listening.reset();
}

void PacedLoopBuilder::_rebuild() {
  if (_build) _build(_motion() ? _loop->value() : 0.0);
}

// ---- PacedListenableBuilder ----------------------------------------------------------------------

PacedListenableBuilder::PacedListenableBuilder(PacedBeat& beat, sigc::signal<void()>& changed, Build build)
    : _beat(beat), _source(changed), _build(std::move(build)) {
  if (_build) _build();
}

// The pending callback drops itself from the beat when it goes.
PacedListenableBuilder::~PacedListenableBuilder() { _listening.disconnect(); }

void PacedListenableBuilder::rebuild() {
  // Dropped before building, so that a change already waiting does not build the same content
  // again on the beat.
  _beat.cancel(_pending);
  if (_build) _build();
}

void PacedListenableBuilder::on_map() {
  Gtk::Box::on_map();
  if (listening()) return;
  _listening = _source.connect(sigc::mem_fun(*this, &PacedListenableBuilder::_changed));
  _beat.defer(_pending, true);  // what changed while hidden shows on the next beat
}

void PacedListenableBuilder::on_unmap() {
  _listening.disconnect();
  _beat.cancel(_pending);
  Gtk::Box::on_unmap();
}

// With the keep-beat flag true, defer() never runs the build inside the signal's emission; further
// changes find the entry already waiting.
void PacedListenableBuilder::_changed() { _beat.defer(_pending, true); }

void PacedListenableBuilder::_deferred() {
  // cancel() does not reach a callback that the running tick has already taken. If another
  // callback of that tick hides this view, this check is what stops the build.
  if (listening() && get_mapped() && _build) _build();
}

// ---- EverySecond ---------------------------------------------------------------------------------

EverySecond::EverySecond(PacedBeat& beat, Build build, bool minute)
    : _clock(minute ? beat.minute() : beat.second()), _build(std::move(build)) {
  if (_build) _build();
}

EverySecond::~EverySecond() { _stop(); }

void EverySecond::on_map() {
  Gtk::Box::on_map();
  if (active()) return;
  _listening = _clock.addListener([this] {
    if (_build) _build();
  });
  // The content may be out of date after a time unmapped, so it does not wait for the next tick.
  if (_build) _build();
}

void EverySecond::on_unmap() {
  _stop();
  Gtk::Box::on_unmap();
}

void EverySecond::_stop() {
  if (!_listening) return;
  _clock.removeListener(*_listening);
  _listening.reset();
}

}  // namespace plimo
