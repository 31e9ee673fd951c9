#pragma once

// The cards of the desktop's toast window (its stack, timing and window belong to the desktop
// integration): one card for a message or a call with who it is from, a title line, two lines of
// text and, for a call, its buttons; the frame that collapses a card that is going away; and the bar
// over a long stack that hides every card. The clickable card they are made on also carries the
// in-app top notice.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "toolkit/route_motion.h"

namespace plimo {

// A card whose whole surface takes presses (through an input window of its own, drawing on its
// parent's) and shows the click pointer while the pointer is over it.
class ClickableCard : public Gtk::EventBox {
 public:
  ClickableCard();

 protected:
  bool on_enter_notify_event(GdkEventCrossing* event) override;
};

// Runs `run` (when set) from inside GTK's signal dispatch: an exception is logged under `area` and
// unwinds no further.
void runGuarded(std::string_view area, const std::function<void()>& run);

struct ToastButton {
  std::string id;
  std::string label;
};

struct ToastCardInputs {
  std::string title;
  std::string body;
  // A picture file; empty for none.
  std::string avatar;
  // Whose letter-tile colour stands in for a picture.
  int64_t avatarId = 0;
  // A call's buttons; none for a message.
  std::vector<ToastButton> buttons;
  std::function<void()> onTap;
  std::function<void()> onClose;
  std::function<void(bool)> onHover;
  std::function<void(const std::string&)> onButton;
};

class ToastCard : public ClickableCard {
 public:
  static constexpr int kPicture = 52;

  explicit ToastCard(ToastCardInputs inputs);
  ~ToastCard() override;

  bool hovered() const { return _hover; }
  // No picture is on its way: it came, failed to come, or none is asked for.
  bool pictureSettled() const { return !_pictureLoad.valid() || _pictureLoad.done(); }

 protected:
  bool on_enter_notify_event(GdkEventCrossing* event) override;
  bool on_leave_notify_event(GdkEventCrossing* event) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;

 private:
  void _followPointer(Gtk::Widget& widget);
  void _pointerCrossed();
  void _setHover(bool hover);
  void _restyle();
  // Puts the picture in place of the letter tile once it has come.
  async::Task<void> _showPicture(int edge);

  ToastCardInputs _inputs;
  bool _hover = false;
  // A press that began on the card itself (not on one of its buttons).
  bool _pressed = false;
  Gtk::Overlay _frame;
  Gtk::Box _card{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Box _pictureSlot;
  std::unique_ptr<Gtk::Widget> _picture;
  Gtk::Box _texts{Gtk::ORIENTATION_VERTICAL, 3};
  Gtk::Label _title;
  Gtk::Label _body;
  Gtk::Box _side{Gtk::ORIENTATION_VERTICAL, 4};
  std::vector<std::unique_ptr<Gtk::Button>> _callButtons;
  Gtk::Button _reply;
  Gtk::Button _close;
  // Declared last: it goes first, before the widgets it fills.
  async::Task<void> _pictureLoad;
};

// A card's entrance and fade: on first showing it rises from 10 below its place while it fades in,
// over 220 ms; hidden, it fades out over 220 ms, and back in when no longer hidden. While ignoring,
// presses on it reach nothing.
class ToastAppear : public Gtk::EventBox {
 public:
  static constexpr std::chrono::milliseconds kDuration{220};
  static constexpr int kRise = 10;

  // `child` is owned by the caller; `clock` times the motions and must outlive the view.
  ToastAppear(Gtk::Widget& child, async::Clock& clock);
  ~ToastAppear() override;

  void setHidden(bool hidden);
  void setIgnoring(bool ignoring);
  // What the view shows now, read from the clock: the card's opacity and how far below its place.
  double opacityNow() const;
  double offsetNow() const;

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_button_press_event(GdkEventButton* event) override;

 private:
  void _moved(toolkit::MotionStatus status);

  Gtk::Widget& _child;
  toolkit::RouteMotion _enter;
  toolkit::RouteMotion _shown;
  bool _ignoring = false;
  guint _tick = 0;
};

// A card on its way out: laid out at its full height, bottom-aligned in a box of `height`, clipped
// to it and painted at `opacity`. Shrinking the height removes the card from the top down.
class ToastClosing : public Gtk::Box {
 public:
  // `child` is owned by the caller.
  explicit ToastClosing(Gtk::Widget& child);
  void set(int height, double opacity);

 protected:
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Gtk::Widget& _child;
  int _height = -1;
  double _opacity = 1;
};

// The bar over a stack of cards that hides them all. Without a callback it takes presses but does
// nothing and shows the plain pointer.
class ToastHideAllBar : public Gtk::EventBox {
 public:
  explicit ToastHideAllBar(std::function<void()> onTap);

 protected:
  bool on_enter_notify_event(GdkEventCrossing* event) override;
  bool on_leave_notify_event(GdkEventCrossing* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  void on_realize() override;

 private:
  std::function<void()> _onTap;
  Gtk::Label _text;
};

}  // namespace plimo
