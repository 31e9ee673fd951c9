#pragma once

// In-process helpers for tests that drive real GTK windows under Xvfb: find a control by its key,
// press it, type into it, press keys, run the loop until something holds (moving a virtual clock when
// asked), and save what a window shows to a PNG for a person to look at.

#include <cairomm/surface.h>
#include <gtkmm/label.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/async/virtual_clock.h"

namespace plimo::testing {

// Initialises GTK and gtkmm once per process.
void initGtk();

// The first widget under `root` (itself included, depth first, internal children too) whose name is
// `key`, or null.
Gtk::Widget* findByKey(Gtk::Widget& root, const std::string& key);
// Every such widget.
std::vector<Gtk::Widget*> findAllByKey(Gtk::Widget& root, const std::string& key);
// The first widget under `root` for which `match` holds, or null.
Gtk::Widget* findWidget(Gtk::Widget& root, const std::function<bool(Gtk::Widget&)>& match);

// Sets `deleted` once the C++ object of `widget` is deleted (not only its toolkit object destroyed):
// what a view leaks keeps its wrapper. The flag must outlive the widget or be unhooked with
// widget.remove_destroy_notify_callback(&deleted).
void noteDeleted(Gtk::Widget& widget, bool& deleted);

// Runs whatever GTK and the X server have ready, without waiting for more.
void pump();

// A press and release of the left button at the middle of `widget`, through the X server as a
// person's click would come, then pumped. The window must be shown.
void click(Gtk::Widget& widget);
// The same at (x, y) of `window`, with `button` (X numbers the mouse's Back button 8).
void clickAt(Gtk::Window& window, int x, int y, unsigned button = 1);

// The left button (or `button`) goes down or comes up where the pointer is, through the X server.
void pointerButton(bool down, unsigned button = 1);

// Moves the pointer to (x, y) of `window` through the X server: views see it enter and leave.
void movePointer(Gtk::Window& window, int x, int y);
// Moves the pointer to the middle of `widget`.
void pointAt(Gtk::Widget& widget);
// The point of `window` on the first character of `word` in `label`'s text, 8 px below the top of its
// line (where a click lands on that character).
std::pair<int, int> pointOnText(Gtk::Window& window, Gtk::Label& label, const std::string& word);

// A mouse drag with the left button from one point of `window` to another, in small steps.
void mouseDrag(Gtk::Window& window, int fromX, int fromY, int toX, int toY);

// One left-button event (GDK_BUTTON_PRESS, GDK_MOTION_NOTIFY with the button down, or
// GDK_BUTTON_RELEASE) at (x, y) of `target`, stamped `time`, from the default pointer, through GTK's
// own dispatch as if it came from the X server.
void sendButtonEvent(GdkWindow* target, GdkEventType type, uint32_t time, double x, double y);

// The pointer events of a left-button drag, each with its own event time.
struct TimedDrag {
  int fromX = 0;
  int fromY = 0;
  int toX = 0;
  int toY = 0;
  int steps = 10;
  // Between the press and the first move, and between moves.
  uint32_t stepMs = 10;
  // The pointer rests at the end this long before the button comes up.
  uint32_t holdMs = 0;
  // Runs while the button is still down after the last move (a test lets frames tick there).
  std::function<void()> whileHeld;
};
// Delivers `drag` (points of `window`) through GTK's own dispatch to the window under each point,
// stamped with times counted from the X server's present time: gestures that measure speed see
// exactly these times however late the test process gets to run. The window must be shown.
void timedDrag(Gtk::Window& window, const TimedDrag& drag);

// A key press on `window` delivered as GTK would deliver it from the keyboard (to the focus widget,
// then up its parents); `release` sends the release after it.
void pressKey(Gtk::Window& window, unsigned keyval, Gdk::ModifierType modifiers = Gdk::ModifierType(0),
              bool release = true);
// Focuses `widget` and types `text` into it, one key per character.
void typeText(Gtk::Widget& widget, const std::string& text);

// Pumps, then checks `done`; between checks moves `clock` (when given) by `step`, until `done`
// holds or `limit` of virtual time (or 10 s of real time) went by. Returns whether it held.
bool waitFor(const std::function<bool()>& done, async::VirtualClock* clock = nullptr,
             std::chrono::milliseconds step = std::chrono::milliseconds(10),
             std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
// Moves `clock` by `time` in steps of a frame, pumping between them, so views see the time pass.
void advance(async::VirtualClock& clock, std::chrono::milliseconds time);

// Lays out every widget of the window again, as a frame would: views that place their children
// from the clock (transitions) show the present moment.
void relayout(Gtk::Window& window);

// Lays the window out as it stands now and draws it into `<build>/shots/<name>.png`; returns the path.
std::filesystem::path saveScreenshot(Gtk::Window& window, const std::string& name);
// What the window shows, laid out and drawn afresh.
Cairo::RefPtr<Cairo::ImageSurface> drawWindow(Gtk::Window& window);
// The colour (0xRRGGBB) drawn at (x, y) of the window, drawn afresh.
uint32_t pixelAt(Gtk::Window& window, int x, int y);

}  // namespace plimo::testing
