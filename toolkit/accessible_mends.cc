#include "toolkit/accessible_mends.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

namespace toolkit {
namespace {

AtkStateSet* (*popoverStates)(AtkObject*) = nullptr;

AtkStateSet* popoverStatesOfWhatIsLeft(AtkObject* object) {
  if (gtk_accessible_get_widget(GTK_ACCESSIBLE(object)) != nullptr) return popoverStates(object);
  // The popover went: the container accessible's answer, which says so.
  auto* parent = ATK_OBJECT_CLASS(g_type_class_peek(GTK_TYPE_CONTAINER_ACCESSIBLE));
  return parent->ref_state_set(object);
}

}  // namespace

void mendAccessibles() {
  // The class is kept for the life of the program: its function is replaced in place.
  auto* popover = ATK_OBJECT_CLASS(g_type_class_ref(GTK_TYPE_POPOVER_ACCESSIBLE));
  if (popover->ref_state_set == &popoverStatesOfWhatIsLeft) return;
  popoverStates = popover->ref_state_set;
  popover->ref_state_set = &popoverStatesOfWhatIsLeft;
}

}  // namespace toolkit
