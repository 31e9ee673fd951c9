#pragma once

// Helpers for the shared controls' tests in real windows on a private Xvfb display: letting GTK
// settle, pictures of a window (saved under the build folder for a person to look at, and read back
// for colours), and the real pointer.

#include <cairomm/surface.h>
#include <gtkmm.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <string_view>

#include "app/appearance/theme_controller.h"
#include "app/controls/theme_css.h"

namespace plimo::testing {

// The application's theme on the screen: a controller over an in-memory store, booted dark, with its
// style sheet installed. The dark palette is in force again afterwards.
struct ThemeOnScreen {
  ThemeOnScreen();
  ~ThemeOnScreen();

  MemoryThemeStore store;
  FixedPlatformBrightness platform;
  ThemeController controller{store, platform};
  std::unique_ptr<ThemeCss> css;
};

// Runs the loop for a while so that windows map, lay out and draw.
void settle(std::chrono::milliseconds time = std::chrono::milliseconds(150));

// Draws `widget` (with everything in it) into a picture of its allocated size, as the screen shows it.
Cairo::RefPtr<Cairo::ImageSurface> snapshot(Gtk::Widget& widget);

// Saves `picture` as <build>/screenshots/controls/<name>.png and gives the path.
std::string savePicture(const Cairo::RefPtr<Cairo::ImageSurface>& picture, const std::string& name);

// The colour at (x, y) as 0xAARRGGBB (premultiplication undone).
uint32_t pixelAt(const Cairo::RefPtr<Cairo::ImageSurface>& picture, int x, int y);

// Whether two colours differ by at most `tolerance` in every channel.
bool near(uint32_t a, uint32_t b, int tolerance = 3);

// Moves the real pointer to the centre of `widget` and waits until GDK has seen it arrive.
void pointAt(Gtk::Widget& widget);

// The cursor the display shows where the pointer is: the cursor of the innermost window under it,
// else of the nearest window above it that sets one. GDK_LEFT_PTR when none does (the root's arrow).
GdkCursorType cursorUnderPointer();

// `unit` `times` times over.
std::string repeat(std::string_view unit, size_t times);

// Puts `text` on the clipboard and pastes it into `widget` (a text input) as Ctrl+V does, through the
// display's selection; returns once `landed` holds, or after two seconds.
void paste(Gtk::Widget& widget, const std::string& text, const std::function<bool()>& landed);

// Types one character into the focused widget of `widget`'s window as a key press would, through the
// window's key handling and the widget's input method.
void typeCharacter(Gtk::Widget& widget, gunichar character);

// A key press on `window` as the keyboard delivers it (the window first, then the focus widget and up
// its parents), with the key's code the toolkit's key bindings match; without `release` the key stays
// down, so the next press of it is a repeat.
void pressWindowKey(Gtk::Window& window, guint keyval, Gdk::ModifierType modifiers = Gdk::ModifierType(0),
                    bool release = true);

}  // namespace plimo::testing
