#pragma once

// The card that explains the marks of a choice panel: the bot's suggestion, the rating model's
// percentages and the mark shown when the model leans to another option. On a window at least 600 px
// wide it stands beside the panel's rating line over the chat (a press outside it or Escape closes
// it); on a narrower one it slides up as a bottom sheet with a button that closes it. Its content is
// the same for every message.

#include <gtkmm/label.h>
#include <gtkmm/widget.h>

#include "app/appearance/plimo_palette.h"

namespace plimo::chat {

// The colours the choice views share beside the palette's: mint and lilac (fixed tones on dark
// palettes, the palette's teal text and violet on light ones).
Argb choiceMint();
Argb choiceLilac();
// A glyph of the icon font in a colour.
Gtk::Label* iconGlyph(const char* name, Argb colour, double size);

// Where the card goes on a wide window, all in the window's coordinates.
struct BesideLine {
  double left = 0, top = 0, right = 0, bottom = 0;  // the rating line's box
  double width = 0, height = 0;                     // the window's size
  double panelTop = 0;                              // the top of the choice panel
};
struct CardPlace {
  double maxWidth = 0, maxHeight = 0;  // the card's size limits
  bool rightOfLine = false;
};
// The limits the card is laid out within.
CardPlace cardLimits(const BesideLine& at);
// The card's top-left corner once it is `w` x `h` large.
std::pair<double, double> cardCorner(const BesideLine& at, double w, double h);

// Shows the card for the rating line `line` of the choice panel `panel`, on the navigator above them.
// Nothing when neither is in a navigator.
void showRatingInfo(Gtk::Widget& line, Gtk::Widget& panel);

}  // namespace plimo::chat
