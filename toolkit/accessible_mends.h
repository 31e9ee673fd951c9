#pragma once

// Mends of GTK 3's accessibility bridge, made once before the first window shows.
//
// A popover's accessible object outlives the popover while an assistive program holds it (a screen
// reader that read the menu a moment ago). GTK's popover accessible then answers a question about its
// state by asking the popover that went whether it is modal, and GTK prints a critical for every such
// question. Mended, a popover that went reports itself gone ("defunct"), as every other widget does.

namespace toolkit {

// Safe to call more than once; needs GTK set up.
void mendAccessibles();

}  // namespace toolkit
