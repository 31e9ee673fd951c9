/*
 * Runs LinuxTray on a private bus against a scripted watcher and looks at it as a desktop panel
 * would. A test starts the tray, with or without a watcher, then calls its item and menu objects
 * from a second connection, or lets the watcher send signals and waits for the tray to follow.
 * Time comes from a virtual clock, so waiting for a host needs no real delay. Replies are compared
 * as printed GVariant text.
 */
#include "app/desktop/linux_tray.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include "app/async/virtual_clock.h"
#include "app/desktop/bus_call.h"
#include "tests/runner/private_bus.h"
#include "tests/support/bus_connection.h"
#include "tests/support/fake_sni_watcher.h"
#include "tests/support/loop_until.h"

namespace plimo::desktop {
namespace {

using testing::FakeSniWatcher;
using testing::runTask;
using testing::runUntil;

// Prints without type marks at the outer level. GLib still marks values inside a variant, so some
// expected texts say uint32 or @av while an outer empty list is bare. The printed text is newly
// allocated and has to be freed.
std::string printed(GVariant* v) {
  gchar* text = g_variant_print(v, FALSE);
  std::string out = text;
  g_free(text);
  return out;
}

// The clock and the bus are declared first, so they outlive the tray that is started with them.
class LinuxTrayTest : public ::testing::Test {
 protected:
  void startTray() {
    tray = runTask(LinuxTray::start(bus.address(), clock));
    ASSERT_TRUE(tray);
  }
  // Calls the tray from another program on the bus and gives the printed reply.
  std::string call(const char* path, const char* interface, const char* method, GVariant* args) {
    VariantPtr reply = runTask(callBus(other.get(), tray->busName(), path, interface, method, args, nullptr));
    return printed(reply.get());
  }
  // A Get reply is a tuple holding one variant, which is why each expected value is wrapped in
  // brackets and ends in a comma.
  std::string itemProperty(const char* name) {
    return call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  }
  // Menu ids follow the position, starting at 1 and counting the separator: open is 1, the
  // separator 4, quit 5. Id 0 is the root. The last field is the check state, and only an entry
  // that has one becomes a checkbox.
  std::vector<TrayItem> menu() {
    return {{false, "open", "Mở PLIMO Chat", std::nullopt},
            {false, "notifications", "Tắt thông báo tin mới", std::nullopt},
            {false, "autostart", "Khởi động_cùng máy", true},
            {true, "", "", std::nullopt},
            {false, "quit", "Thoát PLIMO Chat", std::nullopt}};
  }

