#pragma once

// The account's numeric id as a small label, "ID 1234" and a copy icon; a click puts the digits
// alone on the clipboard. The label is only 13 px high, so a CopyableIdHitRegion around the card
// that holds it widens its hit target to 44 x 44 without letting the widened square leave the card:
// clicks near the label, anywhere inside the region, go to the label before anything under them.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/gesturemultipress.h>
#include <gtkmm/label.h>

#include <cstdint>
#include <functional>
#include <string>

namespace plimo {

struct HitRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool contains(double px, double py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// The widened test of a target of `width` x `height` at a position, both the position and `bounds`
// (the region's rectangle) in the target's coordinates: a square of at least `minSize` centred on
// the target, moved inside the bounds edge by edge (left, right, top, bottom), then cut to them.
bool widenedHit(double width, double height, const HitRect& bounds, double x, double y, double minSize = 44);

class CopyableId : public Gtk::Button {
 public:
  // `notice` shows the confirmation text; without one it goes to the top notice over the label.
  explicit CopyableId(int64_t id, std::function<void(const std::string&)> notice = {});

  int64_t id() const { return _id; }
  // Puts the digits on the clipboard and tells the notice.
  void copy();

 protected:
  void on_clicked() override;

 private:
  int64_t _id;
  std::function<void(const std::string&)> _notice;
  Gtk::Box _row{Gtk::ORIENTATION_HORIZONTAL, 4};
  Gtk::Label _text;
  Gtk::Label _icon;
};

// Wraps a card or a menu header: a press inside it that a CopyableId's widened target accepts goes to
// that label and to nothing else under the pointer; any other press reaches the children as usual.
class CopyableIdHitRegion : public Gtk::EventBox {
 public:
  CopyableIdHitRegion();

  // The label whose widened target accepts the point (region coordinates), or null. The labels are
  // looked for depth-first in child order, not inside a label; the first that accepts wins.
  CopyableId* targetAt(double x, double y);

 private:
  void _pressed(int count, double x, double y);

  Glib::RefPtr<Gtk::GestureMultiPress> _press;
};

}  // namespace plimo
