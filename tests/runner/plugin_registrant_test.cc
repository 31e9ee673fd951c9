/*
 * Calls the registered plugins by channel name from the app end and checks the kind, value or
 * error code of each answer. The base fixture registers them on a registry without a view; the
 * derived one adds a second registry, on its own link, that hands out the view. The main test runs
 * a table of steps in order against one set of plugins, so a step may rely on what earlier ones
 * left behind. The others cover the missing view and a dialog whose answer waits for the user.
 */
#include "runner/generated_plugin_registrant.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "embed/messenger.h"
#include "embed/method_arguments.h"
#include "embed/method_channel.h"
#include "embed/plugin_registry.h"
#include "runner/window_control.h"
#include "tests/support/fake_secret_service.h"
#include "tests/support/loop_until.h"

namespace plimo::embed {
namespace {

using plimo::testing::drainPending;
using plimo::testing::runUntil;
using Kind = MethodResponse::Kind;

// The runner's window with a stand-in view, and the plugins registered on a messenger of their own,
// called from the library's end as the application would.
class PluginRegistrantTest : public ::testing::Test {
 protected:
  // GTK must be initialised before the first widget is made. The derived suite inherits this and
  // runs it again, which GTK allows.
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  void SetUp() override {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    runner::WindowControl::attach(GTK_WINDOW(window));
    view = gtk_event_box_new();
    // The window takes over the view's floating reference, so destroying the window in TearDown
    // disposes of both.
    gtk_container_add(GTK_CONTAINER(window), view);
    fl_register_plugins(&registry);
  }

  void TearDown() override {
    gtk_widget_destroy(window);
    // Work queued by the destruction runs while the registry and the link are still there.
    drainPending();
  }

  MethodResponse call(const std::string& plugin, const std::string& method, const EncodableValue& arguments = {}) {
    std::optional<MethodResponse> response;
    // The channel is a temporary that is gone at the end of this statement; the answer still
    // reaches the callback later, during the wait below.
    MethodChannel(link.app(), "com.brastell.plimochat/" + plugin)
        .invokeMethod(method, arguments, [&](const MethodResponse& r) { response = r; });
    EXPECT_TRUE(runUntil([&] { return response.has_value(); })) << plugin << "." << method << " got no answer";
    return response.value_or(MethodResponse{});
  }

  // Comes before the registry, which is built on its platform end and must be destroyed first.
  MessengerLink link;
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  // The null second argument is the view: plugins on this registry find none.
  PluginRegistry registry{link.platform(), nullptr};
};

TEST_F(PluginRegistrantTest, ThePluginsRegisterInTheirSlotsOrder) {
  EXPECT_EQ(registry.pluginNames(),
            (std::vector<std::string>{"file_drop", "secondary_windows", "file_chooser", "secure_storage",
                                      "local_notifier", "clipboard", "screen_geometry", "tray", "url_launcher",
                                      "window_manager"}));
}

// One call after another on one set of plugins: each answers over its own channel.
struct Step {
  // The last part of the channel name, after the common prefix.
  const char* plugin;
  const char* method;
  EncodableValue arguments;
  Kind kind;
  // The answer's value on success, the error's code on failure.
  EncodableValue expected;
};

class PluginAnswersTest : public PluginRegistrantTest {
 protected:
  void SetUp() override {
    // The plugins need the view; this registry hands it out.
    PluginRegistrantTest::SetUp();
    // Built here and not as a plain member, because the view exists only after the base SetUp has
    // run.
    viewRegistry.emplace(viewLink.platform(), view);
    fl_register_plugins(&*viewRegistry);
    secondaryEvents.setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
      const EncodableValue* id = argumentOf(call.arguments, "id");
      // A "closed" call without an id is recorded as a null value, so it would show in the
      // comparison at the end of the test and not pass unnoticed.
      if (call.method == "closed") closedWindows.push_back(id != nullptr ? *id : EncodableValue());
      result.success();
    });
  }

  // Same as call(), but over the link whose registry has the view.
  MethodResponse callView(const Step& step) {
    std::optional<MethodResponse> response;
    MethodChannel(viewLink.app(), std::string("com.brastell.plimochat/") + step.plugin)
        .invokeMethod(step.method, step.arguments, [&](const MethodResponse& r) { response = r; });
    EXPECT_TRUE(runUntil([&] { return response.has_value(); })) << step.plugin << "." << step.method;
    return response.value_or(MethodResponse{});
  }

  MessengerLink viewLink;
  std::optional<PluginRegistry> viewRegistry;
  // What the secondary windows plugin called back with "closed".
  std::vector<EncodableValue> closedWindows;
  // Sits on the app end under the plugin's own channel name, so that it receives the calls the
  // plugin makes by itself.
  MethodChannel secondaryEvents{viewLink.app(), "com.brastell.plimochat/secondary_windows"};
};

