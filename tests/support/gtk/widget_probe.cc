#include "tests/support/gtk/widget_probe.h"

#include <cairomm/surface.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "tests/support/gtk/key_event.h"

namespace plimo::testing {
namespace {

void collect(GtkWidget* widget, const std::function<bool(Gtk::Widget&)>& match, std::vector<Gtk::Widget*>& out,
             bool firstOnly) {
  if (firstOnly && !out.empty()) return;
  if (Gtk::Widget* wrapped = Glib::wrap(widget); wrapped != nullptr && match(*wrapped)) out.push_back(wrapped);
  if (!GTK_IS_CONTAINER(widget)) return;
  struct Walk {
    const std::function<bool(Gtk::Widget&)>* match;
    std::vector<Gtk::Widget*>* out;
    bool firstOnly;
  } walk{&match, &out, firstOnly};
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer data) {
        auto* w = static_cast<Walk*>(data);
        collect(child, *w->match, *w->out, w->firstOnly);
      },
      &walk);
}

void sendKey(Gtk::Window& window, GdkEventType type, unsigned keyval, Gdk::ModifierType modifiers) {
  GdkEvent* event = newKeyEvent(window.get_window()->gobj(), type, keyval, static_cast<guint>(modifiers));
  // Through GTK's main dispatch, as an event from the X server goes: it is the current event while
  // it is handled.
  gtk_main_do_event(event);
  gdk_event_free(event);
  pump();
}

}  // namespace

namespace {

// Button events GTK has been handed so far, so a press made through the X server can be waited
// for: on a busy machine the server may hand it over later than the request returns.
int buttonEventsSeen = 0;
bool countingButtons = false;

void countingHandler(GdkEvent* event, gpointer) {
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE) ++buttonEventsSeen;
  gtk_main_do_event(event);
}

}  // namespace

void initGtk() {
  static bool done = false;
  if (done) return;
  done = true;
  gtk_init(nullptr, nullptr);
  Gtk::Main::init_gtkmm_internals();
  gdk_event_handler_set(countingHandler, nullptr, nullptr);
  countingButtons = true;
}

Gtk::Widget* findWidget(Gtk::Widget& root, const std::function<bool(Gtk::Widget&)>& match) {
  std::vector<Gtk::Widget*> out;
  collect(GTK_WIDGET(root.gobj()), match, out, true);
  return out.empty() ? nullptr : out.front();
}

Gtk::Widget* findByKey(Gtk::Widget& root, const std::string& key) {
  return findWidget(root, [&](Gtk::Widget& w) { return w.get_name() == key; });
}

std::vector<Gtk::Widget*> findAllByKey(Gtk::Widget& root, const std::string& key) {
  std::vector<Gtk::Widget*> out;
  collect(GTK_WIDGET(root.gobj()), [&](Gtk::Widget& w) { return w.get_name() == key; }, out, false);
  return out;
}

void noteDeleted(Gtk::Widget& widget, bool& deleted) {
  deleted = false;
  widget.add_destroy_notify_callback(&deleted, [](void* data) -> void* {
    *static_cast<bool*>(data) = true;
    return nullptr;
  });
}

void pump() {
  // Twice: a sync brings what the X server queued for us, the iterations dispatch it. Layout waits
  // for the next frame in GTK; it is done here at once, so presses land where the widgets are.
  for (int round = 0; round < 2; ++round) {
    gdk_display_sync(gdk_display_get_default());
    for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(false);
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at != nullptr; at = at->next) {
      if (gtk_widget_get_visible(GTK_WIDGET(at->data))) gtk_container_check_resize(GTK_CONTAINER(at->data));
    }
    g_list_free(windows);
  }
}

// Through the X server's test extension, as a person's hand would: the pointer moves (widgets see
// it enter), the button goes down and up.
void movePointer(Gtk::Window& window, int x, int y) {
  int originX = 0;
  int originY = 0;
  gdk_window_get_origin(window.get_window()->gobj(), &originX, &originY);
  XTestFakeMotionEvent(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), -1, originX + x, originY + y, CurrentTime);
  pump();
}

static void pressButton(bool down, unsigned button = 1) {
  const int before = buttonEventsSeen;
  XTestFakeButtonEvent(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), button, down ? True : False, CurrentTime);
  pump();
  // Up to 2 s for GTK to have it; a window that is not there never gets it, which the test sees.
  const gint64 end = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
  while (countingButtons && buttonEventsSeen == before && g_get_monotonic_time() < end) {
    g_usleep(1000);
    pump();
  }
}

