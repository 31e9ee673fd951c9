#pragma once

// The colours a button's icon glyph and its text label are drawn in, as their attributes give them.

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <pango/pango.h>

#include <array>
#include <optional>

#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {

// The foreground colour a label's attributes give it (16 bits a channel), or none.
inline std::optional<std::array<guint16, 3>> foregroundOf(Gtk::Label& label) {
  PangoAttrList* list = gtk_label_get_attributes(label.gobj());
  if (list == nullptr) return std::nullopt;
  PangoAttrIterator* at = pango_attr_list_get_iterator(list);
  std::optional<std::array<guint16, 3>> found;
  if (auto* fg = reinterpret_cast<PangoAttrColor*>(pango_attr_iterator_get(at, PANGO_ATTR_FOREGROUND))) {
    found = std::array<guint16, 3>{fg->color.red, fg->color.green, fg->color.blue};
  }
  pango_attr_iterator_destroy(at);
  return found;
}

// The first icon glyph (a label of class "plimo-icon") and the first other label under `root`.
struct GlyphAndText {
  Gtk::Label* glyph = nullptr;
  Gtk::Label* text = nullptr;
};
inline GlyphAndText glyphAndText(Gtk::Widget& root) {
  auto isGlyph = [](Gtk::Widget& w) {
    return dynamic_cast<Gtk::Label*>(&w) != nullptr && w.get_style_context()->has_class("plimo-icon");
  };
  GlyphAndText found;
  found.glyph = dynamic_cast<Gtk::Label*>(findWidget(root, isGlyph));
  found.text = dynamic_cast<Gtk::Label*>(
      findWidget(root, [&](Gtk::Widget& w) { return dynamic_cast<Gtk::Label*>(&w) != nullptr && !isGlyph(w); }));
  return found;
}

// Expects the glyph under `root` drawn in its text's colour.
inline void expectGlyphInTextColour(Gtk::Widget& root) {
  const auto [glyph, text] = glyphAndText(root);
  ASSERT_NE(glyph, nullptr);
  ASSERT_NE(text, nullptr);
  ASSERT_TRUE(foregroundOf(*text).has_value());
  EXPECT_EQ(foregroundOf(*glyph), foregroundOf(*text)) << "the glyph takes its text's colour";
}

}  // namespace plimo::testing
