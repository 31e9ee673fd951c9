#pragma once

// A box that paints its own rounded background (fill, optional one-pixel border, four corner radii)
// behind its children: message bubbles, code blocks, reply quotes and file tiles.

#include <functional>
#include <optional>
#include <vector>

#include <gtkmm/box.h>

#include "app/appearance/plimo_palette.h"
#include "app/controls/theme_classes.h"
#include "app/message_list/bubble_layout.h"
#include "app/message_list/bubble_marks.h"

namespace plimo::chat {

class RoundedBox : public Gtk::Box {
 public:
  RoundedBox(Gtk::Orientation orientation, int spacing, Argb fill, message_list::Corners corners,
             std::optional<Argb> border = std::nullopt);

  // The colours drawn now.
  Argb fill() const;
  std::optional<Argb> border() const;
  void setColours(Argb fill, std::optional<Argb> border);
  // Colours by role of the palette in force when the box is drawn: they follow a theme switch.
  void setColours(PaletteRoleColour fill, std::optional<PaletteRoleColour> border = std::nullopt);
  // The box never asks for more than `pixels` across (its content wraps or ellipsizes within it).
  void setMaxWidth(int pixels) { _maxWidth = pixels; queue_resize(); }
  // A 2 px outline drawn over the box and its content (the jump flash), in the colour `source`
  // gives at the moment of drawing (none: no outline); an empty source removes it.
  using OutlineSource = std::function<std::optional<Argb>()>;
  void setOutline(OutlineSource source);
  std::optional<Argb> outline() const { return _outline ? _outline() : std::nullopt; }
  // One segment of a long message joined to its neighbours: the hairlines that anti-aliasing leaves
  // where segments meet are covered, at the top unless `isFirst`, at the bottom unless `isLast`.
  void setJoined(bool isFirst, bool isLast);
  // The strips that cover those seams at the box's present size (none for a box that is not joined).
  std::vector<message_list::SeamStrip> seams() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;

 private:
  Argb _fill;
  message_list::Corners _corners;
  std::optional<Argb> _border;
  std::optional<PaletteRoleColour> _fillRole;
  std::optional<PaletteRoleColour> _borderRole;
  int _maxWidth = -1;
  OutlineSource _outline;
  std::optional<std::pair<bool, bool>> _joined;  // first, last
};

// Cairo's source set to a palette colour.
void setSource(const Cairo::RefPtr<Cairo::Context>& cr, Argb colour);

}  // namespace plimo::chat
