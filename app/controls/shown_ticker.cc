#include "app/controls/shown_ticker.h"

#include "app/controls/paced_loop.h"

#include <glibmm/main.h>

namespace plimo {

ShownTicker::ShownTicker(Gtk::Widget& widget, const async::Clock& clock, Period period, std::function<void()> tick)
    : _widget(widget), _clock(clock), _period(period), _tick(std::move(tick)) {
  _map = _widget.signal_map().connect([this] {
    const bool was = listening();
    _sync(true);
    // Shown again: the time moved on while nobody listened. Catch up once the showing is over, so
    // a view that rebuilds on a tick never does so inside its own map.
    if (!was && listening() && !_catchUp.connected()) {
      _catchUp = Glib::signal_idle().connect([this] {
        if (listening() && _tick) _tick();
        return false;
      });
    }
  });
  _unmap = _widget.signal_unmap().connect([this] { _sync(false); }, false);
  _sync(_widget.get_mapped());
}

ShownTicker::~ShownTicker() {
  _catchUp.disconnect();
  _map.disconnect();
  _unmap.disconnect();
  _wanted = false;
  _sync(false);
}

void ShownTicker::setWanted(bool wanted) {
  _wanted = wanted;
  _sync(_widget.get_mapped());
}

SecondClock* ShownTicker::_ticker() const {
  PacedBeat* beat = PacedBeat::on(_clock);
  if (!beat) return nullptr;
  return _period == Period::minute ? &beat->minute() : &beat->second();
}

void ShownTicker::_sync(bool shown) {
  SecondClock* ticker = _ticker();
  const bool wanted = _wanted && ticker && shown;
  if (_listening && (!wanted || ticker != _listeningOn)) {
    // A beat that went away took its tickers with it.
    if (_listeningOn == ticker && ticker) ticker->removeListener(*_listening);
    _listening.reset();
    _listeningOn = nullptr;
  }
  if (wanted && !_listening) {
    _listeningOn = ticker;
    _listening = ticker->addListener([this] {
      if (_tick) _tick();
    });
  }
}

}  // namespace plimo
