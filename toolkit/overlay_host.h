#pragma once

// The overlay host: the layer above the navigator where whatever floats over the pages lives, in
// fixed bands from bottom to top: menus, top notices, and the cross-fade image. Each entry is placed
// by its own rule (or covers the whole host), and an entry may let every pointer press pass through
// it to what lies below.

#include <gtkmm/overlay.h>

#include <functional>
#include <vector>

#include "app/async/clock.h"

namespace toolkit {

enum class OverlayLayer { menus = 0, notices = 1, fade = 2 };

class OverlayHost : public Gtk::Overlay {
 public:
  // Where an entry goes, given the host's width and height and the entry itself (measure it there).
  using Placement = std::function<Gdk::Rectangle(int width, int height, Gtk::Widget& entry)>;

  // `clock` times what floats here (notices, fades) and must outlive the host. `content` (the
  // navigator, or what wraps it) is owned by the caller.
  OverlayHost(plimo::async::Clock& clock, Gtk::Widget& content);
  // The content is given later with setContent (a subclass whose members hold it).
  explicit OverlayHost(plimo::async::Clock& clock);
  void setContent(Gtk::Widget& content);
  ~OverlayHost() override;

  // The host that holds `widget` (in its content or in one of its layers), or null.
  static OverlayHost* of(Gtk::Widget& widget);

  plimo::async::Clock& clock() { return _clock; }

  // Puts `entry` (owned by the caller, who removes it before destroying it) on `layer`, above what
  // that layer already holds. Without a placement it covers the whole host.
  void insert(OverlayLayer layer, Gtk::Widget& entry, Placement place = {}, bool passThrough = false);
  void remove(Gtk::Widget& entry);
  bool holds(const Gtk::Widget& entry) const;
  // Entries of `layer`, bottom first.
  std::vector<Gtk::Widget*> entries(OverlayLayer layer) const;
  // Asks every placement again (an entry moved, or its anchor did).
  void relayout();
  // Emitted as the host is destroyed: whoever keeps entries here for longer lets go of them.
  sigc::signal<void()>& signalGone() { return _gone; }

 private:
  struct Item {
    Gtk::Widget* widget;
    OverlayLayer layer;
    Placement place;
  };
  bool _position(Gtk::Widget* widget, Gdk::Rectangle& allocation);
  void _restack();

  plimo::async::Clock& _clock;
  std::vector<Item> _items;
  sigc::signal<void()> _gone;
};

}  // namespace toolkit
