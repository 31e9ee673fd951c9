/*
 * Runs the embed view against small application libraries on GTK's default main context. The
 * fixture puts a view into a window, realises it and counts its "first-frame" signals, while the
 * first entry argument tells the test library which root to build. Work queued by the view or the
 * library runs only when a test turns the loop, so waits come before the checks that depend on
 * them. Tests then look at the view's child, focus, messengers or pixels.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "embed/method_channel.h"
#include "embed/view.h"
#include "tests/support/loop_until.h"

namespace plimo::embed {
namespace {

using plimo::testing::drainPending;
using plimo::testing::runUntil;

class ViewTest : public ::testing::Test {
 protected:
  // gtk_init ends the process when it cannot open a display, so even the tests with hidden windows
  // need one.
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  void TearDown() override {
    // Destroying the window takes the view inside with it. A test that destroys the window itself
    // must set the pointer to null, or this would destroy it a second time.
    if (window != nullptr) gtk_widget_destroy(window);
    // Runs what the destruction left queued, so that it does not run in the middle of the next
    // test.
    drainPending();
  }

  // A hidden 1180 x 780 window holding a realised view on the test library.
  PlimoEmbedView* start(std::vector<std::string> arguments, const std::string& library = PLIMO_TEST_CORE,
                        bool showFirst = false) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 780);
    Project project;
    project.setLibraryPath(library);
    project.setEntryArguments(std::move(arguments));
    PlimoEmbedView* view = plimo_embed_view_new(&project);
    gtk_widget_show(GTK_WIDGET(view));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // Connected before realising, so no emission can be missed. The swapped form passes the
    // address of the counter as the first argument, and the plus turns the lambda into the plain
    // function pointer that G_CALLBACK needs.
    g_signal_connect_swapped(view, "first-frame", G_CALLBACK(+[](int* count) { ++*count; }), &firstFrames);
    if (showFirst) gtk_widget_show(window);
    // GTK realises unrealised parents first, so a hidden window gets its GDK window here without
    // being mapped.
    gtk_widget_realize(GTK_WIDGET(view));
    return view;
  }

  // Gives "" both for a view without a child and for a root that is no label, so a non-empty text
  // also proves that a label is there.
  static std::string rootText(PlimoEmbedView* view) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(view));
    return GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child)) : "";
  }

  GtkWidget* window = nullptr;
  int firstFrames = 0;
};

TEST_F(ViewTest, FirstFrameComesOnceWithTheRootLaidOutWhileTheWindowIsHidden) {
  PlimoEmbedView* view = start({"root", "--hidden", "", "Đ x"});
  ASSERT_TRUE(runUntil([&] { return firstFrames > 0; }));
  // Gives a wrongly repeated signal the chance to arrive before the count is checked.
  drainPending();
  EXPECT_EQ(firstFrames, 1);
  EXPECT_FALSE(gtk_widget_get_mapped(window));
  GtkWidget* root = gtk_bin_get_child(GTK_BIN(view));
  ASSERT_NE(root, nullptr);
  GtkAllocation allocation;
  gtk_widget_get_allocation(root, &allocation);
  EXPECT_EQ(allocation.width, 1180);
  EXPECT_EQ(allocation.height, 780);
  // Each argument ends with a newline, so the empty third one shows up as the blank line between
  // "--hidden" and "Đ x".
  EXPECT_EQ(rootText(view), "root\n--hidden\n\nĐ x\n");
  EXPECT_TRUE(plimo_embed_view_get_first_frame_done(view));

  // A later root does not make another first frame.
  plimo_embed_view_set_root_widget(view, gtk_label_new("again"));
  drainPending();
  EXPECT_EQ(firstFrames, 1);
}

TEST_F(ViewTest, TheLibraryIsLoadedOnlyAfterRealising) {
  // Built by hand because start() would realise the view at once.
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  Project project;
  project.setLibraryPath(PLIMO_TEST_CORE);
  PlimoEmbedView* view = plimo_embed_view_new(&project);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  drainPending();
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(view)), nullptr);
  gtk_widget_realize(GTK_WIDGET(view));
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(view)), nullptr) << "the entry runs on a later loop turn";
  EXPECT_TRUE(runUntil([&] { return gtk_bin_get_child(GTK_BIN(view)) != nullptr; }));
}

TEST_F(ViewTest, FirstFrameWaitsForALateRoot) {
  PlimoEmbedView* view = start({"late", "x"});
  // Stops at whichever comes first. Had the frame come before the root, the text check below would
  // find "" instead of the two lines.
  ASSERT_TRUE(runUntil([&] { return gtk_bin_get_child(GTK_BIN(view)) != nullptr || firstFrames > 0; }));
  ASSERT_TRUE(runUntil([&] { return firstFrames > 0; }));
  EXPECT_EQ(rootText(view), "late\nx\n");
}

TEST_F(ViewTest, FirstFrameOfAShownWindowFollowsItsPaint) {
  PlimoEmbedView* view = start({"root"}, PLIMO_TEST_CORE, /*showFirst=*/true);
  ASSERT_TRUE(runUntil([&] { return firstFrames > 0; }));
  EXPECT_TRUE(gtk_widget_get_mapped(window));
  // GTK gives a widget a width of 1 until it is laid out, so more than 1 means that the root had
  // its allocation.
  EXPECT_GT(gtk_widget_get_allocated_width(gtk_bin_get_child(GTK_BIN(view))), 1);
}

