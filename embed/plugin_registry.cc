/*
 * Records each requested name, repeats included, and returns a new registrar that shares the
 * registry's messenger and view.
 */
#include "embed/plugin_registry.h"

namespace plimo::embed {

std::shared_ptr<PluginRegistrar> PluginRegistry::registrarForPlugin(std::string_view pluginName) {
  _pluginNames.emplace_back(pluginName);
  return std::make_shared<PluginRegistrar>(std::string(pluginName), _messenger, _view);
}

}  // namespace plimo::embed
