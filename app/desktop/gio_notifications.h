#pragma once

// The fallback way of showing a notification: the application's own notifications (GNotification),
// which the desktop shows through whatever channel it offers (the shell's, the portal's) when the
// freedesktop notification service cannot be used.

#include <gio/gio.h>

#include <deque>
#include <functional>
#include <string>
#include <utility>

#include "app/async/gobject_ptr.h"

namespace plimo::desktop {

class GioNotifications {
 public:
  static constexpr const char* kClickAction = "notification-clicked";

  // Installs the click action on `app`, which must stay alive while this object lives.
  explicit GioNotifications(GApplication* app);
  ~GioNotifications();
  GioNotifications(const GioNotifications&) = delete;
  GioNotifications& operator=(const GioNotifications&) = delete;

  // Shows one notification under `id`; a click on it runs `onClick`. These notifications are not
  // withdrawn later, so only the latest clicks are remembered.
  void notify(const std::string& id, const std::string& title, const std::string& body, bool silent,
              std::function<void()> onClick);

 private:
  static void _onClick(GSimpleAction*, GVariant* parameter, gpointer self);

  async::GObjectPtr<GApplication> _app;
  async::GObjectPtr<GSimpleAction> _action;
  std::deque<std::pair<std::string, std::function<void()>>> _clicks;
};

}  // namespace plimo::desktop
