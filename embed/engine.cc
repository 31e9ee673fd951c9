#include "embed/engine.h"

#include "embed/view.h"

namespace plimo::embed {

Engine::Engine(const Project& project, GtkWidget* view)
    : _project(project), _view(view), _registry(_link.platform(), view) {}

void Engine::setRootWidget(GtkWidget* root) {
  if (_view == nullptr) {
    // Nothing will hold a floating root: sink and drop it.
    if (root != nullptr && g_object_is_floating(root)) g_object_unref(g_object_ref_sink(root));
    return;
  }
  plimo_embed_view_set_root_widget(PLIMO_EMBED_VIEW(_view), root);
}

}  // namespace plimo::embed
