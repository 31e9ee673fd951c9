#pragma once

// How a plan item's status looks: its colour in the current palette, a round status mark and a
// labelled pill. The texts are statusLabel's.

#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>

#include "app/appearance/plimo_palette.h"
#include "app/records/plan_status.h"

namespace plimo {

// The status colour ("rose" whenever failed) of the current palette.
Argb statusColor(PlanStatus status, bool failed = false);
// The colour of text drawn in a status colour: cancelled text uses stCancelText.
Argb statusTextColor(PlanStatus status, bool failed = false);

// A 28 by 28 mark: an empty ring for pending, else a faint disc with the status glyph.
class PlanStatusIcon : public Gtk::DrawingArea {
 public:
  PlanStatusIcon(PlanStatus status, bool failed);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  PlanStatus _status;
  bool _failed;
};

// A rounded pill with the status text in bold.
class PlanStatusChip : public Gtk::Label {
 public:
  PlanStatusChip(PlanStatus status, bool failed);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Argb _colour;
};

}  // namespace plimo
