#pragma once

// Lets a screen claim the next Back for a step inside the page (closing a search, leaving a
// selection): while active, a Back runs `onBack` once and the page stays. It holds one local history
// entry on its route exactly while it is active and inside a route.

#include <gtkmm/eventbox.h>

#include <functional>
#include <memory>

#include "toolkit/route.h"

namespace plimo {

class BackHistoryScope : public Gtk::EventBox {
 public:
  // `child` is owned by the caller (or managed).
  BackHistoryScope(Gtk::Widget& child, bool active, std::function<void()> onBack);
  ~BackHistoryScope() override;

  bool active() const { return _active; }
  void setActive(bool active);

 private:
  void _follow();
  void _sync();
  void _remove();

  bool _active;
  std::function<void()> _onBack;
  toolkit::Route* _route = nullptr;
  std::shared_ptr<toolkit::LocalHistoryEntry> _entry;
};

}  // namespace plimo
