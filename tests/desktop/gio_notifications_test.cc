#include "app/desktop/gio_notifications.h"

#include <gtest/gtest.h>

#include "tests/desktop/process_session_bus.h"
#include "tests/support/fake_notifications.h"
#include "tests/support/loop_until.h"

namespace plimo::desktop {
namespace {

using testing::runUntil;

// The application's own notifications reach the desktop, and a click on one runs its callback.
TEST(GioNotificationsTest, ANotificationIsShownAndItsClickRuns) {
  // GApplication registers on the process's session connection, which other tests may have made
  // already: the notification service has to sit on that same bus.
  testing::FakeNotifications service(testing::processSessionBus(), {"actions", "body"});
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
}

}  // namespace
}  // namespace plimo::desktop
