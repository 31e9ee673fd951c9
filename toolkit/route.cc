/*
 * Holds a page in its frame and decides whether a Back is used up inside the route or goes on to
 * pop it. _takeBack spends it on the newest local history entry, then on a refusing pop entry;
 * _notifyPopped reports an actual pop. Routes and pop entries point at each other, so both links
 * are set and cleared together.
 */
#include "toolkit/route.h"

#include <algorithm>

#include "toolkit/navigator.h"
#include "toolkit/route_frame.h"

namespace toolkit {

// `page` must not be null. The frame's constructor only stores the reference, so it can be given a
// route still being built.
Route::Route(std::unique_ptr<Gtk::Widget> page, std::chrono::milliseconds transition)
    : _page(std::move(page)), _transition(transition), _exit(transition), _frame(std::make_unique<RouteFrame>(*this)) {
  _frame->add(*_page);
}

void Route::setTransitions(std::chrono::milliseconds in, std::chrono::milliseconds out) {
  _transition = in;
  _exit = out;
}

PopEntry::~PopEntry() { leaveRoute(); }

void PopEntry::followRouteOf(Gtk::Widget& widget) {
  Route* route = Route::of(widget);
  if (route == _in) return;
  leaveRoute();
  if (route != nullptr) route->addPopEntry(*this);
}

void PopEntry::leaveRoute() {
  if (_in != nullptr) _in->removePopEntry(*this);
}

// Entries destroyed along with the page call leaveRoute, which must find _in null and not reach
// into a route half gone.
Route::~Route() {
  // The entries are let go first: a page held elsewhere may outlive the route.
  for (PopEntry* entry : _popEntries) entry->_in = nullptr;
  _popEntries.clear();
  // The page goes here: views on it leave as they go.
  if (_frame) _frame->remove();
  _page.reset();
  _frame.reset();
}

// The walk starts at the widget itself and stops at the nearest frame, so with nested navigators
// the innermost route wins.
Route* Route::of(Gtk::Widget& widget) {
  for (Gtk::Widget* at = &widget; at != nullptr; at = at->get_parent()) {
    if (auto* frame = dynamic_cast<RouteFrame*>(at)) return &frame->route();
  }
  return nullptr;
}

bool Route::isFirst() const {
  return _navigator != nullptr && _navigator->depth() > 0 && _navigator->top() != nullptr &&
         _navigator->_entries.front().route.get() == this;
}

bool Route::isCurrent() const { return _navigator != nullptr && _navigator->top() == this; }

bool Route::isActive() const {
  if (_navigator == nullptr) return false;
  const auto& entries = _navigator->_entries;
  // A route on its way out is still listed, marked as leaving, so being found is not enough.
  return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.route.get() == this && !e.leaving; });
}

void Route::addPopEntry(PopEntry& entry) {
  if (entry._in == this) return;
  // An entry is in one route at a time.
  entry.leaveRoute();
  _popEntries.push_back(&entry);
  entry._in = this;
}

void Route::removePopEntry(PopEntry& entry) {
  std::erase(_popEntries, &entry);
  // Removing an entry from a route it is not in leaves its real membership alone.
  if (entry._in == this) entry._in = nullptr;
}

bool Route::popAllowed() const {
  return std::all_of(_popEntries.begin(), _popEntries.end(), [](PopEntry* e) { return e->canPop(); });
}

void Route::addLocalHistoryEntry(std::shared_ptr<LocalHistoryEntry> entry) {
  // Null entries are dropped here because _takeBack dereferences what it pops.
  if (entry) _localHistory.push_back(std::move(entry));
}

void Route::removeLocalHistoryEntry(const std::shared_ptr<LocalHistoryEntry>& entry) {
  auto at = std::find(_localHistory.begin(), _localHistory.end(), entry);
  if (at == _localHistory.end()) return;
  // Erased before the callback runs, so removing the same entry again from inside it finds
  // nothing.
  _localHistory.erase(at);
  if (entry->onRemove) entry->onRemove();
}

// With two history entries and a refusing pop entry, the first two Backs run onRemove, the third
// calls popInvoked(false), and all three return true.
bool Route::_takeBack() {
  if (!_localHistory.empty()) {
    std::shared_ptr<LocalHistoryEntry> last = _localHistory.back();
    _localHistory.pop_back();
    if (last->onRemove) last->onRemove();
    return true;
  }
  if (!popAllowed()) {
    // A copy: an entry may leave the route when told.
    for (PopEntry* entry : std::vector<PopEntry*>(_popEntries)) entry->popInvoked(false);
    return true;
  }
  return false;
}

void Route::_keepFocus(GtkWidget* focus) { _focus.set(focus); }

void Route::_notifyPopped(const std::any& result) {
  for (PopEntry* entry : std::vector<PopEntry*>(_popEntries)) entry->popInvoked(true);
  // _popped is emptied before the call, so the callback runs once even if it leads back here.
  if (auto popped = std::exchange(_popped, nullptr)) popped(result);
}

}  // namespace toolkit
