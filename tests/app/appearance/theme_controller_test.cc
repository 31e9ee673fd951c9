/*
 * Drives a theme controller through booting, choosing, adopting a name and platform changes, and
 * counts what it writes and whom it notifies. Most tests use an in-memory store and a platform
 * brightness set by hand, so each reaction can be checked right after the call that causes it. The
 * last test uses the real file store, whose writes finish later on a main context that has to be
 * run. Controllers also set the process-wide current palette, so the tests put it back to dark.
 */
#include "app/appearance/theme_controller.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/loop_until.h"
#include "tests/support/temp_home.h"

namespace plimo {
namespace {

// Counts what a controller tells the outside world.
struct Observed {
  int changes = 0;
  int rebuilds = 0;
  std::vector<int> revisions;
  std::vector<Brightness> currentAtRevision;  // the global palette while revision listeners run
};

class Theme : public ::testing::Test {
 protected:
  void TearDown() override { PlimoPalette::setCurrent(PlimoPalette::dark()); }

  // Replaces the controller with a fresh one that is booted and attached. An empty `stored` leaves
  // the store as it is rather than clearing it, so a case that needs an empty store must come
  // before any that fills it. `_seen` is not cleared either; tests that call this in a loop do
  // that themselves.
  ThemeController& make(std::optional<AppTheme> stored = std::nullopt,
                        Brightness platform = Brightness::dark) {
    // The old controller goes first, so that it cannot react to the platform change below and add
    // to the counts.
    _controller.reset();
    if (stored) _store.write(*stored);
    // Taken after the seeding write, so writes() counts only what the controller itself stores.
    _writesBefore = _store.writes();
    _platform.set(platform);
    _controller = std::make_unique<ThemeController>(_store, _platform);
    // The listeners are connected before boot(), so a notification sent while booting would show
    // up in the counts.
    _controller->signalChanged().connect([this] { ++_seen.changes; });
    _controller->signalRevision().connect([this](int r) {
      _seen.revisions.push_back(r);
      _seen.currentAtRevision.push_back(PlimoPalette::current().brightness);
    });
    _controller->setRebuildAll([this] { ++_seen.rebuilds; });
    _controller->boot();
    _controller->attach();
    return *_controller;
  }
  int writes() const { return _store.writes() - _writesBefore; }

