#pragma once

// Rows for the list tests: a model of keyed rows with mixed heights, row widgets that count themselves,
// and a real window under Xvfb to put a list in.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit/list_view.h"

namespace list_test {

// Row widgets alive now, by key: a row that is freed leaves this set.
inline std::multiset<std::string>& liveRows() {
  static std::multiset<std::string> rows;
  return rows;
}

class TestRow : public Gtk::DrawingArea {
 public:
  TestRow(std::string key, int height, int index)
      : _key(std::move(key)), _height(height), _index(index), _serial(nextSerial()++) {
    set_size_request(-1, height);
    liveRows().insert(_key);
  }
  ~TestRow() override { liveRows().erase(liveRows().find(_key)); }

  // Which widget this is: unlike its address, never shared with a widget freed before it.
  int serial() const { return _serial; }

  void setHeight(int height) {
    _height = height;
    set_size_request(-1, height);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    int w = get_allocated_width();
    int h = get_allocated_height();
    double shade = 0.75 + 0.2 * ((_index % 5) / 4.0);
    cr->set_source_rgb(shade, 0.9, 1.0 - (shade - 0.75));
    cr->rectangle(0, 0, w, h);
    cr->fill();
    cr->set_source_rgb(0.3, 0.3, 0.4);
    cr->rectangle(0, h - 1, w, 1);
    cr->fill();
    cr->set_source_rgb(0, 0, 0);
    cr->move_to(8, std::min(h - 6, 18));
    cr->set_font_size(13);
    cr->show_text(_key + " (" + std::to_string(_height) + " px)");
    return true;
  }

 private:
  static int& nextSerial() {
    static int serial = 1;
    return serial;
  }

  std::string _key;
  int _height;
  int _index;
  int _serial;
};

// The serial of a row widget, 0 for none.
inline int serialOf(Gtk::Widget* widget) {
  auto* row = dynamic_cast<TestRow*>(widget);
  return row ? row->serial() : 0;
}

// Keyed rows; index 0 is the first item (the newest in a reversed list).
struct Model {
  std::vector<std::string> keys;
  std::unordered_map<std::string, int> heights;
  std::unordered_map<std::string, int> index;
  int next = 0;

  static int mixedHeight(int n) { return 28 + (n * 37) % 97; }

  void reindex() {
    index.clear();
    for (int i = 0; i < static_cast<int>(keys.size()); ++i) index[keys[i]] = i;
  }
  std::string fresh() {
    std::string key = "r" + std::to_string(next);
    heights[key] = mixedHeight(next++);
    return key;
  }
  void append(int n) {
    for (int i = 0; i < n; ++i) keys.push_back(fresh());
    reindex();
  }
  void insertAt(int at, int n) {
    std::vector<std::string> added;
    for (int i = 0; i < n; ++i) added.push_back(fresh());
    keys.insert(keys.begin() + at, added.begin(), added.end());
    reindex();
  }
  void removeAt(int at) {
    keys.erase(keys.begin() + at);
    reindex();
  }

  toolkit::ListRows rows() {
    return {[this](int i) { return keys.at(i); },
            [this](const std::string& key) -> std::optional<int> {
              auto it = index.find(key);
              if (it == index.end()) return std::nullopt;
              return it->second;
            },
            [this](int i) -> Gtk::Widget* { return new TestRow(keys.at(i), heights.at(keys.at(i)), i); }};
  }
};

// Runs the main context through three whole frames of every shown window, so that resizes queued
// by one layout are laid out and painted too. (GTK lays out on the frame clock, which waits for its
// next frame time: an empty main context does not mean the layout ran.)
inline void settle() {
  for (int frame = 0; frame < 3; ++frame) {
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it != nullptr; it = it->next) {
      GtkWidget* toplevel = GTK_WIDGET(it->data);
      GdkFrameClock* clock = gtk_widget_get_realized(toplevel) && gtk_widget_get_mapped(toplevel)
                                 ? gtk_widget_get_frame_clock(toplevel)
                                 : nullptr;
      if (clock == nullptr) continue;
      gint64 counter = gdk_frame_clock_get_frame_counter(clock);
      gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
      while (gdk_frame_clock_get_frame_counter(clock) == counter) g_main_context_iteration(nullptr, true);
    }
    g_list_free(toplevels);
  }
  while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
}

inline void initGtk() {
  Gtk::Main::init_gtkmm_internals();
  gtk_init(nullptr, nullptr);
}

// The first member of a fixture that holds widgets: GTK must be up before any widget is made.
struct GtkUp {
  GtkUp() { initGtk(); }
};

// Shows `window` and waits until its first frame was laid out.
inline void showAndSettle(Gtk::Window& window) {
  window.show_all();
  while (!window.get_realized() || !window.get_mapped()) Gtk::Main::iteration(true);
  settle();
}

// Saves what the window shows as a PNG under the build folder; returns the path.
inline std::string screenshot(Gtk::Window& window, const std::string& name) {
  settle();
  std::filesystem::path dir = std::filesystem::path(PLIMO_BUILD_DIR) / "screenshots" / "toolkit";
  std::filesystem::create_directories(dir);
  std::string path = (dir / (name + ".png")).string();
  GdkWindow* gdkWindow = window.get_window()->gobj();
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdkWindow, 0, 0, gdk_window_get_width(gdkWindow),
                                                 gdk_window_get_height(gdkWindow));
  if (pixbuf != nullptr) {
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
  }
  return path;
}

}  // namespace list_test
