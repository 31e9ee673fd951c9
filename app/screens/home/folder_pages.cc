/*
 * Keeps one fractional position for a row of equally wide pages and places the pages around it. At
 * rest the position is _page; during a slide it lies between _slideFrom and _slideTo, and _now()
 * gives the right one in both cases. Drags and jumps change it at once through _set(), while a
 * slide is redrawn by a tick callback and settled by the motion's status handler. The pages are
 * owned here and only parented by the layout, so each is removed from the layout before it is
 * destroyed.
 */
#include "app/screens/home/folder_pages.h"

#include <algorithm>
#include <cmath>

namespace toolkit {
// From toolkit/implicit_animation.h, whose Curve class collides with the motion's curve type.
bool animationsAllowed(const Gtk::Widget& widget);
}  // namespace toolkit

namespace plimo {

int roundAway(double value) { return int(std::lround(value)); }

// Example with start 2 of 5 pages: let go at 2.3 without a flick it rounds back to 2, but at -600
// px/s it becomes 2.8 and goes to 3. Let go at 4.2 it still stops at 3, one page from the start.
int letGoTarget(const LetGo& letGo) {
  int target = letGo.start;
  if (!letGo.menuOpen) {
    double p = letGo.page.value_or(double(target));
    if (std::abs(letGo.velocity) >= 400) p += letGo.velocity >= 0 ? -0.5 : 0.5;
    target = std::clamp(roundAway(p), target - 1, target + 1);
  }
  // The inner max keeps the bounds in order for a count of 0, as std::clamp needs.
  return std::clamp(target, 0, std::max(letGo.count - 1, 0));
}

// From page 0 to target 4 this gives 3, and from page 3 to target 0 it gives 1.
std::optional<int> jumpBeforeSlide(int target, double page) {
  if (std::abs(double(target) - page) <= 1) return std::nullopt;
  return page < target ? target - 1 : target + 1;
}

// With 4 entries and 2 selected it asks 3, 0 and 1 in that order, and never 2 itself.
std::optional<size_t> nextWithUnread(size_t count, int selected, const std::function<bool(size_t)>& hasUnread) {
  const size_t from = size_t(std::max(selected, 0));
  for (size_t j = 1; j < count; ++j) {
    const size_t candidate = (from + j) % count;
    if (hasUnread(candidate)) return candidate;
  }
  return std::nullopt;
}

FolderPages::FolderPages(async::Clock& clock) : _slide(clock, kSlide) {
  _slide.signalStatus().connect([this](toolkit::MotionStatus status) {
    // Folds a finished slide into _page. The target is cleared before the signal goes out, so
    // listeners read a position at rest.
    if (status != toolkit::MotionStatus::completed || !_slideTo) return;
    _page = double(*_slideTo);
    _slideTo.reset();
    _place();
    _moved.emit();
  });
}

FolderPages::~FolderPages() {
  // The callback uses members of this class, so it must go before they do.
  if (_tick != 0) remove_tick_callback(_tick);
  // The pages go before the layout that holds them.
  for (auto& [id, widget] : _pages) remove(*widget);
  _pages.clear();
}

void FolderPages::setPages(const std::vector<std::string>& ids,
                           const std::function<std::unique_ptr<Gtk::Widget>(const std::string&)>& build) {
  std::vector<std::pair<std::string, std::unique_ptr<Gtk::Widget>>> next;
  for (const std::string& id : ids) {
    // A kept widget is moved out and leaves a null behind. The test for it makes a repeated id
    // build a second widget instead of taking the empty entry.
    auto kept = std::find_if(_pages.begin(), _pages.end(), [&](const auto& page) { return page.first == id && page.second; });
    if (kept != _pages.end()) {
      next.emplace_back(id, std::move(kept->second));
    } else {
      std::unique_ptr<Gtk::Widget> widget = build(id);
      put(*widget, 0, 0);
      widget->show();
      next.emplace_back(id, std::move(widget));
    }
  }
  for (auto& [id, widget] : _pages) {
    // What still has a widget here was not taken over, and the assignment below destroys it.
    if (widget) remove(*widget);
  }
  _pages = std::move(next);
  _ids = ids;
  _place();
}

Gtk::Widget* FolderPages::pageWidget(const std::string& id) const {
  for (const auto& [key, widget] : _pages) {
    if (key == id) return widget.get();
  }
  return nullptr;
}

std::optional<double> FolderPages::page() const {
  if (!laidOut()) return std::nullopt;
  return _now();
}

// A slide from 2 to 3 whose motion stands at 0.25 gives 2.25.
double FolderPages::_now() const {
  if (!_slideTo) return _page;
  return _slideFrom + (double(*_slideTo) - _slideFrom) * _slide.value();
}

// Ends a running slide, and emits even if the clamped position is the old one.
void FolderPages::_set(double page) {
  _slideTo.reset();
  _slide.setValue(0);
  _page = std::clamp(page, 0.0, double(std::max(count() - 1, 0)));
  _place();
  _moved.emit();
}

void FolderPages::jumpTo(int index) { _set(double(index)); }

void FolderPages::hold() {
  if (_slideTo) _set(_now());
}

void FolderPages::slideTo(int index, bool animate) {
  if (!laidOut()) return;
  index = std::clamp(index, 0, std::max(count() - 1, 0));
  if (!animate || !toolkit::animationsAllowed(*this)) {
    jumpTo(index);
    return;
  }
  const double now = _now();
  if (auto first = jumpBeforeSlide(index, now)) _set(double(*first));
  // Read before the motion is reset and the target replaced, since _now() depends on both: a slide
  // interrupted half-way goes on from where it is.
  _slideFrom = _now();
  _slide.setValue(0);
  _slideTo = index;
  _slide.animateTo(1, kSlide, toolkit::easeOutCubic);
  _watchSlide();
}

void FolderPages::dragBy(double dx) {
  if (!laidOut()) return;
  hold();
  // A finger moving 100 px to the left on a 400 px wide page adds 0.25. hold() has just brought
  // _page up to date if a slide was running.
  _set(_page - dx / double(_width));
}

void FolderPages::_watchSlide() {
  // One callback serves successive slides. It places and emits once more after the slide has
  // ended, then clears _tick so that the next slide can add a new one.
  if (_tick != 0) return;
  _tick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
    _place();
    _moved.emit();
    if (_slideTo) return true;
    _tick = 0;
    return false;
  });
}

void FolderPages::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Layout::on_size_allocate(allocation);
  _width = allocation.get_width();
  _height = allocation.get_height();
  set_size(std::max(_width, 1), std::max(_height, 1));
  _place();
}

void FolderPages::_place() {
  if (!laidOut()) return;
  const double now = _now();
  for (size_t i = 0; i < _pages.size(); ++i) {
    Gtk::Widget& widget = *_pages[i].second;
    // The layout gives its children their requested size before they are placed here: a page asks
    // for the whole view, so its rows are never laid out narrower than the page.
    int requestedWidth = 0, requestedHeight = 0;
    widget.get_size_request(requestedWidth, requestedHeight);
    if (requestedWidth != _width || requestedHeight != _height) widget.set_size_request(_width, _height);
    const double x = (double(i) - now) * _width;
    // At position 1.25 and a width of 400, page 1 lies at -100 and page 2 at 300.
    Gtk::Allocation placed(int(std::lround(x)), 0, _width, _height);
    widget.size_allocate(placed);
  }
}

}  // namespace plimo