  MemoryThemeStore _store;
  FixedPlatformBrightness _platform;
  // Declared after the store and the platform it is built from, so it is destroyed before them.
  std::unique_ptr<ThemeController> _controller;
  Observed _seen;
  int _writesBefore = 0;
};

TEST_F(Theme, BootReadsTheStoreQuietly) {
  struct Case {
    std::optional<AppTheme> stored;
    Brightness platform;
    AppTheme choice;
    Brightness palette;
  };
  const Case cases[] = {
      {std::nullopt, Brightness::light, AppTheme::dark, Brightness::dark},
      {AppTheme::light, Brightness::dark, AppTheme::light, Brightness::light},
      {AppTheme::system, Brightness::light, AppTheme::system, Brightness::light},
      {AppTheme::system, Brightness::dark, AppTheme::system, Brightness::dark},
  };
  for (const auto& c : cases) {
    _seen = {};
    auto& theme = make(c.stored, c.platform);
    EXPECT_EQ(theme.choice(), c.choice);
    EXPECT_EQ(theme.palette().brightness, c.palette);
    EXPECT_EQ(PlimoPalette::current().brightness, c.palette);
    // On a fresh controller the flag depends on the booted palette alone; later it only records
    // that light was shown at some time.
    EXPECT_EQ(theme.lightSeen(), c.palette == Brightness::light);
    EXPECT_EQ(theme.revision(), 0);
    EXPECT_EQ(_seen.changes, 0);
    EXPECT_EQ(_seen.rebuilds, 0);
    EXPECT_EQ(writes(), 0);
  }
}

// Two real changes give revisions 1 and 2, while the repeated light in between adds nothing.
TEST_F(Theme, SystemFollowsThePlatformWithoutWriting) {
  auto& theme = make(AppTheme::system, Brightness::dark);
  _platform.set(Brightness::light);
  EXPECT_EQ(theme.revision(), 1);
  EXPECT_EQ(theme.palette(), PlimoPalette::light());
  EXPECT_EQ(PlimoPalette::current(), PlimoPalette::light());
  EXPECT_EQ(_seen.changes, 1);
  EXPECT_EQ(_seen.rebuilds, 1);
  EXPECT_EQ(writes(), 0);
  // Revision listeners run before the swap, while the old palette is in force.
  EXPECT_EQ(_seen.revisions, std::vector<int>{1});
  EXPECT_EQ(_seen.currentAtRevision, std::vector<Brightness>{Brightness::dark});

  _platform.set(Brightness::light);  // no change of palette: nothing
  EXPECT_EQ(theme.revision(), 1);
  EXPECT_EQ(_seen.changes, 1);

  _platform.set(Brightness::dark);
  EXPECT_EQ(theme.revision(), 2);
  EXPECT_EQ(theme.palette(), PlimoPalette::dark());
  EXPECT_TRUE(theme.lightSeen()) << "once a light palette was shown it stays seen";
}

TEST_F(Theme, ExplicitChoicesIgnoreThePlatform) {
  for (AppTheme choice : {AppTheme::dark, AppTheme::light}) {
    _seen = {};
    auto& theme = make(choice, Brightness::dark);
    // A copy, not a reference, so the later comparison is with the value held before the platform
    // moved.
    const PlimoPalette before = theme.palette();
    _platform.set(Brightness::light);
    _platform.set(Brightness::dark);
    EXPECT_EQ(theme.palette(), before);
    // The palette check alone could miss a swap to light and back to dark; the revision would then
    // stand at 2.
    EXPECT_EQ(theme.revision(), 0);
    EXPECT_EQ(_seen.changes, 0);
  }
}

// System on a dark platform resolves to the palette already shown. The choice itself changed, so
// it is stored and signalled once, but with no swap there is no new revision and no rebuild.
TEST_F(Theme, ChoosingTheSamePaletteUnderAnotherNameNotifiesOnce) {
  auto& theme = make(AppTheme::dark, Brightness::dark);
  theme.choose(AppTheme::system);
  EXPECT_EQ(_store.readSync(), AppTheme::system);
  EXPECT_EQ(writes(), 1);
  EXPECT_EQ(theme.revision(), 0);
  EXPECT_EQ(_seen.changes, 1);
  EXPECT_EQ(_seen.rebuilds, 0);
}

TEST_F(Theme, ChoosingTheCurrentChoiceWritesAgainAndNotifiesNobody) {
  auto& theme = make(AppTheme::light);
  theme.choose(AppTheme::light);
  EXPECT_EQ(writes(), 1);
  EXPECT_EQ(_seen.changes, 0);
  EXPECT_EQ(theme.revision(), 0);
}

// One swap means one revision, one change signal and one rebuild, although both the choice and the
// palette changed.
TEST_F(Theme, ChoosingAnotherPaletteSwapsItOnce) {
  auto& theme = make();
  theme.choose(AppTheme::light);
  EXPECT_EQ(writes(), 1);
  EXPECT_EQ(theme.revision(), 1);
  EXPECT_EQ(_seen.changes, 1);
  EXPECT_EQ(_seen.rebuilds, 1);
  EXPECT_TRUE(theme.lightSeen());
  theme.choose(AppTheme::dark);
  EXPECT_EQ(theme.revision(), 2);
  EXPECT_EQ(_seen.changes, 2);
  EXPECT_TRUE(theme.lightSeen());
}

// Unlike choose(), adopt() does not write when the name is the current choice. Surrounding white
// space is ignored, so " dark\n" counts as dark, but case matters: "Light" is not recognised.
TEST_F(Theme, AdoptTakesOnlyANewRecognisedName) {
  auto& theme = make(AppTheme::dark);
  for (std::string_view name : {"dark", " dark\n", "Light", "bright", ""}) {
    theme.adopt(name);
    EXPECT_EQ(writes(), 0) << name;
    EXPECT_EQ(_seen.changes, 0) << name;
  }
  theme.adopt("  light  ");
  EXPECT_EQ(theme.choice(), AppTheme::light);
  EXPECT_EQ(_store.readSync(), AppTheme::light);
  EXPECT_EQ(writes(), 1);
  EXPECT_EQ(_seen.changes, 1);
}

TEST_F(Theme, ThemeDataIsBuiltOncePerBrightness) {
  auto& theme = make();
  // Addresses are compared, not text: going back to a brightness must return the same string
  // object, so a sheet is not built again for each swap. The ink 0xFF0B1020 appears in it as
  // #0b1020, without its opaque alpha.
  const std::string* darkCss = &theme.theme();
  EXPECT_NE(darkCss->find("@define-color plimo_ink #0b1020;"), std::string::npos);
  theme.choose(AppTheme::light);
  const std::string* lightCss = &theme.theme();
  EXPECT_NE(lightCss->find("@define-color plimo_ink #f1f2f4;"), std::string::npos);
  theme.choose(AppTheme::dark);
  EXPECT_EQ(&theme.theme(), darkCss);
  theme.choose(AppTheme::light);
  EXPECT_EQ(&theme.theme(), lightCss);
}

TEST_F(Theme, AttachesOnceAndDisposeStopsFollowing) {
  auto& theme = make(AppTheme::system);
  theme.attach();  // a second attach must not double the reaction
  int revisions = 0;
  theme.signalRevision().connect([&](int) { ++revisions; });
  _platform.set(Brightness::light);
  EXPECT_EQ(revisions, 1);
  EXPECT_EQ(theme.revision(), 1);
  theme.dispose();
  EXPECT_FALSE(theme.attached());
  // The platform really changes here, from light to dark, so a controller still listening would
  // move to revision 2.
  _platform.set(Brightness::dark);
  EXPECT_EQ(theme.revision(), 1);
}

TEST_F(Theme, NotAttachedIgnoresThePlatform) {
  FixedPlatformBrightness platform;
  MemoryThemeStore store;
  store.write(AppTheme::system);
  ThemeController theme(store, platform);
  // Booted but not attached: the stored system choice is resolved once, against the platform's
  // initial brightness, and later changes do not reach it.
  theme.boot();
  platform.set(Brightness::light);
  EXPECT_EQ(theme.palette(), PlimoPalette::dark());
}

// The file store, noting what the file holds each time one of its writes completes.
class WatchedFileStore final : public ThemeStore {
 public:
  explicit WatchedFileStore(std::filesystem::path file) : _inner(std::move(file)) {}

