#pragma once

// A route: one entry of a navigator's stack, holding its page and the motion of its transition.
// Page routes (page_route.h) slide in from the right; popup routes (popup_route.h) lie over the pages
// behind a barrier. A route can refuse to be popped (pop entries), and can hold local history entries
// that each take one Back before the route itself goes.

#include <gtkmm/widget.h>
#include <sigc++/sigc++.h>

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "toolkit/route_motion.h"
#include "toolkit/weak_widget.h"

namespace toolkit {

class Navigator;
class Route;
class RouteFrame;

// Something on a route's page that may forbid popping it for now (an open menu, unsaved text).
// The entry knows the route it is in: a route that goes first takes its entries out, so a page
// that outlives its route never reaches back into it.
class PopEntry {
 public:
  PopEntry() = default;
  PopEntry(const PopEntry&) = delete;
  PopEntry& operator=(const PopEntry&) = delete;
  // Leaves the route it is in.
  virtual ~PopEntry();
  virtual bool canPop() const = 0;
  // A pop was asked for; `didPop` is false when an entry refused it.
  virtual void popInvoked(bool didPop) {}

 protected:
  // The route this entry is in, or null.
  Route* entryRoute() const { return _in; }
  // Moves the entry into the route whose page holds `widget` (none when the widget is on no route).
  void followRouteOf(Gtk::Widget& widget);
  void leaveRoute();

 private:
  friend class Route;
  Route* _in = nullptr;
};

// An in-page step that claims the next Back: popping it runs `onRemove` and keeps the route.
struct LocalHistoryEntry {
  std::function<void()> onRemove;
};

class Route : public sigc::trackable {
 public:
  virtual ~Route();
  Route(const Route&) = delete;
  Route& operator=(const Route&) = delete;

  // The route whose page holds `widget`, or null.
  static Route* of(Gtk::Widget& widget);

  Gtk::Widget& page() { return *_page; }
  // Null until pushed, and again once gone from its navigator.
  Navigator* navigator() const { return _navigator; }
  // 1 when the page is fully in, 0 when fully out.
  RouteMotion& motion() const { return *_motion; }
  bool isFirst() const;
  bool isCurrent() const;
  // On a navigator's stack and not on its way out.
  bool isActive() const;
  virtual bool isPopup() const { return false; }
  // The times of the entrance and of the exit, before the route is pushed; 0 shows and removes it
  // at once.
  void setTransitions(std::chrono::milliseconds in, std::chrono::milliseconds out);

  // Called once when the route is popped, with the result it was popped with (empty for none).
  void onPopped(std::function<void(const std::any&)> popped) { _popped = std::move(popped); }

  void addPopEntry(PopEntry& entry);
  void removePopEntry(PopEntry& entry);
  // False while any pop entry refuses.
  bool popAllowed() const;

  void addLocalHistoryEntry(std::shared_ptr<LocalHistoryEntry> entry);
  // Removes the entry; its onRemove runs, as when it is popped.
  void removeLocalHistoryEntry(const std::shared_ptr<LocalHistoryEntry>& entry);
  bool hasLocalHistory() const { return !_localHistory.empty(); }

 protected:
  Route(std::unique_ptr<Gtk::Widget> page, std::chrono::milliseconds transition);

 private:
  friend class Navigator;
  // What maybePop does for this route before the navigator pops it: true when the Back was used up
  // here (an entry popped, or a pop entry refused).
  bool _takeBack();
  void _notifyPopped(const std::any& result);
  // The focus inside this route's page, kept while a route lies on top so it comes back after.
  void _keepFocus(GtkWidget* focus);
  GtkWidget* _keptFocus() const { return _focus.get(); }

  std::unique_ptr<Gtk::Widget> _page;
  std::chrono::milliseconds _transition;
  std::chrono::milliseconds _exit;
  // Made by the navigator when the route is pushed, on the navigator's clock.
  std::unique_ptr<RouteMotion> _motion;
  Navigator* _navigator = nullptr;
  std::unique_ptr<RouteFrame> _frame;
  std::vector<PopEntry*> _popEntries;
  std::vector<std::shared_ptr<LocalHistoryEntry>> _localHistory;
  std::function<void(const std::any&)> _popped;
  // A weak pointer: GObject clears it when the widget goes.
  WeakWidget _focus;
};

}  // namespace toolkit