  async::VirtualClock clock;
  testing::PrivateBus bus;
  async::GObjectPtr<GDBusConnection> other = testing::connectBus(bus.address());
  std::unique_ptr<FakeSniWatcher> watcher;
  std::unique_ptr<LinuxTray> tray;
};

TEST_F(LinuxTrayTest, StartTakesTheNameAndRegistersWithTheWatcher) {
  watcher = std::make_unique<FakeSniWatcher>(bus.address());
  startTray();
  EXPECT_EQ(tray->busName(), "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1");
  EXPECT_EQ(watcher->registrations(), std::vector<std::string>{tray->busName()});
  // A host is already known, so even a limit of zero gives true.
  EXPECT_TRUE(runTask(tray->waitForHost(async::Millis(0))));
  EXPECT_EQ(itemProperty("Id"), "(<'plimochat'>,)");
  EXPECT_EQ(itemProperty("Menu"), "(<objectpath '/MenuBar'>,)");
}

TEST_F(LinuxTrayTest, WithoutAWatcherTheWaitEndsAtItsLimit) {
  startTray();
  EXPECT_FALSE(tray->hostRegistered());
  // The wait begins here, before the clock moves. 750 ms leave it pending, and another 250 reach
  // the limit of 1000, so it ends with false.
  async::Task<bool> waiting = tray->waitForHost(async::Millis(1000));
  clock.advance(async::Millis(750));
  EXPECT_FALSE(waiting.done());
  clock.advance(async::Millis(250));
  EXPECT_FALSE(runTask(std::move(waiting)));
}

TEST_F(LinuxTrayTest, AWatcherRestartRegistersTheItemAgain) {
  watcher = std::make_unique<FakeSniWatcher>(bus.address());
  startTray();
  ASSERT_TRUE(tray->hostRegistered());
  watcher.reset();
  // The loss has to be seen before the new watcher starts; otherwise the next wait could pass on
  // the old state, before the item is registered again.
  ASSERT_TRUE(runUntil([&] { return !tray->hostRegistered(); }));
  watcher = std::make_unique<FakeSniWatcher>(bus.address());
  ASSERT_TRUE(runUntil([&] { return tray->hostRegistered(); }));
  EXPECT_EQ(watcher->registrations(), std::vector<std::string>{tray->busName()});
}

TEST_F(LinuxTrayTest, HostSignalsFollowTheWatchersAnswer) {
  watcher = std::make_unique<FakeSniWatcher>(bus.address(), false);
  startTray();
  EXPECT_FALSE(tray->hostRegistered());
  // The answer changes before the signal goes out, so a tray that reacts by asking the watcher
  // gets the new value. The signal also makes the tray register again, hence two registrations
  // below.
  watcher->setHostRegistered(true);
  watcher->emitHostRegistered();
  ASSERT_TRUE(runUntil([&] { return tray->hostRegistered(); }));
  EXPECT_EQ(watcher->registrations().size(), 2u);
  watcher->setHostRegistered(false);
  watcher->emitHostUnregistered();
  ASSERT_TRUE(runUntil([&] { return !tray->hostRegistered(); }));
}

// Four calls give two activations. ContextMenu and Scroll are answered without an error, since
// call() would throw on one, but they do not run the handler.
TEST_F(LinuxTrayTest, ActivationRunsTheHandler) {
  watcher = std::make_unique<FakeSniWatcher>(bus.address());
  startTray();
  int activations = 0;
  tray->onActivate = [&] { ++activations; };
  call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
  call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "SecondaryActivate", g_variant_new("(ii)", 0, 0));
  call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu", g_variant_new("(ii)", 0, 0));
  call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Scroll", g_variant_new("(is)", 1, "vertical"));
  EXPECT_EQ(activations, 2);
}

TEST_F(LinuxTrayTest, IconAndTooltipAreSignalledAndRead) {
  watcher = std::make_unique<FakeSniWatcher>(bus.address());
  startTray();
  EXPECT_EQ(itemProperty("ToolTip"), "(<('', @a(iiay) [], 'PLIMO Chat', '')>,)");
  EXPECT_EQ(itemProperty("IconPixmap"), "(<@a(iiay) []>,)");
  tray->setTooltip("PLIMO Chat · 3 tin chưa đọc");
  // The input is red, green, blue, alpha, while the item's pixmap format puts alpha first: 1, 2,
  // 3, 4 is read back as 4, 1, 2, 3.
  tray->setIcon({TrayPixmap::fromRgba(1, 1, {1, 2, 3, 4})});
  ASSERT_TRUE(runUntil([&] { return watcher->signals().size() == 2; }));
  EXPECT_EQ(watcher->signals(), (std::vector<std::string>{"NewToolTip", "NewIcon"}));
  EXPECT_EQ(itemProperty("ToolTip"), "(<('', @a(iiay) [], 'PLIMO Chat', 'PLIMO Chat · 3 tin chưa đọc')>,)");
  EXPECT_EQ(itemProperty("IconPixmap"), "(<[(1, 1, [byte 0x04, 0x01, 0x02, 0x03])]>,)");
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {{"Category", "(<'Communications'>,)"}, {"Title", "(<'PLIMO Chat'>,)"},
               {"Status", "(<'Active'>,)"},           {"WindowId", "(<0>,)"},
               {"IconName", "(<''>,)"},               {"AttentionIconPixmap", "(<@a(iiay) []>,)"},
               {"ItemIsMenu", "(<false>,)"}};
  for (const Case& c : cases) EXPECT_EQ(itemProperty(c.name), c.value) << c.name;
}

TEST_F(LinuxTrayTest, TheMenuLayoutFollowsTheEntries) {
  watcher = std::make_unique<FakeSniWatcher>(bus.address());
  startTray();
  tray->setItems(menu());
  ASSERT_TRUE(runUntil([&] { return !watcher->signals().empty(); }));
  // The signal gives the new layout revision, 2 after one setItems(), and the changed parent, 0
  // for the root. The replies below carry the same revision.
  EXPECT_EQ(watcher->signals(), std::vector<std::string>{"LayoutUpdated (2, 0)"});
  const char* path = "/MenuBar";
  const char* menuInterface = "com.canonical.dbusmenu";
  // The arguments are the parent id, the depth (-1 for the whole tree) and the wanted properties,
  // where an empty list means all. The underscore in the third label comes back doubled, because a
  // single one would mark an access key.
  std::string whole = call(path, menuInterface, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  EXPECT_EQ(whole,
            "(2, (0, {'children-display': <'submenu'>}, ["
            "<(1, {'label': <'Mở PLIMO Chat'>, 'enabled': <true>, 'visible': <true>}, @av [])>, "
            "<(2, {'label': <'Tắt thông báo tin mới'>, 'enabled': <true>, 'visible': <true>}, @av [])>, "
            "<(3, {'label': <'Khởi động__cùng máy'>, 'enabled': <true>, 'visible': <true>, "
            "'toggle-type': <'checkmark'>, 'toggle-state': <1>}, @av [])>, "
            "<(4, {'type': <'separator'>}, @av [])>, "
            "<(5, {'label': <'Thoát PLIMO Chat'>, 'enabled': <true>, 'visible': <true>}, @av [])>]))");
  // Depth 0 gives the node itself without its children.
  EXPECT_EQ(call(path, menuInterface, "GetLayout", g_variant_new("(ii@as)", 0, 0, g_variant_new_strv(nullptr, 0))),
            "(2, (0, {'children-display': <'submenu'>}, []))");
  EXPECT_EQ(call(path, menuInterface, "GetLayout", g_variant_new("(ii@as)", 4, -1, g_variant_new_strv(nullptr, 0))),
            "(2, (4, {'type': <'separator'>}, []))");
  // An empty id list asks for every node, so ids 0 to 5 must appear and 6 must not.
  std::string group = call(path, menuInterface, "GetGroupProperties",
                           g_variant_new("(@ai@as)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                         g_variant_new_strv(nullptr, 0)));
  for (int id = 0; id <= 5; ++id) EXPECT_NE(group.find("(" + std::to_string(id) + ", {"), std::string::npos) << id;
  EXPECT_EQ(group.find("(6, {"), std::string::npos);
  EXPECT_EQ(call(path, menuInterface, "GetProperty", g_variant_new("(is)", 3, "toggle-state")), "(<1>,)");
  // A separator has no label, and asking for it is an error, not an empty value.
  EXPECT_THROW(call(path, menuInterface, "GetProperty", g_variant_new("(is)", 4, "label")), BusError);
  EXPECT_EQ(call(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", menuInterface, "Version")),
            "(<uint32 3>,)");
}

// Of the four single events one is a click: 4 is the separator, 9 does not exist and 1 is only
// hovered over. All are answered without an error. The group then adds 1 and 3, so the keys arrive
// as quit, open, autostart.
TEST_F(LinuxTrayTest, OnlyAClickOnARealEntryCounts) {
  watcher = std::make_unique<FakeSniWatcher>(bus.address());
  startTray();
  tray->setItems(menu());
  std::vector<std::string> clicked;
  tray->onClicked = [&](const std::string& key) { clicked.push_back(key); };
  auto event = [&](int id, const char* name) {
    call("/MenuBar", "com.canonical.dbusmenu", "Event",
         g_variant_new("(isvu)", id, name, g_variant_new_int32(0), 0u));
  };
  event(4, "clicked");
  event(9, "clicked");
  event(1, "hovered");
  event(5, "clicked");
  GVariantBuilder events;
  g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&events, "(isvu)", 1, "clicked", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&events, "(isvu)", 3, "clicked", g_variant_new_int32(0), 0u);
  // g_variant_new() ends the builder and takes its contents, so it needs no end or clear call. The
  // empty list in the reply means that no id was unknown.
  EXPECT_EQ(call("/MenuBar", "com.canonical.dbusmenu", "EventGroup", g_variant_new("(a(isvu))", &events)),
            "([],)");
  EXPECT_EQ(clicked, (std::vector<std::string>{"quit", "open", "autostart"}));
}

TEST_F(LinuxTrayTest, PropertyWritesAndUnknownNamesGetTheirErrorNames) {
  watcher = std::make_unique<FakeSniWatcher>(bus.address());
  startTray();
  // Gives the D-Bus error name of a failed call. The search starts at the name's own prefix, so a
  // colon earlier in the text does no harm, and stops at the next colon or at the end. A text
  // without the prefix comes back whole, so that a failed check displays it.
  auto errorOf = [&](const char* path, const char* interface, const char* method, GVariant* args) -> std::string {
    try {
      call(path, interface, method, args);
    } catch (const BusError& error) {
      std::string text = error.what();
      size_t at = text.find("org.freedesktop.DBus.Error.");
      return at == std::string::npos ? text : text.substr(at, text.find(':', at) - at);
    }
    return "no error";
  };
  const char* properties = "org.freedesktop.DBus.Properties";
  // Writing fails with UnknownProperty even for Title, which can be read. An interface that lives
  // on the other object gives UnknownProperty for Get but UnknownInterface for GetAll.
  struct Case {
    const char* path;
    const char* method;
    GVariant* args;
    const char* error;
  } cases[] = {
      {"/StatusNotifierItem", "Set",
       g_variant_new("(ssv)", "org.kde.StatusNotifierItem", "Title", g_variant_new_string("x")),
       "org.freedesktop.DBus.Error.UnknownProperty"},
      {"/MenuBar", "Set", g_variant_new("(ssv)", "com.canonical.dbusmenu", "Version", g_variant_new_uint32(4)),
       "org.freedesktop.DBus.Error.UnknownProperty"},
      {"/StatusNotifierItem", "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Nonsense"),
       "org.freedesktop.DBus.Error.UnknownProperty"},
      {"/StatusNotifierItem", "Get", g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"),
       "org.freedesktop.DBus.Error.UnknownProperty"},
      {"/MenuBar", "GetAll", g_variant_new("(s)", "org.kde.StatusNotifierItem"),
       "org.freedesktop.DBus.Error.UnknownInterface"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.path, properties, c.method, c.args), c.error) << c.method;
  EXPECT_EQ(errorOf("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Explode", nullptr),
            "org.freedesktop.DBus.Error.UnknownMethod");
  // Each interface answers on its own object only, so the same error is expected both ways round.
  EXPECT_EQ(errorOf("/StatusNotifierItem", "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0)),
            "org.freedesktop.DBus.Error.UnknownInterface");
  EXPECT_EQ(errorOf("/MenuBar", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0)),
            "org.freedesktop.DBus.Error.UnknownInterface");
  EXPECT_NE(call("/MenuBar", "org.freedesktop.DBus.Introspectable", "Introspect", nullptr).find("LayoutUpdated"),
            std::string::npos);
  std::string all = call("/MenuBar", properties, "GetAll", g_variant_new("(s)", "com.canonical.dbusmenu"));
  EXPECT_EQ(all, "({'Version': <uint32 3>, 'TextDirection': <'ltr'>, 'Status': <'normal'>, 'IconThemePath': <@as []>},)");
}

TEST_F(LinuxTrayTest, ClosingReleasesTheName) {
  watcher = std::make_unique<FakeSniWatcher>(bus.address());
  startTray();
  std::string name = tray->busName();
  runTask(tray->close());
  // The bus daemon answers GetNameOwner with an error when nobody owns the name, so the throw
  // shows that it was released.
  EXPECT_THROW(runTask(callBus(other.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetNameOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"))),
               BusError);
}

}  // namespace
}  // namespace plimo::desktop