void pointerButton(bool down, unsigned button) { pressButton(down, button); }

void clickAt(Gtk::Window& window, int x, int y, unsigned button) {
  // Views placed from the clock are where the clock says before the hand comes down.
  relayout(window);
  movePointer(window, x, y);
  pressButton(true, button);
  pressButton(false, button);
}

void mouseDrag(Gtk::Window& window, int fromX, int fromY, int toX, int toY) {
  movePointer(window, fromX, fromY);
  pressButton(true);
  constexpr int kSteps = 10;
  for (int i = 1; i <= kSteps; ++i) {
    // A few milliseconds apart, as a hand moves: gestures measure speed from the events' times.
    g_usleep(5000);
    movePointer(window, fromX + (toX - fromX) * i / kSteps, fromY + (toY - fromY) * i / kSteps);
  }
  pressButton(false);
}

namespace {

// The deepest shown GDK window of `parent` that holds (x, y), a point of `parent`. Children are
// listed topmost first, as GDK itself looks them up.
GdkWindow* windowAt(GdkWindow* parent, int x, int y) {
  for (GList* at = gdk_window_peek_children(parent); at != nullptr; at = at->next) {
    GdkWindow* child = GDK_WINDOW(at->data);
    if (!gdk_window_is_visible(child)) continue;
    int left = 0;
    int top = 0;
    gdk_window_get_position(child, &left, &top);
    if (x >= left && y >= top && x < left + gdk_window_get_width(child) && y < top + gdk_window_get_height(child)) {
      return windowAt(child, x - left, y - top);
    }
  }
  return parent;
}

// The point of `target` that is (x, y) of `top`, an ancestor.
void toWindow(GdkWindow* top, GdkWindow* target, double& x, double& y) {
  for (GdkWindow* at = target; at != nullptr && at != top; at = gdk_window_get_parent(at)) {
    int left = 0;
    int upper = 0;
    gdk_window_get_position(at, &left, &upper);
    x -= left;
    y -= upper;
  }
}

}  // namespace

