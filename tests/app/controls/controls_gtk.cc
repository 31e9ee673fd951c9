/*
 * Drives GTK widgets for the control tests and reads back what they draw. Input goes in as
 * synthetic key events, a clipboard paste or a warped pointer, and the helpers that depend on
 * later loop work then run the main loop until it has happened. Output comes out as an image
 * surface, which can be saved or sampled pixel by pixel and compared within a tolerance. The
 * pointer and key helpers need a widget whose toplevel is already realized, since they use its GDK
 * window.
 */
#include "tests/app/controls/controls_gtk.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/gtk/key_event.h"
#include "tests/support/loop_until.h"

namespace plimo::testing {

ThemeOnScreen::ThemeOnScreen() {
  controller.boot();
  css = std::make_unique<ThemeCss>(controller);
}

// The style goes first, while the controller it was built from still exists. The current palette
// outlives this object, so it is put back to dark for whatever runs next.
ThemeOnScreen::~ThemeOnScreen() {
  css.reset();
  PlimoPalette::setCurrent(PlimoPalette::dark());
}

void settle(std::chrono::milliseconds time) { runFor(time); }

Cairo::RefPtr<Cairo::ImageSurface> snapshot(Gtk::Widget& widget) {
  const Gtk::Allocation area = widget.get_allocation();
  auto picture = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, area.get_width(), area.get_height());
  auto cr = Cairo::Context::create(picture);
  // Draws the widget at the context's origin, so pixel 0,0 of the picture is the widget's own
  // corner wherever it sits in its window.
  gtk_widget_draw(widget.gobj(), cr->cobj());
  picture->flush();
  return picture;
}

std::string savePicture(const Cairo::RefPtr<Cairo::ImageSurface>& picture, const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(PLIMO_BUILD_DIR) / "screenshots" / "controls";
  std::filesystem::create_directories(folder);
  const std::string path = (folder / (name + ".png")).string();
  picture->write_to_png(path);
  return path;
}

// Gives the colour as plain ARGB. The caller must keep x and y inside the picture, as nothing here
// checks them.
uint32_t pixelAt(const Cairo::RefPtr<Cairo::ImageSurface>& picture, int x, int y) {
  const unsigned char* row = picture->get_data() + static_cast<ptrdiff_t>(y) * picture->get_stride();
  const uint32_t premultiplied = reinterpret_cast<const uint32_t*>(row)[x];
  const uint32_t a = premultiplied >> 24;
  // A fully transparent pixel has no colour to recover, and going on would divide by zero.
  if (a == 0) return 0;
  // Cairo stores colours multiplied by alpha; this undoes it, rounding to nearest. With alpha 128
  // a stored 64 gives (16320 + 64) / 128 = 128.
  auto channel = [&](int shift) { return ((((premultiplied >> shift) & 0xFF) * 255 + a / 2) / a) & 0xFF; };
  return (a << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
}

// Compares all four channels, alpha included; a difference equal to the tolerance still passes.
bool near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) {
      return false;
    }
  }
  return true;
}

void pointAt(Gtk::Widget& widget) {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int originX = 0, originY = 0;
  gdk_window_get_origin(widget.get_toplevel()->get_window()->gobj(), &originX, &originY);
  int x = 0, y = 0;
  widget.translate_coordinates(*widget.get_toplevel(), widget.get_allocated_width() / 2,
                               widget.get_allocated_height() / 2, x, y);
  gdk_device_warp(pointer, gdk_display_get_default_screen(display), originX + x, originY + y);
  gdk_display_sync(display);
  // The warp is only a request to the display, so this waits until the pointer is reported at the
  // target. A failed assertion leaves this function only, and the calling test runs on.
  ASSERT_TRUE(runUntil([&] {
    int seenX = 0, seenY = 0;
    gdk_device_get_position(pointer, nullptr, &seenX, &seenY);
    return seenX == originX + x && seenY == originY + y;
  }));
  settle(std::chrono::milliseconds(50));
}

GdkCursorType cursorUnderPointer() {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkWindow* window = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
  // A GDK window without a cursor of its own shows its parent's, so the search climbs until one is
  // set. If none is, the plain arrow is the answer.
  for (; window; window = gdk_window_get_parent(window)) {
    if (GdkCursor* cursor = gdk_window_get_cursor(window)) return gdk_cursor_get_cursor_type(cursor);
  }
  return GDK_LEFT_PTR;
}

std::string repeat(std::string_view unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

void paste(Gtk::Widget& widget, const std::string& text, const std::function<bool()>& landed) {
  Gtk::Clipboard::get()->set_text(text);
  g_signal_emit_by_name(widget.gobj(), "paste-clipboard");
  // The result is not checked: after two seconds without the text this returns as usual, and the
  // caller's own expectations must notice.
  runUntil(landed, std::chrono::seconds(2));
  settle(std::chrono::milliseconds(20));  // what GTK does after the insertion (the caret) is done too
}

void typeCharacter(Gtk::Widget& widget, gunichar character) {
  Gtk::Widget* toplevel = widget.get_toplevel();
  GdkDisplay* display = gdk_display_get_default();
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free drops a reference to the window, so the event needs one of its own.
  event->key.window = GDK_WINDOW(g_object_ref(toplevel->get_window()->gobj()));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = gdk_unicode_to_keyval(character);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  gtk_widget_event(toplevel->gobj(), event);
  event->type = GDK_KEY_RELEASE;
  gtk_widget_event(toplevel->gobj(), event);
  gdk_event_free(event);
}

// With release false the key is left down, so a test can send further presses as repeats of a held
// key. Unlike typeCharacter, this goes through GTK's main dispatch, where grabs are respected.
void pressWindowKey(Gtk::Window& window, guint keyval, Gdk::ModifierType modifiers, bool release) {
  GdkEvent* event = newKeyEvent(window.get_window()->gobj(), GDK_KEY_PRESS, keyval, static_cast<guint>(modifiers));
  gtk_main_do_event(event);
  if (release) {
    event->type = GDK_KEY_RELEASE;
    gtk_main_do_event(event);
  }
  gdk_event_free(event);
}

}  // namespace plimo::testing
