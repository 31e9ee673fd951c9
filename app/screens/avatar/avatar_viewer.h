#pragma once

// The avatar viewer: an avatar's picture large and centred over a dark barrier, which the wheel,
// a pinch or the + and - keys zoom up to 6 times and a drag pans while zoomed; a tap anywhere,
// Escape or Back closes it. Where the switch pictureSwipeToClose() is on, a mainly vertical swipe of
// the unzoomed picture closes it too (off on this desktop).

#include <gtkmm/eventbox.h>
#include <gtkmm/gesturezoom.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/controls/avatar_view.h"
#include "app/screens/avatar/media_dismiss_gesture.h"
#include "toolkit/tick_source.h"

namespace plimo {

// The picture's side for the space available: at most 360, else the smaller side less 48.
double avatarViewerSide(double width, double height);

struct AvatarViewerOptions {
  // Whether a vertical swipe closes: the platform's switch unless a test turns it on.  // test seam
  bool swipeToClose = pictureSwipeToClose();
  // What drives the movement after a swipe: the viewer's frame clock unless a test gives its own
  // clock's frames. It must outlive the viewer.  // test seam
  toolkit::TickSource* ticks = nullptr;
};

class AvatarViewer : public Gtk::EventBox {
 public:
  static constexpr double kMaxScale = 6;
  using Options = AvatarViewerOptions;

  AvatarViewer(AvatarSources sources, int64_t id, std::string name, std::string avatar, std::function<void()> onClose,
               Options options = {});
  ~AvatarViewer() override;
  Avatar& avatar() { return _avatar; }

  double scale() const { return _scale; }
  // The pan of the zoomed picture, from the centre.
  DragOffset pan() const { return _pan; }
  // The swipe's shift of the whole picture.
  DragOffset offset() const { return _offset; }
  bool closing() const { return _closing; }
  bool swipes() const { return _dismiss != nullptr; }

  // Zooms by `factor` (clamped to 1 .. 6 times in all) keeping the point `focus` of the viewer where
  // it is; back at 1 the pan is gone.
  void zoomBy(double factor, DragOffset focus);

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_scroll_event(GdkEventScroll* event) override;

 private:
  void _takeFocus();
  DragOffset _centre() const;
  void _setPan(DragOffset pan);
  void _close();
  void _drag(DragOffset delta);
  void _end(double velocity, bool cancelled);
  void _move(DragOffset to, int durationMs, bool closing);
  void _stopMotion();

  Avatar _avatar;
  std::function<void()> _onClose;
  double _scale = 1;
  DragOffset _pan;
  // A press in progress: where it went down, the pan then, and whether it became a drag or pinch.
  bool _pressed = false;
  bool _moved = false;
  DragOffset _pressAt;
  DragOffset _panAtPress;
  Glib::RefPtr<Gtk::GestureZoom> _pinch;
  double _scaleAtPinch = 1;
  // The swipe to close (only where the switch is on) and the movement after it.
  std::unique_ptr<MediaDismissGesture> _dismiss;
  DragOffset _offset;
  DragOffset _from;
  DragOffset _to;
  bool _closing = false;
  std::unique_ptr<toolkit::FrameClockTicks> _ownTicks;
  toolkit::TickSource* _ticks;
  uint64_t _motion = 0;
  int64_t _motionStartMs = 0;
  int _motionMs = 0;  // 0: the spring back
};

// Opens the viewer over the pages of `context`'s navigator; `avatar` is the id the book holds for
// `id`. Nothing when there is no navigator.
void showAvatarViewer(Gtk::Widget& context, AvatarSources sources, std::string avatar, int64_t id, std::string name,
                      AvatarViewerOptions options = {});

}  // namespace plimo
