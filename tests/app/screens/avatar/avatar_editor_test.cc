// The avatar editor and the avatar view in real windows: what the editor offers a person and a group,
// what a tap on a preset or the remove action asks for, how failures show, the size limit of an
// upload, and a picture of the editor (<build>/shots/avatar-editor-*.png).

#include "app/screens/avatar/avatar_editor.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/api_exception.h"
#include "app/api/avatar_book.h"
#include "app/api/avatar_bytes.h"
#include "app/async/virtual_clock.h"
#include "app/controls/avatar_view.h"
#include "app/controls/top_notice.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/support/gtk/chooser_seen.h"
#include "tests/support/gtk/widget_probe.h"
#include "tests/support/loop_until.h"
#include "toolkit/overlay_host.h"

namespace plimo::testing {
namespace {

// Opens the avatar editor in a real window with recording actions in place of server calls, then
// checks both what a tap asked for and what the page shows afterwards. The preset and remove
// actions log a Call and, on success, write the new avatar into the shared AvatarBook, which the
// editor follows for its ring and remove button. Setting failure before a tap makes the preset
// action throw instead. Tests using the editor call open() first; picture loads and actions are
// then awaited with settle() or waitFor(). The constant is the id the actions use when neither a
// bot nor a group is given.
constexpr int64_t kMe = 41;

void settle() { runFor(std::chrono::milliseconds(150)); }


// One recorded request. The defaulted comparison lets tests match whole lists, and an empty id
// differs from a given one, so a bot's request cannot pass for a personal one.
struct Call {
  std::string what;
  std::optional<int64_t> botId;
  std::optional<int64_t> groupChatId;
  friend bool operator==(const Call&, const Call&) = default;
};

class AvatarEditorTest : public ::testing::Test {
 protected:
  // Nothing is expected to answer at this origin, so the preset pictures come from the assets in
  // the build folder.
  AvatarEditorTest() : pictures("http://127.0.0.1:9", PLIMO_BUILD_DIR), catalogs(clock) {
    window.set_default_size(420, 760);
  }
  // Notices are cleared first, since they are reached through a static call and not through the
  // fixture. The host goes before the editor because it was built around a reference to it.
  ~AvatarEditorTest() override {
    TopNotice::clear();
    host.reset();
    editor.reset();
  }

  AvatarEditorActions actions() {
    AvatarEditorActions a;
    a.choosePreset = [this](std::string id, std::optional<int64_t> bot, std::optional<int64_t> group) -> async::Task<void> {
      // Recorded before the possible throw, so a refused request still counts in calls, while the
      // book learns just from one that succeeds.
      calls.push_back({"preset " + id, bot, group});
      if (failure) std::rethrow_exception(failure);
      // A group takes precedence over a bot, and a bot over the own account: preset "cat" for bot
      // 7 is stored as "p-cat" under 7.
      book.learn(group ? *group : bot ? *bot : kMe, "p-" + id);
      co_return;
    };
    a.remove = [this](std::optional<int64_t> bot, std::optional<int64_t> group) -> async::Task<void> {
      calls.push_back({"remove", bot, group});
      // An empty string records that there is no avatar, which differs from the book knowing
      // nothing about the id.
      book.learn(group ? *group : bot ? *bot : kMe, "");
      co_return;
    };
    a.refreshCatalog = [this] { ++catalogRefreshes; };
    a.refreshGroup = [this](int64_t group) -> async::Task<void> {
      calls.push_back({"refresh group", std::nullopt, group});
      co_return;
    };
    // The fallback for the own account when neither the inputs nor the book know its avatar.
    a.accountAvatar = [] { return std::string("p-owl"); };
    return a;
  }

  // The overlay host wraps the editor and becomes the window's child. The inputs' avatar may be
  // left unset (not known) or empty (known to have none).
  AvatarEditor& open(AvatarEditor::Inputs inputs) {
    editor = std::make_unique<AvatarEditor>(actions(), catalogs, sources(), std::move(inputs), [this] { closed = true; });
    host = std::make_unique<toolkit::OverlayHost>(clock, *editor);
    window.add(*host);
    window.show_all();
    settle();
    return *editor;
  }
  Gtk::Widget& control(const std::string& key) {
    Gtk::Widget* found = findByKey(window, key);
    EXPECT_NE(found, nullptr) << key;
    return *found;
  }
  // Asks for mapped as well as visible, so a control inside a hidden parent does not count as
  // shown.
  bool shows(const std::string& key) {
    Gtk::Widget* found = findByKey(window, key);
    return found && found->is_visible() && found->get_mapped();
  }
  bool showsText(const std::string& text) {
    return findWidget(window, [&](Gtk::Widget& w) {
             auto* label = dynamic_cast<Gtk::Label*>(&w);
             return label && label->get_text() == text && label->get_mapped();
           }) != nullptr;
  }
  AvatarSources sources() { return {&book, &pictures}; }
  // The ring around the chosen preset is a style class, so it can be tested without looking at
  // pixels.
  bool selected(const std::string& presetKey) {
    return control(presetKey).get_style_context()->has_class("selected");
  }

