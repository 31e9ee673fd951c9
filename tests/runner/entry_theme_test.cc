// The real application library loaded by the engine view in this process: what its entry sets up
// before the root view (the language of the system locale, the stored theme and the desktop's light or
// dark preference), seen from outside in the splash it shows.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "embed/project.h"
#include "embed/view.h"
#include "tests/support/loop_until.h"
#include "tests/support/temp_home.h"

namespace plimo::testing {
namespace {

// The palettes' page colours, as the splash paints them.
constexpr uint32_t kDarkInk = 0x0B1020;
constexpr uint32_t kLightInk = 0xF1F2F4;

// Every label's text under `widget`.
void collectTexts(GtkWidget* widget, std::vector<std::string>& texts) {
  if (GTK_IS_LABEL(widget)) texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child != nullptr; child = child->next) collectTexts(GTK_WIDGET(child->data), texts);
  g_list_free(children);
}

void setThemeName(const char* name) { g_object_set(gtk_settings_get_default(), "gtk-theme-name", name, nullptr); }

// One window hosting the library through an engine view of its own; each one runs the library's entry.
class LibraryWindow {
 public:
  LibraryWindow() {
    plimo::embed::Project project;
    project.setLibraryPath(PLIMO_APPCORE);
    _window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(_window), 320, 240);
    _view = plimo_embed_view_new(&project);
    gtk_widget_show(GTK_WIDGET(_view));
    gtk_container_add(GTK_CONTAINER(_window), GTK_WIDGET(_view));
    g_signal_connect_after(_view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer draws) {
                             ++*static_cast<int*>(draws);
                             return FALSE;
                           }),
                           &_draws);
    // The texts are read as the first frame is made: the page may change right after.
    g_signal_connect(_view, "first-frame", G_CALLBACK(+[](PlimoEmbedView* view, gpointer texts) {
                       collectTexts(GTK_WIDGET(view), *static_cast<std::vector<std::string>*>(texts));
                     }),
                     &_firstTexts);
    gtk_widget_realize(GTK_WIDGET(_view));
    _started = runUntil([&] { return plimo_embed_view_get_first_frame_done(_view); });
  }

  ~LibraryWindow() {
    gtk_widget_destroy(_window);
    drainPending();
  }

  bool started() const { return _started; }

  // Whether the first frame showed `text` in one of its labels.
  bool showedFirst(const std::string& text) const {
    return std::find(_firstTexts.begin(), _firstTexts.end(), text) != _firstTexts.end();
  }

  // Shows the window and waits until the library's view has been painted on screen: paints before the
  // X server maps the window are lost.
  bool show() {
    g_signal_connect_after(_window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                             auto* window = static_cast<LibraryWindow*>(self);
                             window->_drawsAtMap = window->_draws;
                             return FALSE;
                           }),
                           this);
    gtk_widget_show(_window);
    const bool ok = runUntil([&] { return _drawsAtMap && _draws > *_drawsAtMap; });
    drainPending();
    return ok;
  }

  // Waits for a paint after the `after`th.
  bool painted(int after) {
    const bool ok = runUntil([&] { return _draws > after; });
    drainPending();
    return ok;
  }

  int draws() const { return _draws; }

  // Waits until the view shows `colour` near its top left corner: the start may replace the splash
  // with the sign-in page while the palette swaps.
  bool shows(uint32_t colour) {
    const bool ok = runUntil([&] { return background() == colour; });
    drainPending();
    return ok;
  }

  // What the X server shows near the top left corner of the view.
  std::optional<uint32_t> background() {
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gtk_widget_get_window(GTK_WIDGET(_view)), 4, 4, 1, 1);
    if (pixbuf == nullptr) return std::nullopt;
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf);
    const uint32_t value = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    g_object_unref(pixbuf);
    return value;
  }

 private:
  GtkWidget* _window = nullptr;
  PlimoEmbedView* _view = nullptr;
  int _draws = 0;
  std::optional<int> _drawsAtMap;
  bool _started = false;
  std::vector<std::string> _firstTexts;
};

class EntryTest : public ::testing::Test {
 protected:
  // The library starts its theme once per process, on the first entry: the theme file must be in place
  // before any window of this suite opens.
  static void SetUpTestSuite() {
    gtk_init(nullptr, nullptr);
    home = new TempHome();
    const auto file = home->config() / "plimochat" / "appearance";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "system\n";
    setThemeName("Adwaita");
    // The new colours are read off the screen right after a swap: no cross-fade over them.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  }

  static void TearDownTestSuite() {
    delete home;
    home = nullptr;
  }

  static inline TempHome* home = nullptr;
};

// Sets or clears one locale variable for the length of a test.
class LocaleVariables {
 public:
  LocaleVariables(const char* language, const char* all, const char* lang) {
    put("LANGUAGE", language);
    put("LC_ALL", all);
    put("LC_MESSAGES", nullptr);
    put("LANG", lang);
  }

  ~LocaleVariables() {
    for (auto& [name, value] : _saved) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  void put(const char* name, const char* value) {
    const char* old = std::getenv(name);
    _saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> _saved;
};

TEST_F(EntryTest, TheFirstPageSpeaksTheLanguageOfTheSystemLocale) {
  // The library keeps one state per process: the first window shows the splash while it boots, a later
  // one may already find it booted and open on the sign-in page. Either page speaks the language.
  struct Case {
    const char* language;
    const char* all;
    const char* lang;
    const char* splash;
    const char* signIn;
  };
  const char* vietnameseSplash = "Đang kết nối lại…";
  const char* vietnameseSignIn = "Kênh trò chuyện riêng với các bot PLIMO";
  const char* englishSplash = "Reconnecting…";
  const char* englishSignIn = "Your own channel for chatting with PLIMO bots";
  const Case cases[] = {
      {"en_US.UTF-8", "en_US.UTF-8", "en_US.UTF-8", englishSplash, englishSignIn},
      {"vi_VN.UTF-8", "vi_VN.UTF-8", "vi_VN.UTF-8", vietnameseSplash, vietnameseSignIn},
      {nullptr, nullptr, "vi_VN.UTF-8", vietnameseSplash, vietnameseSignIn},
      // LANGUAGE comes first, as for every other program's messages.
      {"VI", "en_US.UTF-8", "en_US.UTF-8", vietnameseSplash, vietnameseSignIn},
      {"fr_FR.UTF-8", nullptr, "vi_VN.UTF-8", englishSplash, englishSignIn},
      {nullptr, "C", nullptr, englishSplash, englishSignIn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language ? c.language : "-") + " " + (c.all ? c.all : "-") + " " +
                 (c.lang ? c.lang : "-"));
    LocaleVariables locale(c.language, c.all, c.lang);
    LibraryWindow window;
    ASSERT_TRUE(window.started());
    EXPECT_TRUE(window.showedFirst(c.splash) || window.showedFirst(c.signIn));
  }
}

TEST_F(EntryTest, TheSplashFollowsTheStoredChoiceAndTheDesktopPreference) {
  // The stored choice is "system": the desktop's light theme gives the light page, its dark theme the
  // dark page, and back.
  setThemeName("Adwaita");
  LibraryWindow window;
  ASSERT_TRUE(window.started());
  ASSERT_TRUE(window.show());
  EXPECT_EQ(window.background(), kLightInk);

  setThemeName("Adwaita-dark");
  EXPECT_TRUE(window.shows(kDarkInk)) << "shows " << window.background().value_or(0);

  setThemeName("Adwaita");
  EXPECT_TRUE(window.shows(kLightInk)) << "shows " << window.background().value_or(0);
}

}  // namespace
}  // namespace plimo::testing
