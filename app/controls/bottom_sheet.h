#pragma once

// A modal bottom sheet over the pages: a card at the bottom of the window's overlay host, on the
// panel colour with a drag handle, over a scrim (or, placed by its caller, a card over a clear scrim;
// or, on a wide enough host, a card centred over the scrim). It ends by a press on the scrim, Escape, a drag
// down, the page's Back (a local history entry of the page's route, so Back closes the sheet and
// leaves the page), the page's route going, the host going, or its own close. It takes the focus
// while shown and gives it back to what had it before, when that is still there.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>

#include "toolkit/overlay_host.h"
#include "toolkit/route_motion.h"
#include "toolkit/route.h"
#include "toolkit/weak_widget.h"

namespace plimo {

struct BottomSheetOptions {
  std::string key;        // the card's control key
  std::string scrimKey;   // the scrim's control key
  std::string scrimName;  // the scrim is announced as a button with this name, when given
  std::string name;       // the card's accessible name
  int maxWidth = 0;       // 0: as wide as the host
  int topGap = 24;        // the card is at most the host's height less this
  // On opening the card slides up from `riseBy` px below its place over `rise` (none when zero, or
  // when the desktop asks for reduced motion).
  std::chrono::milliseconds rise{0};
  double riseBy = 80;
  // Where the card stands instead of the bottom edge (a card beside a point, on a clear scrim that
  // still takes presses): no handle, no drag, no slide. Given the host's size and the card.
  std::function<Gdk::Rectangle(int width, int height, Gtk::Widget& card)> place;
  // Whether a release after a drag that moved the card `offset` px down at `velocity` px/s (down)
  // closes the sheet; none: the default rule (see sheetDragDismisses).
  std::function<bool(double offset, double velocity)> dismisses;
  // From this host width on the card stands centred over the scrim, at most `centredWidth` px wide
  // (none: the host's width) and 16 px clear of either side, without handle, drag or slide; it goes
  // back to the bottom edge when the host narrows again. 0: always at the bottom edge.
  int centreFrom = 0;
  int centredWidth = 0;
  std::string handleKey;  // the drag handle's control key, when given
};

// The default rule: 64 px down, or 16 px with a downward fling faster than 700 px/s.
bool sheetDragDismisses(double offset, double velocity);
// The card's offset after a drag of `dy` from `offset`: held between its place and 400 px below.
double sheetDragOffset(double offset, double dy);

class BottomSheet : public sigc::trackable {
 public:
  // Shows `content` (a managed widget the sheet takes) over the overlay host of `context`; `onGone`
  // runs once, on whichever end comes first. Null, with nothing shown, when there is no host. The
  // sheet owns itself; it is destroyed on the idle turn after its end.
  static BottomSheet* show(Gtk::Widget& context, Gtk::Widget& content, BottomSheetOptions options,
                           std::function<void()> onGone);

  // The sheet shown last that has not ended, for tests; null when none.
  static BottomSheet* current();

  // Ends the sheet; nothing once it has ended.
  void close();
  bool closed() const { return _closed; }
  // False once the sheet is destroyed.
  std::weak_ptr<bool> alive() const { return _alive; }

  Gtk::Widget& card() { return _card; }
  double offset() const { return _offset; }
  // Whether the card stands centred (see BottomSheetOptions::centreFrom).
  bool centred() const { return _centred; }
  // How far the opening slide still holds the card below its place, in px.
  double rising() const;
  // A vertical drag of the card, then its release with a downward speed.
  void dragBy(double dy);
  void dragEnd(double velocity);

 private:
  BottomSheet(Gtk::Widget& context, Gtk::Widget& content, BottomSheetOptions options, std::function<void()> onGone,
              toolkit::OverlayHost& host);
  ~BottomSheet();
  bool _key(GdkEventKey* event);
  bool _press(GdkEventButton* event);
  bool _motion(GdkEventMotion* event);
  bool _release(GdkEventButton* event);
  Gdk::Rectangle _place(int width, int height, Gtk::Widget& card);
  void _showCentred(bool centred);

  toolkit::OverlayHost& _host;
  BottomSheetOptions _options;
  std::function<void()> _onGone;
  Gtk::EventBox _scrim;
  Gtk::EventBox _card;
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL};
  Gtk::DrawingArea _handle;
  // A drag in the root window's coordinates: the card's own window moves with it.
  struct Drag {
    double startRoot = 0;
    double startOffset = 0;
    double lastRoot = 0;
    guint32 lastTime = 0;
    double velocity = 0;
  };
  std::optional<Drag> _dragging;
  toolkit::Route* _route = nullptr;  // null again once the route is gone
  std::shared_ptr<toolkit::LocalHistoryEntry> _entry;
  sigc::connection _navChanged;
  sigc::connection _hostGone;
  toolkit::WeakWidget _focusBefore;
  double _offset = 0;
  toolkit::RouteMotion _rise;
  guint _riseTick = 0;
  bool _centred = false;
  bool _closed = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo
