// The storage screen over a real state against the double, closed or changed while a confirmed
// delete is under way (the double holds its answer): the delete still reaches the service, the
// figures the screen and the state show end right, and nothing touches a screen that is gone.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

#include "app/screens/storage/storage_confirm.h"
#include "app/screens/storage/storage_files_view.h"
#include "app/screens/storage/storage_screen.h"
#include "app/state/storage/storage_deletes.h"
#include "app/state/storage/storage_files_state.h"
#include "app/state/storage/storage_state.h"
#include "tests/app/screens/settings/settings_window.h"
#include "tests/app/screens/storage/storage_seed.h"

namespace plimo::testing {
namespace {

constexpr const char* kDelete = "/api/v1/storage/delete";
constexpr const char* kSummary = "/api/v1/storage";

class StorageCloseTest : public SettingsWindowTest {
 protected:
  StorageCloseTest() { runStep(state->boot()); }

  // Three pictures with one peer, a fourth with another, and the storage screen open wide.
  void enter() {
    auto me = service.createAccount("bella", "Bella Tran");
    auto lan = service.createAccount("lanx", "Lan");
    auto minh = service.createAccount("minhx", "Minh");
    ids = seedPictures(service, me.id, lan.id, {3000, 2000, 1000});
    service.control("POST", "/_control/files",
                    Json{{"account", me.id}, {"peer", minh.id}, {"name", "x.pdf"}, {"mime", "application/pdf"},
                         {"size", 500}});
    signIn("bella");
    showWindow(1000, 760);
    storage::openAccountStorage(*homePage, *state);
    settle();
    ASSERT_TRUE(pump([&] { return showsKey("storage-category-photo"); }));
    screen().add_destroy_notify_callback(&screenGone, [](void* flag) -> void* {
      *static_cast<bool*>(flag) = true;
      return nullptr;
    });
    click("storage-category-photo");
    ASSERT_TRUE(pump([&] { return showsKey("storage-item-" + ids[0]) && !files().loading(); }));
  }
  storage::StorageScreen& screen() { return keyed<storage::StorageScreen>("storage-screen"); }
  StorageFilesState& files() { return screen().filesView()->model(); }
  // Picks the two biggest pictures and confirms their delete: it waits for its undo time.
  void confirmTwo() {
    for (int i : {0, 1}) {
      keyed<Gtk::CheckButton>("storage-pick-" + ids[i]).set_active(true);
      idle();
    }
    click("storage-delete");
    EXPECT_TRUE(pump([&] { return storage::shownStorageConfirm() != nullptr; }));
    settle();
    click("storage-confirm-delete");
    EXPECT_TRUE(pump([&] { return files().pending(); }));
  }
  // As confirmTwo, then lets the undo time pass with the answer held.
  void deleteTwoHeld() {
    confirmTwo();
    service.holdNext("POST", kDelete);
    clock.advance(StorageFilesState::kUndoTime);
    EXPECT_TRUE(pump([&] { return service.held().size() == 1; }));
    EXPECT_EQ(state->attached<StorageDeletes>().running(), 1u);
  }
  size_t deletes() { return service.requestsTo("POST", kDelete).size(); }
  // Close twice: the first closes the browser beside the overview, the second the screen.
  void closeScreen() {
    click("storage-close");
    settle();
    ASSERT_TRUE(pump([&] { return screen().filesView() == nullptr; })) << "the first Close closes the browser";
    EXPECT_FALSE(screenGone);
    click("storage-close");
    settle();
    ASSERT_TRUE(pump([&] { return screenGone; })) << "the screen was destroyed";
  }

