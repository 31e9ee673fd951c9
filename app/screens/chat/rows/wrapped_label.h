#pragma once

// A wrapping label that measures its narrowest width from one character instead of laying its whole
// text out at width zero. GTK finds a wrapping label's minimum width by breaking the text at every
// possible place, one line per break; for a long message that is thousands of lines, redone every
// time the row is measured, and it was most of the cost of opening a chat. Heights for a width and
// the natural width are GTK's own.

#include <gtkmm/label.h>

namespace plimo::chat {

class WrappedLabel : public Gtk::Label {
 public:
  WrappedLabel() = default;

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  // The width does not depend on the height: the same as above.
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  // Asked without a width (a container sharing out heights before it knows widths): the height of
  // the text unwrapped, both as minimum and natural; the row's height comes from a width.
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;

 private:
  // GTK's own measure is needed (a label it measures cheaply already).
  bool _gtkMeasures() const;
};

}  // namespace plimo::chat
