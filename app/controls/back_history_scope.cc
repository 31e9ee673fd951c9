/*
 * Keeps a local history entry on the surrounding route in step with the active flag. _follow
 * handles a move to another route, and _sync then adds or removes the entry as the flag asks.
 * _entry is non-null only while the scope still holds a claim.
 */
#include "app/controls/back_history_scope.h"

#include <exception>

#include "app/kit/log.h"

namespace plimo {

BackHistoryScope::BackHistoryScope(Gtk::Widget& child, bool active, std::function<void()> onBack)
    : _active(active), _onBack(std::move(onBack)) {
  set_visible_window(false);
  add(child);
  signal_hierarchy_changed().connect(sigc::hide(sigc::mem_fun(*this, &BackHistoryScope::_follow)));
}

BackHistoryScope::~BackHistoryScope() { _remove(); }

void BackHistoryScope::setActive(bool active) {
  if (active == _active) return;
  _active = active;
  _sync();
}

void BackHistoryScope::_follow() {
  toolkit::Route* now = toolkit::Route::of(*this);
  if (now != _route) {
    // Has to run while _route is still the old route, which is the one holding the entry.
    _remove();
    _route = now;
  }
  _sync();
}

void BackHistoryScope::_sync() {
  if (!_active) {
    _remove();
    return;
  }
  if (_entry || _route == nullptr) return;
  auto entry = std::make_shared<toolkit::LocalHistoryEntry>();
  // The callback is stored in the entry itself, so a strong pointer would keep the entry alive for
  // good.
  std::weak_ptr<toolkit::LocalHistoryEntry> weak = entry;
  entry->onRemove = [this, weak] {
    // Only a Back reaches here with the entry still ours: _remove forgets it first.
    if (_entry == nullptr || _entry != weak.lock()) return;
    // Cleared before the callback, so a setActive(false) made from it finds nothing left to
    // remove.
    _entry.reset();
    try {
      if (_onBack) _onBack();
    } catch (const std::exception& e) {
      logError("back", e);
    }
  };
  _entry = entry;
  _route->addLocalHistoryEntry(std::move(entry));
}

void BackHistoryScope::_remove() {
  std::shared_ptr<toolkit::LocalHistoryEntry> entry = std::move(_entry);
  _entry.reset();
  if (entry && _route != nullptr) _route->removeLocalHistoryEntry(entry);
}

}  // namespace plimo
