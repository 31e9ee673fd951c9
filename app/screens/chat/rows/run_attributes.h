#pragma once

// A styled text tree (highlighted_text.h) shown in a plain label: the tree's plain text as the
// label's text and its styles as Pango attributes, never markup, so server text stays text.

#include <gtkmm/label.h>

#include "app/state/highlighted_text.h"

namespace plimo {

// Sets the label's text to the run's plain text and its attributes from the run styles.
void showRuns(Gtk::Label& label, const TextRun& run);
// Marks the found words in the label's text over the attributes it has (a background, the current
// hit's stronger); nothing without a match.
void markWords(Gtk::Label& label, const FindHighlight& highlight, const PlimoPalette& palette);

}  // namespace plimo
