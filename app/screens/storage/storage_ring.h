#pragma once

// The ring chart of the account's storage by file kind, 156 square, with the bytes in use in the
// middle. It opens once with a 300 ms sweep; a tap on an arc names that arc's kind.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include "app/controls/palette_follower.h"
#include "app/records/storage_summary.h"
#include "app/screens/storage/storage_figures.h"

namespace toolkit {
class ImplicitAnimation;
class FrameClockTicks;
}  // namespace toolkit

namespace plimo::storage {

class StorageRing : public Gtk::Overlay {
 public:
  StorageRing(std::vector<StorageCategory> categories, int64_t used, std::function<void(const std::string&)> onTap,
              Argb centreColour);
  ~StorageRing() override;

  // A new build's inputs: the arcs redraw at once, the number counts to the new use.
  void update(std::vector<StorageCategory> categories, int64_t used, Argb centreColour);

  const std::vector<StorageArc>& arcs() const { return _arcs; }
  std::string usedText() const { return _usedLabel.get_text(); }
  double progress() const;
  // The tap at (x, y) of the full-size square, as a release there would do.
  void tapAt(double x, double y);
  // Draws the ring scaled into a square of `side` (the compact usage line); taps scale with it.
  void setSide(double side);
  double side() const { return _side; }

 private:
  bool _draw(const Cairo::RefPtr<Cairo::Context>& cr);
  bool _released(GdkEventButton* event);
  void _showUsed(double value);
  void _mapped();

  std::vector<StorageArc> _arcs;
  std::function<void(const std::string&)> _onTap;
  Argb _centreColour;
  Gtk::DrawingArea _area;
  Gtk::Box _middle{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label _usedLabel;
  Gtk::Label _caption;
  // The caption and the amount in the palette in force.
  void _restyle();
  // Held apart so this header stays free of the animation toolkit's curve names.
  std::unique_ptr<toolkit::FrameClockTicks> _ticks;
  std::unique_ptr<toolkit::ImplicitAnimation> _progress;
  std::unique_ptr<toolkit::ImplicitAnimation> _count;
  bool _opened = false;
  double _side = kRingSize;
  // After the animations it reads.
  PaletteFollower _palette{*this, [this] { _restyle(); }};
};

}  // namespace plimo::storage
