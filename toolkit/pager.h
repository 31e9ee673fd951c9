#pragma once

// A horizontal pager: one page per width, turned by an animated move or by dragging with any pointer
// (mouse, touch, pen or trackpad). Pages are laid side by side on a clipped surface and slide under
// it; a drag follows the pointer and settles on the nearest page, or the next one when dragged far
// enough. The pager only takes a press once it has moved, so taps still reach the pages.

#include <chrono>
#include <memory>
#include <vector>

#include <gtkmm/gesturedrag.h>
#include <gtkmm/layout.h>
#include <sigc++/signal.h>

#include "toolkit/tick_source.h"

namespace toolkit {

class ImplicitAnimation;

class Pager : public Gtk::Layout {
 public:
  // A drag further than this share of the width turns one page.
  static constexpr double kTurnShare = 0.2;

  // `ticks` drives the moves and outlives the pager; none: the pager's own frame clock.
  explicit Pager(TickSource* ticks = nullptr);
  ~Pager() override;

  // Adds a page at the end; the pager manages it.
  void addPage(Gtk::Widget& page);
  int count() const { return static_cast<int>(_pages.size()); }
  // The page shown (the nearest while moving).
  int page() const { return _page; }
  double position() const;
  void animateTo(int page, std::chrono::milliseconds duration);
  void jumpTo(int page);
  // Whether drags turn pages (a zoomed picture keeps its drags for itself).
  void setDragPaging(bool on) { _dragPaging = on; }
  bool dragPaging() const { return _dragPaging; }
  bool dragging() const { return _dragging; }

  sigc::signal<void(int)>& pageChanged() { return _pageChanged; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void _lay();
  void _place(double position);

  std::unique_ptr<FrameClockTicks> _ownTicks;
  std::vector<Gtk::Widget*> _pages;
  std::unique_ptr<ImplicitAnimation> _position;
  Glib::RefPtr<Gtk::GestureDrag> _drag;
  bool _dragPaging = true;
  bool _dragging = false;
  double _dragFrom = 0;
  int _page = 0;
  int _width = 0;
  int _height = 0;
  sigc::signal<void(int)> _pageChanged;
};

}  // namespace toolkit
