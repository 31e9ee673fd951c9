#pragma once

// The folder pages of a home chat section in the narrow layout: one page per folder side by side,
// each the full width, of which the list shows what lies under its position. The position is a
// fractional page index that the section drives by finger deltas, jumps and 280 ms slides; the folder
// strip reads it and follows it. The rules of where a drag lets the pages settle need no display and
// are free functions below.

#include <gtkmm/layout.h>
#include <sigc++/sigc++.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "toolkit/route_motion.h"

namespace plimo {

// Rounds halves away from zero, as the page rules do.
int roundAway(double value);

// Where the pages go when a drag lets go: at most one page from the page the drag started on (its
// index `start`), past the half-way point, or a little after the start for a flick of at least
// 400 px/s (`velocity` positive when the finger moved right); while a menu is open they go back to
// the start. Always within 0 and count - 1.
struct LetGo {
  int start = 0;
  std::optional<double> page;  // the position now; none when unknown
  double velocity = 0;
  bool menuOpen = false;
  int count = 1;
};
int letGoTarget(const LetGo& letGo);

// A slide over several pages first jumps to the neighbour of the target, so that only the last page
// is animated; none when the target is at most one page away.
std::optional<int> jumpBeforeSlide(int target, double page);

// The next entry after `selected` (-1 when none is selected), wrapping around, for which `hasUnread`
// holds; none when no other entry has any.
std::optional<size_t> nextWithUnread(size_t count, int selected, const std::function<bool(size_t)>& hasUnread);

class FolderPages : public Gtk::Layout {
 public:
  static constexpr std::chrono::milliseconds kSlide{280};

  // `clock` times the slides and must outlive the view.
  explicit FolderPages(async::Clock& clock);
  ~FolderPages() override;

  // The pages in order, by identity: a page whose identity stays keeps its widget (and its scroll),
  // a new one is made by `build`, a gone one is dropped.
  void setPages(const std::vector<std::string>& ids, const std::function<std::unique_ptr<Gtk::Widget>(const std::string&)>& build);
  const std::vector<std::string>& ids() const { return _ids; }
  Gtk::Widget* pageWidget(const std::string& id) const;
  int count() const { return int(_ids.size()); }

  // Laid out at a width: only then is there a page position.
  bool laidOut() const { return _width > 1; }
  std::optional<double> page() const;
  // The page a running slide goes to.
  std::optional<int> slideTarget() const { return _slideTo; }

  void jumpTo(int index);
  // Slides from where the pages are to `index` over kSlide on an ease-out cubic curve; a slide over
  // several pages jumps to the neighbour first. Without animations allowed, a jump.
  void slideTo(int index, bool animate = true);
  // Stops a slide where it is.
  void hold();
  // Follows a finger that moved `dx` pixels (positive to the right shows the page before); the pages
  // never go past either end.
  void dragBy(double dx);

  // Every change of the position.
  sigc::signal<void()>& signalMoved() { return _moved; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  double _now() const;
  void _set(double page);
  void _place();
  void _watchSlide();

  std::vector<std::string> _ids;
  std::vector<std::pair<std::string, std::unique_ptr<Gtk::Widget>>> _pages;
  int _width = 0;
  int _height = 0;
  double _page = 0;
  double _slideFrom = 0;
  std::optional<int> _slideTo;
  toolkit::RouteMotion _slide;
  guint _tick = 0;
  sigc::signal<void()> _moved;
};

}  // namespace plimo
