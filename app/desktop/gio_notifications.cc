/*
 * Sends notifications through the GApplication and leads their clicks back to callbacks. They all
 * share one application action and carry their id as its string target, so a click activates
 * `_onClick` with that id, which is then looked up in `_clicks`. A click whose entry has already
 * been dropped does nothing.
 */
#include "app/desktop/gio_notifications.h"

namespace plimo::desktop {

namespace {

constexpr size_t kRememberedClicks = 50;

}  // namespace

GioNotifications::GioNotifications(GApplication* app)
    : _app(async::retainGObject(app)),
      _action(async::adoptGObject(g_simple_action_new(kClickAction, G_VARIANT_TYPE_STRING))) {
  g_signal_connect(_action.get(), "activate", G_CALLBACK(&_onClick), this);
  g_action_map_add_action(G_ACTION_MAP(_app.get()), G_ACTION(_action.get()));
}

// The handler holds `this` as a bare pointer, so it is disconnected before the members go.
GioNotifications::~GioNotifications() {
  g_signal_handlers_disconnect_by_data(_action.get(), this);
  g_action_map_remove_action(G_ACTION_MAP(_app.get()), kClickAction);
}

void GioNotifications::notify(const std::string& id, const std::string& title, const std::string& body, bool silent,
                              std::function<void()> onClick) {
  async::GObjectPtr<GNotification> n = async::adoptGObject(g_notification_new(title.c_str()));
  g_notification_set_body(n.get(), body.c_str());
  // There is no sound switch on this way; a silent notice at least does not ask for attention.
  g_notification_set_priority(n.get(), silent ? G_NOTIFICATION_PRIORITY_LOW : G_NOTIFICATION_PRIORITY_NORMAL);
  // Actions in the application's action map are addressed with the "app." prefix, though they are
  // added without it.
  std::string action = std::string("app.") + kClickAction;
  // The new variant is floating and the notification takes it over, so it is not released here.
  g_notification_set_default_action_and_target_value(n.get(), action.c_str(), g_variant_new_string(id.c_str()));
  _clicks.emplace_back(id, std::move(onClick));
  // One entry is added per call, so one pop is enough: the 51st pushes out the first.
  if (_clicks.size() > kRememberedClicks) _clicks.pop_front();
  g_application_send_notification(_app.get(), id.c_str(), n.get());
}

void GioNotifications::_onClick(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* self = static_cast<GioNotifications*>(data);
  std::string id = g_variant_get_string(parameter, nullptr);
  for (const auto& [known, click] : self->_clicks) {
    if (known != id) continue;
    std::function<void()> run = click;  // the click may send another notification
    if (run) run();
    return;
  }
}

}  // namespace plimo::desktop
