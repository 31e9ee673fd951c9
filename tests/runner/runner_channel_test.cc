// The runner's application object in this process: its window hosts the real library, and the
// test speaks on the library's end of the network channel while a fake NetworkManager changes.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "embed/method_channel.h"
#include "embed/view.h"
#include "runner/my_application.h"
#include "tests/support/loop_until.h"
#include "tests/runner/fake_network_manager.h"
#include "tests/runner/private_bus.h"
#include "tests/runner/test_network_monitor.h"

namespace plimo::testing {
namespace {

using embed::MethodCall;
using embed::MethodChannel;
using embed::MethodResponse;
using embed::MethodResult;

using Calls = std::vector<std::string>;

// One application for the whole binary: an application id registers once per process.
class RunnerChannelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app = my_application_new();
    // Activation needs a registered application, so this comes first.
    ASSERT_TRUE(g_application_register(G_APPLICATION(app), nullptr, nullptr));
    g_application_activate(G_APPLICATION(app));
    // The list belongs to the application and is not freed here.
    GList* windows = gtk_application_get_windows(GTK_APPLICATION(app));
    ASSERT_NE(windows, nullptr);
    window = GTK_WIDGET(windows->data);
    view = PLIMO_EMBED_VIEW(gtk_bin_get_child(GTK_BIN(window)));
    ASSERT_NE(view, nullptr);
    // Taken before the loop gets to run, so it tells whether activation alone showed the window.
    visibleAtActivation = gtk_widget_get_visible(window);
  }

  static void TearDownTestSuite() {
    if (window != nullptr) gtk_widget_destroy(window);
    // Drained once after the window goes and again after the application is released, so that work
    // queued by either step is done before the suite ends.
    drainPending();
    g_clear_object(&app);
    drainPending();
  }

  void SetUp() override {
    // A fatal failure in the suite's setup leaves the view null; each test then stops here and
    // does not use it.
    ASSERT_NE(view, nullptr);
    // The tests below treat state 70 as connected and state 20 as away, so each one starts
    // connected.
    manager.start(70, 4);
    library.emplace(plimo_embed_view_get_engine(view)->messenger(), "com.brastell.plimochat/network");
    library->setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
      received.push_back(call.method);
      result.success();
    });
  }

  void TearDown() override {
    if (library) {
      // The application outlives the test, so a watch left on would carry over into the next one.
      // It is ended before the handler goes, so that a late report still finds an answer.
      call("unwatch");
      library->setMethodCallHandler(nullptr);
    }
    library.reset();
    drainPending();
  }

  MethodResponse call(const std::string& method) {
    std::optional<MethodResponse> response;
    library->invokeMethod(method, {}, [&](const MethodResponse& r) { response = r; });
    EXPECT_TRUE(runUntil([&] { return response.has_value(); }));
    return response.value_or(MethodResponse{});
  }

  // Asks the runner to watch and waits until its proxy has read NetworkManager's state.
  void watch() {
    // Counted before the call, so that the read caused by this "watch" is the one waited for. With
    // 3 reads so far, the wait ends at the fourth. A state change sent earlier than that could be
    // missed by the proxy.
    int reads = manager.stateReads();
    MethodResponse response = call("watch");
    EXPECT_TRUE(response.ok());
    EXPECT_TRUE(response.value.isNull());
    ASSERT_TRUE(runUntil([&] { return manager.stateReads() > reads; }));
    drainPending();
  }

  // `count` is only a minimum: after the drain the whole record is returned, so a surplus report
  // makes the comparison fail.
  Calls receivedAfter(size_t count) {
    EXPECT_TRUE(runUntil([&] { return received.size() >= count; }));
    drainPending();
    return received;
  }

  static inline MyApplication* app = nullptr;
  static inline GtkWidget* window = nullptr;
  static inline PlimoEmbedView* view = nullptr;
  // Starts as true, so the first test fails unless activation really stored a false.
  static inline bool visibleAtActivation = true;
  // Made anew for each test on the bus that main() started, which must exist by then.
  FakeNetworkManager manager{systemBus().address()};
  std::optional<MethodChannel> library;
  Calls received;
};

TEST_F(RunnerChannelTest, TheWindowIsShownAtTheFirstFrame) {
  EXPECT_FALSE(visibleAtActivation);
  // The first frame needs the loop to run, so it is awaited and not expected right after
  // activation.
  ASSERT_TRUE(runUntil([&] { return plimo_embed_view_get_first_frame_done(view) != FALSE; }));
  EXPECT_TRUE(gtk_widget_get_visible(window));
  // The title bar under each kind of window manager: runner_title_bar_test.
  int width = 0, height = 0;
  gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
  EXPECT_EQ(width, 1180);
  EXPECT_EQ(height, 780);
}

TEST_F(RunnerChannelTest, AnswersWatchAndUnwatchAndNothingElse) {
  EXPECT_EQ(call("refresh").kind, MethodResponse::Kind::kNotImplemented);
  watch();
  MethodResponse unwatched = call("unwatch");
  EXPECT_TRUE(unwatched.ok());
  EXPECT_TRUE(unwatched.value.isNull());
  // "back" is a name the runner sends and does not accept, so asking it for that is answered like
  // any unknown method.
  EXPECT_EQ(call("back").kind, MethodResponse::Kind::kNotImplemented);
}

TEST_F(RunnerChannelTest, ReportsAwayAndBackOnlyWhileWatched) {
  watch();
  manager.emitStateChanged(20);
  EXPECT_EQ(receivedAfter(1), Calls({"away"}));
  // The way back is told through the properties and not through emitStateChanged, so both ways of
  // learning the state are covered.
  manager.setProperties(70, 4);
  EXPECT_EQ(receivedAfter(2), Calls({"away", "back"}));

  EXPECT_TRUE(call("unwatch").ok());
  // Sent while nobody watches. Were either of these reported, it would stand in the record before
  // the last "away", and the three expected entries would not match.
  manager.emitStateChanged(20);
  manager.emitStateChanged(70);
  watch();
  manager.emitStateChanged(20);
  EXPECT_EQ(receivedAfter(3), Calls({"away", "back", "away"}));
}

}  // namespace
}  // namespace plimo::testing