TEST_F(PluginAnswersTest, EachPluginAnswersOverItsChannel) {
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // The fake keyring needs a session bus to appear on; without one the test stops here.
  ASSERT_NE(session, nullptr);
  // Stays on the bus until the test ends and starts with one entry, which the first "read" step
  // expects to find.
  testing::FakeSecretService keyring(session, {{"kept", "an earlier text"}});
  using M = EncodableMap;
  // The order matters. The window is hidden until "show", the secondary window opened as 1 is
  // listed, closed and then missing from the list, and "token" reads as null once deleted. An
  // empty expected value stands for a null answer.
  const std::vector<Step> steps = {
      {"window_manager", "isVisible", {}, Kind::kSuccess, false},
      {"window_manager", "show", {}, Kind::kSuccess, {}},
      {"window_manager", "isVisible", {}, Kind::kSuccess, true},
      {"window_manager", "setTitle", M{{"title", "(7) PLIMO Chat"}}, Kind::kSuccess, {}},
      {"window_manager", "setTitle", M{{"title", 7}}, Kind::kError, "bad_arguments"},
      {"url_launcher", "launch", M{{"url", "file:///etc/passwd"}}, Kind::kSuccess, false},
      {"url_launcher", "launch", M{{"url", "javascript:alert(1)"}}, Kind::kSuccess, false},
      {"url_launcher", "launch", M{{"url", "no link at all"}}, Kind::kError, "bad_link"},
      {"screen_geometry", "primaryDisplay", {}, Kind::kSuccess,
       M{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"scaleFactor", 1}}},
      {"screen_geometry", "windowSize", {}, Kind::kSuccess, M{{"width", 1180}, {"height", 780}}},
      {"clipboard", "setText", M{{"text", "Tôm & cua <3"}}, Kind::kSuccess, {}},
      {"clipboard", "getText", {}, Kind::kSuccess, "Tôm & cua <3"},
      {"clipboard", "setImage", M{{"bytes", ByteArray{1, 2, 3}}}, Kind::kError, "bad_image"},
      {"clipboard", "setFiles", M{{"paths", EncodableList{"/tmp/a b.txt"}}}, Kind::kSuccess, {}},
      {"clipboard", "getFiles", {}, Kind::kSuccess, EncodableList{"/tmp/a b.txt"}},
      {"secondary_windows", "open", M{{"title", "Thẻ"}, {"width", 320}, {"height", 200}}, Kind::kSuccess, int64_t{1}},
      {"secondary_windows", "list", {}, Kind::kSuccess, EncodableList{int64_t{1}}},
      {"secondary_windows", "close", M{{"id", 1}}, Kind::kSuccess, {}},
      {"secondary_windows", "list", {}, Kind::kSuccess, EncodableList{}},
      {"secure_storage", "read", M{{"key", "kept"}}, Kind::kSuccess, "an earlier text"},
      {"secure_storage", "write", M{{"key", "token"}, {"value", "một"}}, Kind::kSuccess, {}},
      {"secure_storage", "read", M{{"key", "token"}}, Kind::kSuccess, "một"},
      {"secure_storage", "delete", M{{"key", "token"}}, Kind::kSuccess, {}},
      {"secure_storage", "read", M{{"key", "token"}}, Kind::kSuccess, {}},
      {"local_notifier", "notify", M{{"id", "a"}, {"title", "t"}, {"body", "b"}}, Kind::kError, "unavailable"},
      {"file_drop", "setEnabled", M{{"enabled", true}}, Kind::kSuccess, {}},
      {"tray", "setTooltip", M{{"text", "PLIMO Chat"}}, Kind::kError, "not_started"},
      {"tray", "wave", {}, Kind::kNotImplemented, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.plugin) + "." + step.method);
    const MethodResponse response = callView(step);
    // Fatal, because later steps build on the effects of this one; a wrong value below is only
    // noted and the loop goes on.
    ASSERT_EQ(response.kind, step.kind) << response.code << " " << response.message.value_or("");
    if (step.kind == Kind::kSuccess) EXPECT_EQ(response.value, step.expected);
    if (step.kind == Kind::kError) EXPECT_EQ(EncodableValue(response.code), step.expected);
  }
  // The accepted title is still there: the later "setTitle" with the number 7 was refused and
  // changed nothing.
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "(7) PLIMO Chat");
  // Exactly one "closed" call, for the one window the steps closed.
  EXPECT_EQ(closedWindows, std::vector<EncodableValue>{int64_t{1}});
  // A target list on the view shows that enabling file_drop really made it a drop destination.
  EXPECT_NE(gtk_drag_dest_get_target_list(view), nullptr);
}

TEST_F(PluginAnswersTest, WithoutAViewTheWindowPluginsSayNoWindow) {
  // The registry of the fixture's base hands out no view.
  EXPECT_EQ(call("window_manager", "show").code, "no_window");
  EXPECT_EQ(call("file_drop", "setEnabled", EncodableMap{{"enabled", true}}).code, "no_view");
  // The refused "show" must not have reached the window, which this fixture never shows by itself.
  EXPECT_FALSE(gtk_widget_get_visible(window));
}

TEST_F(PluginAnswersTest, ACancelledFileChooserAnswersNothing) {
  gtk_widget_show_all(window);
  std::optional<MethodResponse> response;
  // No wait here: the answer comes only after the dialog is closed, so the test has to find and
  // cancel the dialog first.
  MethodChannel(viewLink.app(), "com.brastell.plimochat/file_chooser")
      .invokeMethod("openFiles", EncodableMap{{"title", "Chọn tệp"}, {"multiple", true}},
                    [&](const MethodResponse& r) { response = r; });
  GtkWidget* dialog = nullptr;
  // The plugin gives no handle to its dialog, so it is looked for among all toplevel windows until
  // a visible file chooser turns up.
  ASSERT_TRUE(runUntil([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) dialog = GTK_WIDGET(w->data);
    }
    // Frees only the list; the windows in it belong to GTK.
    g_list_free(windows);
    return dialog != nullptr;
  }));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window));
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
  // Stands for the user pressing Cancel, which must come back as a success with a null value and
  // not as an error.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(runUntil([&] { return response.has_value(); }));
  EXPECT_EQ(response->kind, Kind::kSuccess);
  EXPECT_TRUE(response->value.isNull());
}

}  // namespace
}  // namespace plimo::embed
