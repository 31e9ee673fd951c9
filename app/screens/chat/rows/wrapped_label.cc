#include "app/screens/chat/rows/wrapped_label.h"

#include <gtkmm/stylecontext.h>
#include <pangomm/context.h>
#include <pangomm/fontmetrics.h>
#include <pangomm/layout.h>

#include <algorithm>

namespace plimo::chat {

namespace {

int ceilWidth(const Glib::RefPtr<Pango::Layout>& layout) {
  Pango::Rectangle ink;
  Pango::Rectangle logical;
  layout->get_extents(ink, logical);
  return PANGO_PIXELS_CEIL(logical.get_width());
}

}  // namespace

void WrappedLabel::get_preferred_width_vfunc(int& minimum, int& natural) const {
  auto& self = const_cast<WrappedLabel&>(*this);
  if (_gtkMeasures()) {
    Gtk::Label::get_preferred_width_vfunc(minimum, natural);
    return;
  }
  // The whole text unwrapped is the natural width, as GTK measures it.
  Glib::RefPtr<Pango::Layout> whole = self.get_layout()->copy();
  whole->set_width(-1);
  int widest = ceilWidth(whole);
  // Any character may end a line: the narrowest width holds one wide character.
  Glib::RefPtr<Pango::Layout> one = whole->copy();
  one->set_text("W");
  const int narrowest = std::min(widest, ceilWidth(one));
  if (const int chars = get_max_width_chars(); chars >= 0) {
    // As GTK counts a character: the wider of the font's average character and digit.
    Glib::RefPtr<Pango::Context> context = whole->get_context();
    const Pango::FontMetrics metrics = context->get_metrics(context->get_font_description(), context->get_language());
    const int charPixels = std::max(metrics.get_approximate_char_width(), metrics.get_approximate_digit_width());
    widest = std::min(widest, PANGO_PIXELS_CEIL(chars * charPixels));
  }
  widest = std::max(widest, narrowest);
  // Padding and border around the text, which GTK's own measure adds.
  Glib::RefPtr<Gtk::StyleContext> style = self.get_style_context();
  const Gtk::StateFlags state = style->get_state();
  const Gtk::Border padding = style->get_padding(state);
  const Gtk::Border border = style->get_border(state);
  const int frame = padding.get_left() + padding.get_right() + border.get_left() + border.get_right();
  minimum = narrowest + frame;
  natural = widest + frame;
}

void WrappedLabel::get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const {
  if (_gtkMeasures()) {
    Gtk::Label::get_preferred_width_for_height_vfunc(height, minimum, natural);
    return;
  }
  get_preferred_width_vfunc(minimum, natural);
}

void WrappedLabel::get_preferred_height_vfunc(int& minimum, int& natural) const {
  if (_gtkMeasures()) {
    Gtk::Label::get_preferred_height_vfunc(minimum, natural);
    return;
  }
  // The text unwrapped: laying it out narrower would break it at every place again.
  auto& self = const_cast<WrappedLabel&>(*this);
  Glib::RefPtr<Pango::Layout> whole = self.get_layout()->copy();
  whole->set_width(-1);
  Pango::Rectangle ink;
  Pango::Rectangle logical;
  whole->get_extents(ink, logical);
  Glib::RefPtr<Gtk::StyleContext> style = self.get_style_context();
  const Gtk::StateFlags state = style->get_state();
  const Gtk::Border padding = style->get_padding(state);
  const Gtk::Border border = style->get_border(state);
  minimum = PANGO_PIXELS_CEIL(logical.get_height()) + padding.get_top() + padding.get_bottom() + border.get_top() +
            border.get_bottom();
  natural = minimum;
}

bool WrappedLabel::_gtkMeasures() const {
  return !get_line_wrap() || get_ellipsize() != Pango::ELLIPSIZE_NONE || get_width_chars() >= 0 || get_angle() != 0;
}

}  // namespace plimo::chat
