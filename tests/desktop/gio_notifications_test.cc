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
  testing::FakeNotifications service(bus.address(), {"actions", "body"});
  async::GObjectPtr<GApplication> app =
      async::adoptGObject(g_application_new("com.brastell.plimochat.test", G_APPLICATION_NON_UNIQUE));
  ASSERT_TRUE(g_application_register(app.get(), nullptr, nullptr));
  GioNotifications notifications(app.get());
  int first = 0, second = 0;
  notifications.notify("id-1", "Lan", "xin chào", false, [&] { ++first; });
  notifications.notify("id-2", "Minh", "tạm biệt", true, [&] { ++second; });
  ASSERT_TRUE(runUntil([&] { return service.notifies().size() == 2; }));
  EXPECT_EQ(service.notifies()[0].summary, "Lan");
  EXPECT_EQ(service.notifies()[0].body, "xin chào");
  service.emitAction(service.notifies()[1].id, "default");
  ASSERT_TRUE(runUntil([&] { return second == 1; }));
  EXPECT_EQ(first, 0);
}

}  // namespace
}  // namespace plimo::desktop
