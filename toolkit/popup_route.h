#pragma once

// The popup route: dialogs and other modal content over the pages, behind a barrier that takes every
// pointer press outside the content. A press on the barrier or Escape pops the route (when it is
// dismissible); the pages below stay where they are.

#include <memory>

#include "toolkit/route.h"

namespace toolkit {

class PopupRoute : public Route {
 public:
  static constexpr std::chrono::milliseconds kTransition{150};

  // `content` is shown centred at its natural size (at most the navigator's size).
  explicit PopupRoute(std::unique_ptr<Gtk::Widget> content, bool barrierDismissible = true,
                      double barrierOpacity = 0.54);

  bool isPopup() const override { return true; }
  bool barrierDismissible() const { return _dismissible; }
  double barrierOpacity() const { return _barrierOpacity; }

 private:
  bool _dismissible;
  double _barrierOpacity;
};

}  // namespace toolkit