  std::vector<std::string> ids;
  bool screenGone = false;
};

// Another kind picked beside the wide browser makes a new browser while the old one's delete runs.
TEST_F(StorageCloseTest, ABrowserSwappedWhileItsDeleteRunsLetsItEnd) {
  enter();
  EXPECT_EQ(screen().displayedSummary()->used, 6500);
  deleteTwoHeld();
  EXPECT_EQ(screen().displayedSummary()->used, 1500) << "shown as freed at once";
  click("storage-category-file");
  ASSERT_TRUE(pump([&] { return screen().filesView() != nullptr && screen().filesView()->model().category() == "file"; }));
  EXPECT_EQ(service.releaseAt(kDelete), 1);
  ASSERT_TRUE(pump([&] { return state->attached<StorageDeletes>().running() == 0; }));
  EXPECT_EQ(deletes(), 1u);
  ASSERT_TRUE(pump([&] { return screen().displayedSummary()->used == 1500; }))
      << "after the reload the freed space is counted once: " << screen().displayedSummary()->used;
  idle();
  EXPECT_EQ(screen().displayedSummary()->used, 1500);
  ASSERT_TRUE(pump([&] {
    const std::optional<StorageSummary>& summary = state->storage().storageSummary();
    return summary && summary->used == 1500;
  }));
}

// The screen closed while its delete runs and while a read of its summary is under way: the answer of
// the delete finds no screen, the state's summary is read again, and the late summary finds nothing.
TEST_F(StorageCloseTest, AScreenClosedWhileItsDeleteRunsLetsItEnd) {
  enter();
  deleteTwoHeld();
  service.holdNext("GET", kSummary);
  async::spawn(screen().load(), "test");
  ASSERT_TRUE(pump([&] { return service.held().size() == 2; }));
  closeScreen();
  EXPECT_EQ(service.releaseAt(kDelete), 1);
  ASSERT_TRUE(pump([&] { return state->attached<StorageDeletes>().running() == 0; }));
  EXPECT_EQ(deletes(), 1u);
  ASSERT_TRUE(pump([&] {
    const std::optional<StorageSummary>& summary = state->storage().storageSummary();
    return summary && summary->used == 1500;
  }));
  EXPECT_EQ(service.releaseAt(kSummary), 1);
  ASSERT_TRUE(pump([&] { return service.held().empty(); }));
  idle();
}

// The screen closed within the undo time sends the delete at once; its end reaches the state.
TEST_F(StorageCloseTest, AScreenClosedInTheUndoTimeSendsTheDelete) {
  enter();
  confirmTwo();
  closeScreen();
  ASSERT_TRUE(pump([&] { return deletes() == 1 && state->attached<StorageDeletes>().running() == 0; }));
  ASSERT_TRUE(pump([&] {
    const std::optional<StorageSummary>& summary = state->storage().storageSummary();
    return summary && summary->used == 1500;
  }));
}

// Back while files are picked ends the picking first, from the screen's back arrow and from the
// route's Back alike (mouse Back, Escape); the browser and the screen stay.
TEST_F(StorageCloseTest, BackEndsTheSelectionFirst) {
  enter();
  struct Way {
    const char* what;
    std::function<void()> back;
  };
  const Way ways[] = {
      {"the back arrow", [&] { click("storage-back"); }},
      {"the route's Back", [&] { toolkit::Navigator::near(screen())->maybePop(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    keyed<Gtk::CheckButton>("storage-pick-" + ids[0]).set_active(true);
    idle();
    ASSERT_TRUE(files().selecting());
    way.back();
    settle();
    EXPECT_FALSE(screenGone);
    ASSERT_NE(screen().filesView(), nullptr) << "the browser stays";
    EXPECT_FALSE(files().selecting());
  }
  // Without a selection the route's Back closes the browser, and then the screen.
  toolkit::Navigator::near(screen())->maybePop();
  settle();
  ASSERT_TRUE(pump([&] { return screen().filesView() == nullptr; }));
  EXPECT_FALSE(screenGone);
  toolkit::Navigator::near(screen())->maybePop();
  settle();
  EXPECT_TRUE(pump([&] { return screenGone; }));
}

}  // namespace
}  // namespace plimo::testing