TEST_F(ViewTest, HandsTheKeyboardFocusToTheRoot) {
  PlimoEmbedView* view = start({"entry"});
  // The entry has not run yet, so the view itself takes the focus and has to pass it on once the
  // root arrives.
  gtk_widget_grab_focus(GTK_WIDGET(view));
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), GTK_WIDGET(view));
  ASSERT_TRUE(runUntil([&] { return firstFrames > 0; }));
  GtkWidget* root = gtk_bin_get_child(GTK_BIN(view));
  ASSERT_TRUE(GTK_IS_ENTRY(root));
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), root);
}

struct FailureCase {
  const char* name;
  std::string library;
  std::vector<std::string> arguments;
};

// Covers a file that cannot be opened, a library lacking the entry symbol, an entry returning 3
// and one that throws. The view must answer each with a label that has some text.
TEST_F(ViewTest, ALibraryThatCannotStartShowsItsFailureAndStillGivesAFirstFrame) {
  const std::vector<FailureCase> cases = {
      {"missing library", "/nonexistent/libappcore.so", {}},
      {"library without entry", "libc.so.6", {}},
      {"entry reports failure", PLIMO_TEST_CORE, {"fail"}},
      {"entry throws", PLIMO_TEST_CORE, {"throw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so the count starts again for each; otherwise the wait would
    // end at once on the frame of the case before.
    firstFrames = 0;
    PlimoEmbedView* view = start(c.arguments, c.library);
    ASSERT_TRUE(runUntil([&] { return firstFrames > 0; }));
    EXPECT_FALSE(rootText(view).empty());
    gtk_widget_destroy(window);
    window = nullptr;
    drainPending();
  }
}

TEST_F(ViewTest, TheLibraryAndThePlatformTalkThroughTheEnginesMessenger) {
  PlimoEmbedView* view = start({"root"});
  ASSERT_TRUE(runUntil([&] { return firstFrames > 0; }));
  Engine* engine = plimo_embed_view_get_engine(view);
  std::optional<MethodResponse> response;
  // The library listens on the engine's messenger(), so the test calls from the other end,
  // platformMessenger(), under the same channel name.
  MethodChannel platform(engine->platformMessenger(), "test/echo");
  platform.invokeMethod("echo", EncodableValue("ping"), [&](const MethodResponse& r) { response = r; });
  ASSERT_TRUE(runUntil([&] { return response.has_value(); }));
  EXPECT_TRUE(response->ok());
  EXPECT_EQ(response->value, EncodableValue("ping"));
}

TEST_F(ViewTest, TheLibrarysEngineOutlivesTheView) {
  PlimoEmbedView* view = start({"root"});
  ASSERT_TRUE(runUntil([&] { return firstFrames > 0; }));
  // Fetched while the view is alive, as the view cannot be asked once the window is destroyed.
  Engine* engine = plimo_embed_view_get_engine(view);
  gtk_widget_destroy(window);
  window = nullptr;
  drainPending();
  // The library may still hold the engine: it stays usable, without a view.
  EXPECT_EQ(engine->view(), nullptr);
  engine->setRootWidget(gtk_label_new("too late"));
  std::optional<MethodResponse> response;
  // This channel is a temporary that ends with the statement, while the reply is awaited after it.
  MethodChannel(engine->platformMessenger(), "test/echo").invokeMethod("echo", EncodableValue(1.5),
                                                                        [&](const MethodResponse& r) { response = r; });
  ASSERT_TRUE(runUntil([&] { return response.has_value(); }));
  EXPECT_EQ(response->value, EncodableValue(1.5));
}

TEST_F(ViewTest, RegistrarsCarryThePluginNameThePlatformMessengerAndTheView) {
  PlimoEmbedView* view = start({"root"});
  PluginRegistry* registry = plimo_embed_view_get_registry(view);
  auto first = registry->registrarForPlugin("window_manager");
  auto second = registry->registrarForPlugin("tray");
  EXPECT_EQ(first->pluginName(), "window_manager");
  EXPECT_EQ(first->view(), GTK_WIDGET(view));
  // Compares addresses: the registrar must hand out the engine's own messenger, not another one.
  EXPECT_EQ(&first->messenger(), &plimo_embed_view_get_engine(view)->platformMessenger());
  EXPECT_EQ(registry->pluginNames(), (std::vector<std::string>{"window_manager", "tray"}));
}

TEST_F(ViewTest, PaintsItsBackgroundColour) {
  window = gtk_offscreen_window_new();
  Project project;
  project.setLibraryPath("/nonexistent");
  PlimoEmbedView* view = plimo_embed_view_new(&project);
  GdkRGBA red{1, 0, 0, 1};
  plimo_embed_view_set_background_color(view, &red);
  gtk_widget_set_size_request(GTK_WIDGET(view), 20, 20);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 20);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(GTK_WIDGET(view), cr);
  // Cairo requires a flush before the pixel memory is read directly.
  cairo_surface_flush(surface);
  auto* pixel = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface));
  // ARGB32 keeps a pixel as one native 32-bit number with alpha on top: FF alpha, FF red, 00
  // green, 00 blue. At full alpha the premultiplied colour equals the plain one.
  EXPECT_EQ(pixel[0], 0xFFFF0000u);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace plimo::embed
