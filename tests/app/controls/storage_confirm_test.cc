// The storage delete confirmation over the real root view: when the acknowledgement is needed, what
// Enter and Escape do, Back and a popped page answering false, the focus given back, and the narrow
// sheet dragged away or snapping back.

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "app/controls/bottom_sheet.h"
#include "app/screens/storage/storage_confirm.h"
#include "tests/app/controls/root_fixture.h"
#include "tests/support/loop_until.h"
#include "toolkit/control_key.h"

namespace plimo::testing {
namespace {

using storage::shownStorageConfirm;
using storage::showStorageConfirm;

// Checks the rules for acknowledgement and dragging as plain functions, then drives the
// confirmation itself with keys, clicks, drags and window resizes. The fixture pushes a page with
// one button, focuses it and opens the sheet from it, keeping the deferred answer. Each test acts,
// turns the loop so the sheet can react, and then reads whether the answer has settled and to
// what. A test that opens a second sheet reuses the page already pushed.
TEST(StorageConfirmRules, TheAcknowledgementGuardsLargePermanentDeletions) {
  EXPECT_TRUE(storage::storageConfirmNeedsAck(100, 1, true));
  // One file and one byte short of both limits: 99 files and 2^30 - 1 bytes. The lines around it
  // show that reaching either limit alone is enough.
  EXPECT_FALSE(storage::storageConfirmNeedsAck(99, 1073741823, true));
  EXPECT_TRUE(storage::storageConfirmNeedsAck(1, 1073741824, true));
  // Far over both limits, yet the last argument being false lifts the need.
  EXPECT_FALSE(storage::storageConfirmNeedsAck(1000, int64_t{1} << 40, false));
  // The narrow sheet is dragged by the shared bottom sheet's rule.
  EXPECT_TRUE(sheetDragDismisses(64, 0));
  EXPECT_FALSE(sheetDragDismisses(63, 0));
  // A fast release dismisses after a short drag of 20, but at 16 even a speed of 5000 does not.
  EXPECT_TRUE(sheetDragDismisses(20, 701));
  EXPECT_FALSE(sheetDragDismisses(16, 5000));
  // The sum of 440 is held at 400, and in the next line -40 is held at 0.
  EXPECT_EQ(sheetDragOffset(390, 50), 400);
  EXPECT_EQ(sheetDragOffset(10, -50), 0);
}

// A page with a single focusable button, from which the sheet is opened and to which the focus
// should return.
class AskPage : public Gtk::Box {
 public:
  AskPage() {
    toolkit::setControlKey(button, "ask");
    button.set_halign(Gtk::ALIGN_CENTER);
    button.set_valign(Gtk::ALIGN_CENTER);
    pack_start(button, Gtk::PACK_EXPAND_WIDGET);
    show_all();
  }
  Gtk::Button button{"Xoá"};
};

class StorageConfirmTest : public RootFixture {
 protected:
  // Takes the file count before the bytes, while showStorageConfirm takes the bytes first:
  // ask(100, 5 << 20) passes 5242880 and then 100.
  async::Deferred<bool> ask(int64_t n, int64_t bytes, storage::StorageConfirmOptions options = {}) {
    page = &pushPage(std::make_unique<AskPage>());
    turn();
    // Focused before the sheet opens, so there is a known place for the focus to go back to.
    page->button.grab_focus();
    auto answer = showStorageConfirm(page->button, bytes, {"Lan", "Minh"}, n, std::move(options));
    turn();
    return answer;
  }
  Gtk::Widget* find(const char* key) { return findByKey(*root, key); }
  bool answered(const async::Deferred<bool>& answer, bool value) {
    // Settled is tested first, so an open sheet gives false here instead of waiting for an answer.
    return answer.settled() && runTask(answer.wait()) == value;
  }
  // Not owned: the page belongs to its route on the navigator, so don't use this after popping
  // that page.
  AskPage* page = nullptr;
};

TEST_F(StorageConfirmTest, AHundredFilesNeedTheAcknowledgementBeforeDelete) {
  // 100 files reach the count limit by themselves; 5 MB is far below the size limit.
  auto answer = ask(100, 5 << 20);
  ASSERT_NE(shownStorageConfirm(), nullptr);
  auto* del = dynamic_cast<Gtk::Button*>(find("storage-confirm-delete"));
  auto* ack = dynamic_cast<Gtk::CheckButton*>(find("storage-ack"));
  ASSERT_NE(del, nullptr);
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(del->get_label(), "Xoá 5 MB");
  EXPECT_FALSE(del->get_sensitive());
  saveScreenshot(window, "storage_confirm_wide");
  // Enter on the sheet itself is taken but confirms nothing while the box is not ticked.
  shownStorageConfirm()->card().grab_focus();
  pressKey(window, GDK_KEY_Return);
  turn();
  EXPECT_FALSE(answer.settled());
  ack->set_active(true);
  EXPECT_TRUE(del->get_sensitive());
  click(*del);
  turn();
  EXPECT_TRUE(answered(answer, true));
  EXPECT_EQ(shownStorageConfirm(), nullptr);
  EXPECT_EQ(find("storage-confirm"), nullptr);
  EXPECT_TRUE(page->button.has_focus()) << "the focus goes back to where it was";
}

TEST_F(StorageConfirmTest, EnterConfirmsASmallDeletionAndEscapeDismissesOne) {
  auto first = ask(2, 2048);
  EXPECT_EQ(find("storage-ack"), nullptr);
  shownStorageConfirm()->card().grab_focus();
  pressKey(window, GDK_KEY_Return, Gdk::SHIFT_MASK);
  turn();
  EXPECT_FALSE(first.settled()) << "Shift+Enter is not the sheet's";
  pressKey(window, GDK_KEY_Return);
  turn();
  EXPECT_TRUE(answered(first, true));

  // Opened directly rather than through ask, which would push another page.
  auto second = showStorageConfirm(page->button, 2048, {}, 2);
  turn();
  pressKey(window, GDK_KEY_Escape);
  turn();
  EXPECT_TRUE(answered(second, false));
  EXPECT_TRUE(page->button.has_focus());
}

TEST_F(StorageConfirmTest, BackClosesOnlyTheSheetAndAPoppedPageAnswersFalse) {
  auto answer = ask(2, 2048);
  // Back is taken by the open sheet, so the page below stays on the navigator.
  EXPECT_TRUE(navigator().maybePop());
  turn();
  EXPECT_TRUE(answered(answer, false));
  EXPECT_EQ(shownStorageConfirm(), nullptr);
  ASSERT_TRUE(page->get_mapped()) << "the page stays";

  auto again = showStorageConfirm(page->button, 2048, {}, 2);
  turn();
  // Pops the page itself from under the open sheet; its caller must still get an answer rather
  // than wait forever.
  navigator().pop();
  turn();
  EXPECT_TRUE(answered(again, false));
  EXPECT_EQ(shownStorageConfirm(), nullptr);
}

TEST_F(StorageConfirmTest, TheNarrowSheetSnapsBackUnderItsThresholdAndGoesBeyondIt) {
  // Narrowed before asking, so the sheet opens in its narrow form.
  window.resize(420, kHeight);
  ASSERT_TRUE(waitFor([&] { return root->get_allocated_width() == 420; }));
  storage::StorageConfirmOptions options;
  options.category = "photo";
  auto answer = ask(3, 3 << 20, options);
  ASSERT_NE(shownStorageConfirm(), nullptr);
  EXPECT_FALSE(shownStorageConfirm()->wide());
  EXPECT_NE(find("storage-confirm-handle"), nullptr);
  saveScreenshot(window, "storage_confirm_narrow");
  shownStorageConfirm()->dragBy(63);
  EXPECT_EQ(shownStorageConfirm()->sheetOffset(), 63);
  shownStorageConfirm()->dragEnd(0);
  EXPECT_EQ(shownStorageConfirm()->sheetOffset(), 0);
  EXPECT_FALSE(answer.settled());
  // Counts from zero again: 64 with no speed just reaches the threshold that 63 missed.
  shownStorageConfirm()->dragBy(64);
  shownStorageConfirm()->dragEnd(0);
  turn();
  EXPECT_TRUE(answered(answer, false));
}

// The window narrowed and widened again while the sheet is open: the card moves to the bottom edge
// with its handle and can be dragged there, then stands centred again, back in place and still.
TEST_F(StorageConfirmTest, TheOpenSheetFollowsTheWindowBetweenCentredAndBottom) {
  auto answer = ask(2, 2048);
  ASSERT_NE(shownStorageConfirm(), nullptr);
  EXPECT_TRUE(shownStorageConfirm()->wide());
  // Held across both resizes, so the test relies on the same card widget serving both layouts.
  Gtk::Widget& card = shownStorageConfirm()->card();
  auto cardTop = [&] {
    int x = 0, y = 0;
    card.translate_coordinates(*root, 0, 0, x, y);
    return y;
  };
  window.resize(420, kHeight);
  // The new width and the switch of layout are awaited together, then the card's position
  // separately, as it may settle later.
  ASSERT_TRUE(waitFor([&] { return root->get_allocated_width() == 420 && !shownStorageConfirm()->wide(); }));
  ASSERT_TRUE(waitFor([&] { return cardTop() + card.get_allocated_height() == kHeight; }))
      << "the card stands on the bottom edge";
  EXPECT_TRUE(find("storage-confirm-handle")->get_visible());
  shownStorageConfirm()->dragBy(40);
  EXPECT_EQ(shownStorageConfirm()->sheetOffset(), 40);

  window.resize(kWidth, kHeight);
  ASSERT_TRUE(waitFor([&] { return root->get_allocated_width() == kWidth && shownStorageConfirm()->wide(); }));
  EXPECT_EQ(shownStorageConfirm()->sheetOffset(), 0) << "the drag is let go";
  EXPECT_FALSE(find("storage-confirm-handle")->get_visible());
  // Centred means 2 * top + height equals the window height. An odd remainder costs one pixel: a
  // card 201 high in 560 has its top at 179, and 358 + 201 is 559.
  ASSERT_TRUE(waitFor([&] { return std::abs(2 * cardTop() + card.get_allocated_height() - kHeight) <= 1; }))
      << "centred again";
  // 80 would dismiss the narrow sheet, so only the centred layout can explain the answer staying
  // open.
  shownStorageConfirm()->dragBy(80);
  shownStorageConfirm()->dragEnd(0);
  EXPECT_EQ(shownStorageConfirm()->sheetOffset(), 0) << "a centred card does not drag";
  EXPECT_FALSE(answer.settled());
  saveScreenshot(window, "storage_confirm_wide_again");
  pressKey(window, GDK_KEY_Escape);
  turn();
  EXPECT_TRUE(answered(answer, false));
}

TEST_F(StorageConfirmTest, ACancelAndAScrimPressAnswerFalse) {
  auto cancelled = ask(1, 10);
  click(*find("storage-confirm-cancel"));
  turn();
  EXPECT_TRUE(answered(cancelled, false));
  auto scrimmed = showStorageConfirm(page->button, 10, {}, 1);
  turn();
  // A point near the window's corner, outside the centred card.
  clickAt(window, 5, 5);
  turn();
  EXPECT_TRUE(answered(scrimmed, false));
}

}  // namespace
}  // namespace plimo::testing
