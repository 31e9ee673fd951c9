#pragma once

// The quota view: "used / quota" and the free text over an 8 px bar whose fill follows the fill level.

#include <string>

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>

#include "app/records/storage_summary.h"

namespace plimo::storage {

class StorageQuotaBar : public Gtk::Box {
 public:
  // `stacked` puts the used text over a larger free text; otherwise both share one line.
  StorageQuotaBar(const StorageSummary& summary, bool stacked);

  void update(const StorageSummary& summary);

  std::string usedText() const { return _used.get_text(); }
  std::string freeText() const { return _free.get_text(); }
  // The bar's value: used over quota, held to 0..1 (0 without a quota).
  double fraction() const { return _fraction; }
  bool stacked() const { return _stacked; }

 private:
  bool _drawBar(const Cairo::RefPtr<Cairo::Context>& cr);

  bool _stacked;
  double _pct = 0;
  double _fraction = 0;
  Gtk::Box _texts;
  Gtk::Label _used;
  Gtk::Label _free;
  Gtk::DrawingArea _bar;
};

}  // namespace plimo::storage
