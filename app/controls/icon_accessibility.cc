#include "app/controls/icon_accessibility.h"

#include <atk/atk.h>
#include <gtk/gtk.h>

#include <string>

namespace plimo {
namespace {

constexpr const char* kIconClass = "plimo-icon";

bool iconGlyph(GtkWidget* widget) {
  return GTK_IS_LABEL(widget) && gtk_style_context_has_class(gtk_widget_get_style_context(widget), kIconClass);
}

// The texts of the labels under `widget` that are not glyphs, joined with blanks.
void collectTexts(GtkWidget* widget, std::string& out) {
  if (GTK_IS_LABEL(widget)) {
    if (iconGlyph(widget) || !gtk_widget_get_visible(widget)) return;
    const char* text = gtk_label_get_text(GTK_LABEL(widget));
    if (text && *text) out += (out.empty() ? "" : " ") + std::string(text);
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c; c = c->next) collectTexts(GTK_WIDGET(c->data), out);
  g_list_free(children);
}

// The button (or other activatable control) a glyph stands in, a few levels up at most.
GtkWidget* controlOf(GtkWidget* glyph) {
  GtkWidget* at = gtk_widget_get_parent(glyph);
  for (int depth = 0; at && depth < 4; ++depth, at = gtk_widget_get_parent(at)) {
    if (GTK_IS_BUTTON(at)) return at;
  }
  return nullptr;
}

void hideGlyph(GtkWidget* glyph) {
  AtkObject* accessible = gtk_widget_get_accessible(glyph);
  if (!accessible) return;
  atk_object_set_name(accessible, "");
  atk_object_set_role(accessible, ATK_ROLE_REDUNDANT_OBJECT);
}

// Once shown (tooltips and texts are set by then), the control the glyph stands in.
void nameControl(GtkWidget* glyph) {
  hideGlyph(glyph);
  GtkWidget* control = controlOf(glyph);
  if (!control) return;
  AtkObject* named = gtk_widget_get_accessible(control);
  // A name someone gave the control stays; one the toolkit would take from the glyph does not.
  if (!named || named->name != nullptr) return;
  // A name the toolkit takes from the control's own text label stays too (a chat tile reads its
  // title); only the glyph's text is no name.
  const char* current = atk_object_get_name(named);
  const char* glyphText = gtk_label_get_text(GTK_LABEL(glyph));
  if (current && *current && (!glyphText || std::string(current) != glyphText)) return;
  std::string name;
  if (gchar* tip = gtk_widget_get_tooltip_text(control)) {
    name = tip;
    g_free(tip);
  }
  if (name.empty()) collectTexts(control, name);
  // Still nothing to say: an empty name beats the glyph's English one.
  atk_object_set_name(named, name.c_str());
}

gboolean onMap(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  GObject* object = static_cast<GObject*>(g_value_get_object(&params[0]));
  if (object && GTK_IS_WIDGET(object) && iconGlyph(GTK_WIDGET(object))) nameControl(GTK_WIDGET(object));
  return TRUE;  // stay installed
}

// A glyph leaves the tree as soon as it is put in a container, shown or not.
gboolean onParentSet(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  GObject* object = static_cast<GObject*>(g_value_get_object(&params[0]));
  if (object && GTK_IS_WIDGET(object) && iconGlyph(GTK_WIDGET(object)) && gtk_widget_get_parent(GTK_WIDGET(object))) {
    hideGlyph(GTK_WIDGET(object));
  }
  return TRUE;  // stay installed
}

}  // namespace

void installIconAccessibility() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Emission hooks need the class to exist.
  gpointer widgetClass = g_type_class_ref(GTK_TYPE_WIDGET);
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, onMap, nullptr, nullptr);
  g_signal_add_emission_hook(g_signal_lookup("parent-set", GTK_TYPE_WIDGET), 0, onParentSet, nullptr, nullptr);
  g_type_class_unref(widgetClass);
}

bool isIconGlyph(Gtk::Widget& widget) { return iconGlyph(widget.gobj()); }

}  // namespace plimo
