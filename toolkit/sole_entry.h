#pragma once

// The one entry of its kind on screen in the whole application (the top notice, the message
// banner): placed on a host's notices layer, taken off when the host goes, and destroyed only once
// the loop is idle, since an entry may be taken off from inside its own handlers. `View` is a widget
// with `stop()` (nothing of it runs any more) and `place(width, height)` (its rectangle in the host).

#include <glibmm/main.h>

#include <memory>
#include <utility>
#include <vector>

#include "toolkit/overlay_host.h"

namespace toolkit {

template <class View>
class SoleEntry {
 public:
  View* get() const { return _view.get(); }

  // Takes the present entry off, then puts `view` on `host` above the notices already there.
  View& place(OverlayHost& host, std::unique_ptr<View> view) {
    clear();
    View& placed = *view;
    _view = std::move(view);
    _host = &host;
    _gone = host.signalGone().connect([this] { clear(); });
    host.insert(OverlayLayer::notices, placed,
                [&placed](int width, int height, Gtk::Widget&) { return placed.place(width, height); });
    return placed;
  }

  // Takes `view` off screen when it is still the present entry.
  void removeIfCurrent(View* view) {
    if (_view == nullptr || _view.get() != view) return;
    std::unique_ptr<View> gone = std::move(_view);
    OverlayHost* host = std::exchange(_host, nullptr);
    _gone.disconnect();
    if (host->holds(*gone)) host->remove(*gone);
    gone->stop();
    if (_retired.empty()) Glib::signal_idle().connect_once([this] { _retired.clear(); });
    _retired.push_back(std::move(gone));
  }

  void clear() { removeIfCurrent(_view.get()); }

 private:
  std::unique_ptr<View> _view;
  OverlayHost* _host = nullptr;
  sigc::connection _gone;
  std::vector<std::unique_ptr<View>> _retired;
};

}  // namespace toolkit
