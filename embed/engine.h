#pragma once

#include <string>
#include <vector>

#include "embed/messenger.h"
#include "embed/plugin_registry.h"
#include "embed/project.h"

typedef struct _GtkWidget GtkWidget;

namespace plimo::embed {

// The engine behind one view: the project's entry arguments, the two-ended messenger and the
// plugin registry. The application library gets it at its entry; the runner reaches it through
// the view. Both sides keep only references; the engine lives as long as the process, so those
// references never dangle, even after the view is gone.
class Engine {
 public:
  Engine(const Project& project, GtkWidget* view);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The command-line arguments after the program name, unchanged.
  const std::vector<std::string>& entryArguments() const { return _project.entryArguments(); }
  const std::string& libraryPath() const { return _project.libraryPath(); }

  // The application library's end of the messenger.
  Messenger& messenger() { return _link.app(); }
  // The runner's and the plugins' end.
  Messenger& platformMessenger() { return _link.platform(); }
  PluginRegistry& registry() { return _registry; }

  // The PlimoEmbedView this engine runs in; null once the view is gone.
  GtkWidget* view() const { return _view; }

  // Makes `root` the library's root view, replacing any earlier one. The view emits
  // "first-frame" once, after the first root has been laid out at the window's size. Without a
  // view any more, the root is dropped.
  void setRootWidget(GtkWidget* root);

  // Called by the view as it goes away.
  void detachView() { _view = nullptr; }

 private:
  Project _project;
  GtkWidget* _view;
  MessengerLink _link;
  PluginRegistry _registry;
};

}  // namespace plimo::embed
