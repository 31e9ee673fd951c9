#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace plimo::embed {

class Messenger;

// What one native plugin is given when it registers: its name, the platform end of the
// messenger for its channels, and the view it may attach to.
class PluginRegistrar {
 public:
  PluginRegistrar(std::string pluginName, Messenger& messenger, GtkWidget* view)
      : _pluginName(std::move(pluginName)), _messenger(messenger), _view(view) {}

  const std::string& pluginName() const { return _pluginName; }
  Messenger& messenger() const { return _messenger; }
  // The engine view (a PlimoEmbedView); may be null for a registry without a view.
  GtkWidget* view() const { return _view; }

 private:
  std::string _pluginName;
  Messenger& _messenger;
  GtkWidget* _view;
};

// Hands out registrars by plugin name and remembers, in order, which plugins asked.
class PluginRegistry {
 public:
  PluginRegistry(Messenger& messenger, GtkWidget* view) : _messenger(messenger), _view(view) {}

  // The caller drops the registrar when the plugin has registered.
  std::shared_ptr<PluginRegistrar> registrarForPlugin(std::string_view pluginName);
  const std::vector<std::string>& pluginNames() const { return _pluginNames; }

 private:
  Messenger& _messenger;
  GtkWidget* _view;
  std::vector<std::string> _pluginNames;
};

}  // namespace plimo::embed
