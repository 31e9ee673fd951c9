#include "app/desktop/gio_notifications.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/runner/private_bus.h"
#include "tests/support/fake_notifications.h"
#include "tests/support/loop_until.h"

namespace plimo::desktop {
namespace {

using testing::runUntil;

// The application's own notifications reach the desktop, and a click on one runs its callback.
TEST(GioNotificationsTest, ANotificationIsShownAndItsClickRuns) {
  testing::PrivateBus bus;
  // This process's session bus is the private one: GApplication takes its connection from there.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  // The shared session connection would end the process when the private bus goes at the end.
  async::GObjectPtr<GDBusConnection> session =
      async::adoptGObject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  ASSERT_TRUE(session);
  g_dbus_connection_set_exit_on_close(session.get(), FALSE);
  testing::FakeNotifications service(bus.address(), {"actions", "body"});
  // Kept for the whole process: GLib's notification backend of a registered application stays
  // subscribed on the session connection and is not torn down with it.
  static GApplication* app = g_application_new("com.brastell.plimochat.test", G_APPLICATION_NON_UNIQUE);
  ASSERT_TRUE(g_application_register(app, nullptr, nullptr));
  GioNotifications notifications(app);
  int first = 0, second = 0;
  notifications.notify("id-1", "Lan", "xin chào", false, [&] { ++first; });
  notifications.notify("id-2", "Minh", "tạm biệt", true, [&] { ++second; });
  ASSERT_TRUE(runUntil([&] { return service.notifies().size() == 2; }));
  EXPECT_EQ(service.notifies()[0].summary, "Lan");
  EXPECT_EQ(service.notifies()[0].body, "xin chào");
  service.emitAction(service.notifies()[1].id, "default");
  ASSERT_TRUE(runUntil([&] { return second == 1; }));
  EXPECT_EQ(first, 0);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace plimo::desktop
