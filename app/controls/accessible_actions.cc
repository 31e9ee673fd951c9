/*
 * Extends GTK's button accessible so that assistive tools see a button's extra actions after its
 * built-in ones. The constructor stores the C++ object on the GTK widget and gives the button's
 * class a derived accessible type. ATK then calls the functions here, which find that object again
 * and split each index between GTK's implementation and the button's list. Indexes below
 * `ownCount()` belong to GTK, the rest to the list.
 */
#include "app/controls/accessible_actions.h"

#include <glibmm/main.h>
#include <gtk/gtk-a11y.h>

namespace plimo {
namespace {

constexpr const char* kOwner = "plimo-actions-button";

// GObject needs the parent's struct as the first member of both the instance and the class struct,
// so that a pointer to one also serves as a pointer to the parent.
struct ActionsAccessible {
  GtkButtonAccessible parent;
};
struct ActionsAccessibleClass {
  GtkButtonAccessibleClass parent;
};

// Filled by `initActions()`, which also installs the functions that read it, so it is set before
// ATK can reach them.
AtkActionIface* ownActions = nullptr;  // the button's own, which come first

const ActionsButton* ownerOf(AtkAction* action) {
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(action));
  if (widget == nullptr) return nullptr;
  // The pointer must come back as the type it was stored with, since a `void*` carries no
  // base-class adjustment. It is null once the button's destructor has run.
  return static_cast<const ActionsButton*>(g_object_get_data(G_OBJECT(widget), kOwner));
}

gint ownCount(AtkAction* action) { return ownActions->get_n_actions ? ownActions->get_n_actions(action) : 0; }

const AccessibleAction* extra(AtkAction* action, gint i) {
  const ActionsButton* button = ownerOf(action);
  // With one built-in action, index 1 maps to entry 0 of the list and index 0 gives -1, which is
  // refused below.
  const gint at = i - ownCount(action);
  if (button == nullptr || at < 0 || at >= static_cast<gint>(button->actions().size())) return nullptr;
  return &button->actions()[static_cast<size_t>(at)];
}

gint countActions(AtkAction* action) {
  const ActionsButton* button = ownerOf(action);
  return ownCount(action) + (button ? static_cast<gint>(button->actions().size()) : 0);
}

gboolean doAction(AtkAction* action, gint i) {
  if (i < ownCount(action)) return ownActions->do_action(action, i);
  const AccessibleAction* wanted = extra(action, i);
  if (wanted == nullptr || !wanted->run) return FALSE;
  // Not from inside the tool's call: the action may rebuild the button.
  Glib::signal_idle().connect_once(wanted->run);
  return TRUE;
}

const gchar* actionName(AtkAction* action, gint i) {
  if (i < ownCount(action)) return ownActions->get_name(action, i);
  const AccessibleAction* wanted = extra(action, i);
  // The string stays owned by the button's list, so the pointer lasts only until the actions are
  // next set.
  return wanted ? wanted->name.c_str() : nullptr;
}

const gchar* localizedName(AtkAction* action, gint i) {
  if (i < ownCount(action)) {
    return ownActions->get_localized_name ? ownActions->get_localized_name(action, i) : actionName(action, i);
  }
  return actionName(action, i);
}

const gchar* description(AtkAction* action, gint i) {
  if (i < ownCount(action) && ownActions->get_description) return ownActions->get_description(action, i);
  return nullptr;
}

const gchar* keybinding(AtkAction* action, gint i) {
  if (i < ownCount(action) && ownActions->get_keybinding) return ownActions->get_keybinding(action, i);
  return nullptr;
}

void initActions(AtkActionIface* iface) {
  // The parent's table is kept because this type's functions replace its entries and still have to
  // forward built-in indexes to it.
  ownActions = static_cast<AtkActionIface*>(g_type_interface_peek_parent(iface));
  iface->get_n_actions = countActions;
  iface->do_action = doAction;
  iface->get_name = actionName;
  iface->get_localized_name = localizedName;
  iface->get_description = description;
  iface->get_keybinding = keybinding;
}

GType actionsAccessibleType() {
  // A GType name can be registered only once per process; the static local makes later calls reuse
  // the first result.
  static const GType type = [] {
    const GTypeInfo info{sizeof(ActionsAccessibleClass), nullptr, nullptr, nullptr, nullptr, nullptr,
                         sizeof(ActionsAccessible), 0, nullptr, nullptr};
    GType t = g_type_register_static(GTK_TYPE_BUTTON_ACCESSIBLE, "PlimoActionsButtonAccessible", &info, GTypeFlags(0));
    const GInterfaceInfo action{reinterpret_cast<GInterfaceInitFunc>(initActions), nullptr, nullptr};
    g_type_add_interface_static(t, ATK_TYPE_ACTION, &action);
    return t;
  }();
  return type;
}

}  // namespace

ActionsButton::ActionsButton(const char* typeName) : Glib::ObjectBase(typeName) {
  g_object_set_data(G_OBJECT(gobj()), kOwner, this);
  // Only this button's own type: a plain button type would hand every button the extra actions.
  if (G_OBJECT_TYPE(gobj()) != GTK_TYPE_BUTTON) {
    // This sets the type for the whole class. GTK creates an accessible when it is first asked
    // for, so the type has to be in place before that.
    gtk_widget_class_set_accessible_type(GTK_WIDGET_GET_CLASS(gobj()), actionsAccessibleType());
  }
}

// The GTK widget may outlive this object while others hold references; clearing the entry makes
// `ownerOf()` return null instead of a stale pointer.
ActionsButton::~ActionsButton() { g_object_set_data(G_OBJECT(gobj()), kOwner, nullptr); }

}  // namespace plimo