void sendButtonEvent(GdkWindow* target, GdkEventType type, uint32_t time, double x, double y) {
  int originX = 0;
  int originY = 0;
  gdk_window_get_origin(target, &originX, &originY);
  GdkEvent* event = gdk_event_new(type);
  // Motion and button events keep these fields in different members of the union.
  auto place = [&](auto& e) {
    e.window = GDK_WINDOW(g_object_ref(target));
    e.time = time;
    e.x = x;
    e.y = y;
    e.x_root = originX + x;
    e.y_root = originY + y;
  };
  if (type == GDK_MOTION_NOTIFY) {
    place(event->motion);
    event->motion.state = GDK_BUTTON1_MASK;
  } else {
    place(event->button);
    event->button.button = 1;
    // As the X server reports it: the state before the event.
    if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON1_MASK;
  }
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  gdk_event_set_device(event, pointer);
  gdk_event_set_source_device(event, pointer);
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void timedDrag(Gtk::Window& window, const TimedDrag& drag) {
  relayout(window);
  pump();
  // After every press the X server has stamped so far and every drag sent before, so nothing reads
  // this drag as older than them.
  static uint32_t lastSent = 0;
  uint32_t time = std::max(lastSent, gdk_x11_display_get_user_time(gdk_display_get_default())) + 1000;
  // Every event goes where the press went, as the X server's grab of a pressed button sends them.
  GdkWindow* top = window.get_window()->gobj();
  GdkWindow* target = windowAt(top, drag.fromX, drag.fromY);
  auto send = [&](GdkEventType type, int x, int y) {
    double tx = x;
    double ty = y;
    toWindow(top, target, tx, ty);
    sendButtonEvent(target, type, time, tx, ty);
  };
  send(GDK_BUTTON_PRESS, drag.fromX, drag.fromY);
  for (int i = 1; i <= drag.steps; ++i) {
    time += drag.stepMs;
    send(GDK_MOTION_NOTIFY, drag.fromX + (drag.toX - drag.fromX) * i / drag.steps,
         drag.fromY + (drag.toY - drag.fromY) * i / drag.steps);
  }
  if (drag.whileHeld) drag.whileHeld();
  time += drag.holdMs;
  send(GDK_BUTTON_RELEASE, drag.toX, drag.toY);
  lastSent = time;
  pump();
}

void pointAt(Gtk::Widget& widget) {
  auto* window = dynamic_cast<Gtk::Window*>(widget.get_toplevel());
  if (window == nullptr) throw std::logic_error("pointAt: the widget is not in a window");
  relayout(*window);
  int x = 0;
  int y = 0;
  widget.translate_coordinates(*window, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2, x, y);
  movePointer(*window, x, y);
}

std::pair<int, int> pointOnText(Gtk::Window& window, Gtk::Label& label, const std::string& word) {
  // Pango counts bytes (Glib::ustring::find would count characters).
  const int index = static_cast<int>(label.get_text().raw().find(word));
  const Pango::Rectangle pos = label.get_layout()->index_to_pos(index + 1);
  int lx = 0;
  int ly = 0;
  label.get_layout_offsets(lx, ly);
  int wx = 0;
  int wy = 0;
  label.translate_coordinates(window, lx - label.get_allocation().get_x() + pos.get_x() / PANGO_SCALE,
                              ly - label.get_allocation().get_y() + pos.get_y() / PANGO_SCALE + 8, wx, wy);
  return {wx, wy};
}

void click(Gtk::Widget& widget) {
  pointAt(widget);
  pressButton(true);
  pressButton(false);
}

void pressKey(Gtk::Window& window, unsigned keyval, Gdk::ModifierType modifiers, bool release) {
  sendKey(window, GDK_KEY_PRESS, keyval, modifiers);
  if (release) sendKey(window, GDK_KEY_RELEASE, keyval, modifiers);
}

void typeText(Gtk::Widget& widget, const std::string& text) {
  auto* window = dynamic_cast<Gtk::Window*>(widget.get_toplevel());
  if (window == nullptr) throw std::logic_error("typeText: the widget is not in a window");
  widget.grab_focus();
  const Glib::ustring chars(text);
  for (gunichar c : chars) pressKey(*window, gdk_unicode_to_keyval(c));
}

bool waitFor(const std::function<bool()>& done, async::VirtualClock* clock, std::chrono::milliseconds step,
             std::chrono::milliseconds limit) {
  // A real-time limit as a safety net, so a fault fails the test instead of hanging it.
  const gint64 realEnd = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  std::chrono::milliseconds moved{0};
  while (true) {
    pump();
    if (clock != nullptr) clock->drain();
    if (done()) return true;
    if (g_get_monotonic_time() > realEnd) return false;
    if (clock != nullptr) {
      if (moved >= limit) return false;
      clock->advance(step);
      moved += step;
    } else {
      g_usleep(2000);
    }
  }
}

void relayout(Gtk::Window& window) {
  // GTK skips a widget whose allocation did not change unless it asked for one: ask for every one,
  // as a frame in which everything moved would.
  std::vector<Gtk::Widget*> all;
  collect(GTK_WIDGET(window.gobj()), [](Gtk::Widget&) { return true; }, all, false);
  for (Gtk::Widget* widget : all) widget->queue_allocate();
  window.check_resize();
}

void advance(async::VirtualClock& clock, std::chrono::milliseconds time) {
  constexpr std::chrono::milliseconds kFrame{16};
  while (time.count() > 0) {
    const auto step = std::min(time, kFrame);
    clock.advance(step);
    time -= step;
    pump();
  }
}

Cairo::RefPtr<Cairo::ImageSurface> drawWindow(Gtk::Window& window) {
  // Laid out afresh first, so the picture shows the state of this moment.
  relayout(window);
  auto surface =
      Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, window.get_allocated_width(), window.get_allocated_height());
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
  surface->flush();
  return surface;
}

std::filesystem::path saveScreenshot(Gtk::Window& window, const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(PLIMO_BUILD_DIR) / "shots";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / (name + ".png");
  drawWindow(window)->write_to_png(file.string());
  return file;
}

uint32_t pixelAt(Gtk::Window& window, int x, int y) {
  auto surface = drawWindow(window);
  const unsigned char* row = surface->get_data() + y * surface->get_stride();
  uint32_t value = 0;
  std::memcpy(&value, row + x * 4, 4);
  return value & 0xFFFFFF;
}

}  // namespace plimo::testing