  DarkTheme theme;
  async::VirtualClock clock;
  AvatarBook book;
  AvatarPictures pictures;
  AvatarCatalogBook catalogs;
  Gtk::Window window;
  std::unique_ptr<AvatarEditor> editor;
  std::unique_ptr<toolkit::OverlayHost> host;
  std::vector<Call> calls;
  std::exception_ptr failure;
  int catalogRefreshes = 0;
  bool closed = false;
};

TEST_F(AvatarEditorTest, PersonalEditorShowsTheCurrentPresetRingedAndPersonalSections) {
  AvatarEditor& e = open({.id = kMe, .name = "Anna Trần", .username = "anna", .avatar = std::string("p-fox")});
  EXPECT_EQ(catalogRefreshes, 1);
  EXPECT_TRUE(showsText("Ảnh đại diện"));
  EXPECT_TRUE(showsText("@anna"));
  EXPECT_TRUE(shows("avatar-remove"));
  EXPECT_TRUE(shows("preset-section-general"));
  EXPECT_TRUE(shows("preset-section-festive"));
  // Group presets must be absent from a personal editor, not merely hidden.
  EXPECT_FALSE(findByKey(window, "preset-section-group"));
  EXPECT_FALSE(findByKey(window, "preset-g-team"));
  EXPECT_TRUE(selected("preset-fox"));
  EXPECT_FALSE(selected("preset-cat"));
  EXPECT_EQ(control("preset-fox").get_accessible()->get_name(), "Cáo");
  EXPECT_EQ(e.current(), "p-fox");
  ASSERT_TRUE(waitFor([&] {
    // This key combines the id and the avatar, 41 and p-fox. The picture loads asynchronously, so
    // the test waits for it before taking the screenshot.
    auto* current = dynamic_cast<Avatar*>(findByKey(window, "avatar-41-p-fox"));
    return current && current->showsPicture();
  }));
  settle();
  saveScreenshot(window, "avatar-editor-person");
}

// The upload's chooser names its one filter as the app's other texts are, not GTK's English default.
TEST_F(AvatarEditorTest, TheUploadChooserNamesItsImageFilter) {
  open({.id = kMe, .name = "Anna Trần", .username = "anna", .avatar = std::string("p-fox")});
  ChooserSeen seen;
  // Connected before the click, so the watcher is ready when the chooser appears and can cancel
  // it.
  sigc::connection watching = cancelChooser(seen);
  click(control("avatar-upload"));
  ASSERT_TRUE(waitFor([&] { return seen.shown; }));
  watching.disconnect();
  EXPECT_EQ(seen.title, "Tải ảnh lên");
  EXPECT_EQ(seen.filters, std::vector<std::string>{"Ảnh"});
  settle();
  EXPECT_TRUE(calls.empty()) << "a cancelled chooser uploads nothing";
}

TEST_F(AvatarEditorTest, TappingAPresetAsksForItAndTheRingFollowsTheBook) {
  open({.id = 7, .name = "Helper", .avatar = std::string("p-fox"), .botId = 7});
  EXPECT_TRUE(showsText("Ảnh đại diện của bot"));
  click(control("preset-cat"));
  ASSERT_TRUE(waitFor([&] { return !editor->busy(); }));
  // The request names bot 7 and no group. The ring then moves because the action taught the book
  // the new avatar.
  EXPECT_EQ(calls, (std::vector<Call>{{"preset cat", 7, std::nullopt}}));
  EXPECT_TRUE(selected("preset-cat"));
  EXPECT_FALSE(selected("preset-fox"));
  EXPECT_TRUE(waitFor([&] { return showsText("Đã đổi ảnh đại diện."); }));
}

TEST_F(AvatarEditorTest, RemoveIsOfferedOnlyWithAnAvatarAndAppearsWhenTheBookLearnsOne) {
  open({.id = 9, .name = "Bình", .avatar = std::string("")});
  EXPECT_FALSE(shows("avatar-remove"));
  // No control is tapped here: the book's change alone must bring up the remove action and the
  // ring.
  book.learn(9, "p-owl");
  settle();
  EXPECT_TRUE(shows("avatar-remove"));
  EXPECT_TRUE(selected("preset-owl"));
}

TEST_F(AvatarEditorTest, OwnAccountWithoutAnAvatarShowsTheSignedInAccountsUntilTheBookKnows) {
  // The avatar is left unset, so the account's p-owl fills in until the book has an entry, which
  // then wins.
  AvatarEditor& e = open({.id = kMe, .name = "Anna"});
  EXPECT_EQ(e.current(), "p-owl");
  book.learn(kMe, "p-cat");
  EXPECT_EQ(e.current(), "p-cat");
}

TEST_F(AvatarEditorTest, GroupEditorOffersGroupPresetsFirstAndGroupWording) {
  open({.id = -5, .name = "Nhóm học", .avatar = std::string(""), .groupChatId = -5});
  EXPECT_TRUE(showsText("Ảnh nhóm"));
  EXPECT_TRUE(showsText("Mẫu nhóm"));
  EXPECT_TRUE(showsText("Mẫu khác"));
  auto* group = findByKey(window, "preset-section-group");
  auto* general = findByKey(window, "preset-section-general");
  ASSERT_TRUE(group && general);
  // Both headings are converted to window coordinates, so their heights can be compared whatever
  // containers they sit in.
  int x = 0, gy = 0, ny = 0;
  group->translate_coordinates(window, 0, 0, x, gy);
  general->translate_coordinates(window, 0, 0, x, ny);
  EXPECT_LT(gy, ny);
  EXPECT_EQ(control("avatar-upload").get_accessible()->get_name(), "Tải ảnh lên");
  settle();
  saveScreenshot(window, "avatar-editor-group");
}

TEST_F(AvatarEditorTest, FailuresShowTheServersTextOrTheOwnerWarning) {
  open({.id = -5, .name = "Nhóm", .avatar = std::string(""), .groupChatId = -5});
  // Set after the editor is open; the next preset tap throws it.
  failure = std::make_exception_ptr(ApiException(500, "Máy chủ đang bận."));
  click(control("preset-g-team"));
  ASSERT_TRUE(waitFor([&] { return !editor->busy(); }));
  EXPECT_EQ(editor->error(), std::optional<std::string>("Máy chủ đang bận."));
  EXPECT_TRUE(shows("avatar-error"));
  // The book learnt nothing from the failed request, so the ring must not move.
  EXPECT_TRUE(selected("preset-g-team") == false);

  calls.clear();
  failure = std::make_exception_ptr(ApiException(403, "Không được.", std::nullopt, false, false, "not_owner"));
  click(control("preset-g-team"));
  // Two calls are expected, the refused preset and then the group refresh that follows
  // "not_owner". Waiting for both keeps the test from checking in between.
  ASSERT_TRUE(waitFor([&] { return !editor->busy() && calls.size() == 2; }));
  EXPECT_EQ(calls[1], (Call{"refresh group", std::nullopt, -5}));
  EXPECT_FALSE(editor->error());  // cleared at the start, and the warning is a toast
  EXPECT_FALSE(shows("avatar-error"));
  EXPECT_TRUE(waitFor([&] { return showsText("Chỉ chủ nhóm đổi được ảnh nhóm."); }));
}

TEST_F(AvatarEditorTest, EditableAvatarIsOneButtonNamedForItsKind) {
  int taps = 0;
  EditableAvatar person(sources(), {.id = kMe, .name = "Anna", .avatar = "p-fox", .size = 64}, [&] { ++taps; });
  // Has no action on purpose, to show that a tap without one is harmless.
  EditableAvatar group(sources(), {.id = -5, .name = "Nhóm", .avatar = "", .size = 52, .group = true}, nullptr);
  Gtk::Box row(Gtk::ORIENTATION_HORIZONTAL, 16);
  row.pack_start(person, Gtk::PACK_SHRINK);
  row.pack_start(group, Gtk::PACK_SHRINK);
  window.add(row);
  window.show_all();
  settle();
  EXPECT_EQ(person.get_accessible()->get_name(), "Đổi ảnh đại diện");
  EXPECT_EQ(group.get_accessible()->get_name(), "Đổi ảnh nhóm");
  EXPECT_TRUE(person.avatar().inputs().live);
  saveScreenshot(window, "avatar-editable");
  click(person);
  settle();
  EXPECT_EQ(taps, 1);
  click(group);  // without an action a tap does nothing
  settle();
  EXPECT_EQ(taps, 1);
  // Takes the row out while it and its two avatars, which are locals of this test, are still
  // alive.
  window.remove();
}

TEST(AvatarUploadLimitTest, FilesOver40MiBShowTheSizeMessage) {
  // The limit is 40 x 1,048,576 = 41,943,040 bytes and is itself allowed. One byte more is
  // refused, though its rounded size still reads 40 MB; 52,428,800 bytes come out as exactly 50.
  struct Row {
    int64_t length;
    std::optional<std::string> message;
  } rows[] = {
      {0, std::nullopt},
      {41'943'040, std::nullopt},
      {41'943'041, "Ảnh lớn quá (40 MB). Hãy chọn ảnh dưới 40 MB."},
      {52'428'800, "Ảnh lớn quá (50 MB). Hãy chọn ảnh dưới 40 MB."},
      {42'467'328, "Ảnh lớn quá (41 MB). Hãy chọn ảnh dưới 40 MB."},  // 40.5 rounds away from zero
  };
  for (const Row& row : rows) EXPECT_EQ(AvatarEditor::sizeMessage(row.length), row.message) << row.length;
}

}  // namespace
}  // namespace plimo::testing
