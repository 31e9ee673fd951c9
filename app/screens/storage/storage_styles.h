#pragma once

// The storage screens' look on the palette (the account storage screen, its file browser and the
// device cache screen): cards and section headings, rows, chips, pills, text and outlined buttons.
// Every button the screens make takes one of these classes, so none falls back to the toolkit's own
// light button look on the dark palette.

#include <initializer_list>
#include <optional>
#include <string>

#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/widget.h>

namespace plimo::storage {

// Adds the rules once for the whole screen.
void addStorageStyles();

// The small builders the storage screens share (managed widgets).
void styled(Gtk::Widget& widget, std::initializer_list<const char*> classes);
// Start-aligned text; wrapped text asks for a modest width and takes what its column gives.
Gtk::Label& storageLabel(const std::string& text, std::initializer_list<const char*> classes = {}, bool wrap = false);
// A section's title, in capitals in the accent text colour.
Gtk::Label& storageHeading(const std::string& text);
// An icon of the rounded icon font.
Gtk::Label& storageIcon(const char* name);
// A thin rounded bar filled to `fraction` (0..1) in teal or amber; without a fraction an empty grey
// placeholder.
Gtk::DrawingArea& storageFillBar(std::optional<double> fraction, bool amber, int height);

}  // namespace plimo::storage