  std::optional<AppTheme> readSync() override { return _inner.readSync(); }
  void write(AppTheme theme, std::function<void()> done = {}) override {
    // The file is read inside the completion, before the caller's own callback, so each entry
    // shows what that write left behind. The lambda holds `this`, so the watcher must live until
    // its writes have completed.
    _inner.write(theme, [this, done = std::move(done)] {
      std::ifstream in(_inner.file());
      std::stringstream text;
      text << in.rdbuf();
      completed.push_back(text.str());
      if (done) done();
    });
  }

  std::vector<std::string> completed;

 private:
  FileThemeStore _inner;
};

TEST(ThemeWithFile, TwoQuickChoicesLeaveTheLaterName) {
  testing::TempHome home;
  GMainContext* context = g_main_context_new();
  // The context is thread default before the store is made, so the store's completions arrive
  // there and runUntil can dispatch them. The inner block ends the store and the controllers
  // before the context is popped.
  g_main_context_push_thread_default(context);
  {
    FixedPlatformBrightness platform;
    WatchedFileStore store(themeFile());
    ThemeController theme(store, platform);
    theme.boot();
    theme.choose(AppTheme::light);
    theme.choose(AppTheme::system);
    testing::runUntil([&] { return store.completed.size() >= 2; }, std::chrono::seconds(5), context);
    // Both choices were written, in call order, and the later name is what stays.
    EXPECT_EQ(store.completed, (std::vector<std::string>{"light", "system"}));
    EXPECT_EQ(theme.choice(), AppTheme::system);

    // A second store and controller know nothing of the first pair, so the choice they boot with
    // can only come from the file.
    FileThemeStore reread(themeFile());
    ThemeController next(reread, platform);
    next.boot();
    EXPECT_EQ(next.choice(), AppTheme::system);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  // A plain TEST has no TearDown to put the shared palette back.
  PlimoPalette::setCurrent(PlimoPalette::dark());
}

}  // namespace
}  // namespace plimo
