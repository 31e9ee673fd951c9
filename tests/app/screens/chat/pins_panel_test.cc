// The pins panel, the pin dialog and their texts in real windows over a real state signed in to the
// service double: paging that skips a repeated pin, the dialog's local locks and a server refusal
// that keeps it open, and the numbers of the remember budget. Pictures go to <build>/shots.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <map>

#include "app/api/api_exception.h"
#include "app/controls/avatar_view.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/bot/pin_dialog.h"
#include "app/screens/chat/bot/pin_texts.h"
#include "app/screens/chat/bot/pins_panel.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/app/screens/chat/view_page_fixture.h"
#include "tests/support/gtk/glyph_ink.h"
#include "tests/support/gtk/widget_probe.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"
#include "app/state/pins/pins_state.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using chat::PanelForm;
using chat::PinDialog;
using chat::PinsPanel;

// Most tests here pin messages straight on the service double, let the state load them with
// loadPinBar, then pack a panel into the page and wait until it lists the expected number.
// Requests are counted or held on the double, so a test can look at the panel while an answer is
// still on its way. The dialog tests use a made-up PinRequest instead, whose tasks are local
// lambdas. Waiting goes through settle: with a real condition it waits for a result, and with one
// that is never true it only gives unwanted work time to show up.
class PinsPanelTest : public ViewPageTest {
 protected:
  // Calls HistoryTest's SetUp by name, not ViewPageTest's, and then opens the page itself at the
  // size these tests need.
  void SetUp() override {
    HistoryTest::SetUp();
    openPage(700, 640);
  }
  // The panel leaves the page while both still exist, and is destroyed before the base fixture
  // tears down. Left to the member's own destructor, it would go only after that teardown. The
  // dialog tests never set it, hence the null check.
  void TearDown() override {
    if (panel) page->remove(*panel);
    panel.reset();
    ViewPageTest::TearDown();
  }
  // Goes directly to the double with Anna's token and past the app's state, so the state knows
  // nothing of a change made here until the next loadPinBar. Only the JSON body comes back; the
  // status is not checked.
  Json asAnna(const std::string& method, const std::string& path, const Json& body = nullptr) {
    return service.call(method, path, body, {{"Authorization", "Bearer " + anna.token}}).json();
  }
  std::string pinsPath() const { return "/api/v1/chats/" + std::to_string(bot) + "/pins"; }
  bool dialogShown() { return navigator.top() != nullptr && navigator.top()->isPopup(); }
  std::string labelText(Gtk::Widget& root, const std::string& key) {
    auto* l = dynamic_cast<Gtk::Label*>(findByKey(root, key));
    return l == nullptr ? "<none>" : std::string(l->get_text());
  }

  DarkTheme theme;
  std::unique_ptr<PinsPanel> panel;
};

// Uses 60 pins against a page size of 50, so the first page is full and the second holds the last
// 10.
TEST_F(PinsPanelTest, PagesFollowTheScrollAndARepeatedPinIsListedOnce) {
  const std::vector<int64_t> ids = post(60);
  for (int64_t id : ids) asAnna("PUT", pinsPath() + "/" + std::to_string(id), Json{{"remember", false}});
  runStep(state->pins().loadPinBar(bot))->get();
  std::vector<int64_t> went;
  panel = std::make_unique<PinsPanel>(*state, bot, PanelForm::side,
                                      PinsPanel::Hooks{.onGo = [&](int64_t id) { went.push_back(id); }});
  page->pack_start(*panel, Gtk::PACK_EXPAND_WIDGET);
  panel->show_all();
  ASSERT_TRUE(settle([&] { return panel->listed() == 50; }, 1000ms));
  // The condition never holds, so this just lets time pass; a second request sent too early would
  // then be counted below.
  settle([] { return false; }, 0ms, 100ms);
  EXPECT_EQ(panel->requests(), 1) << "a full first page does not ask for more before a scroll";
  EXPECT_EQ(panel->total(), 60);
  EXPECT_NE(findByKey(*panel, "pins-more-loading"), nullptr);
  saveScreenshot(window, "pins-panel");

  // The second page as the double gives it, with a pin of the first page again at its start.
  Json second = asAnna("GET", pinsPath() + "?offset=50&limit=50");
  // Both reads come before the rule is added, so they are the double's own answers and do not use
  // up the rule's single turn.
  Json first = asAnna("GET", pinsPath() + "?offset=0&limit=1");
  // The page now has 11 entries, one of them already listed. Without the check for repeats the
  // panel would list 50 + 11 = 61 pins, not 60.
  second["pins"].insert(second["pins"].begin(), first["pins"][0]);
  service.addRule(Rule{.method = "GET", .path = pinsPath(), .times = 1, .body = second});
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(findWidget(*panel, [](Gtk::Widget& w) {
    return dynamic_cast<Gtk::ScrolledWindow*>(&w) != nullptr;
  }));
  ASSERT_NE(scroller, nullptr);
  auto v = scroller->get_vadjustment();
  // The upper bound less the page size is the furthest an adjustment can go, so this scrolls to
  // the bottom of the list.
  v->set_value(v->get_upper() - v->get_page_size());
  // Waits for 60 or more rather than exactly 60, so that a list with the repeated pin gets past
  // the wait and fails on the exact count below.
  ASSERT_TRUE(settle([&] { return panel->requests() == 2 && panel->listed() >= 60; }, 1000ms));
  settle([] { return false; }, 0ms, 100ms);
  EXPECT_EQ(panel->listed(), 60u);
  EXPECT_EQ(findByKey(*panel, "pins-more-loading"), nullptr) << "every pin listed: no loading row";
  EXPECT_EQ(panel->requests(), 2);

  dynamic_cast<Gtk::Button*>(findByKey(*panel, "pins-go-" + std::to_string(ids[0])))->clicked();
  // Comparing the whole vector also catches a click that calls onGo twice.
  EXPECT_EQ(went, std::vector<int64_t>{ids[0]});
}

// The switch's label is part of its target, and the switch stays locked until the reloaded list's
// first page is in, so a second tap cannot race the first.
TEST_F(PinsPanelTest, TheSwitchLabelTogglesAndTheSwitchWaitsForTheReloadedPage) {
  const std::vector<int64_t> ids = post(1);
  const std::string sid = std::to_string(ids[0]);
  asAnna("PUT", pinsPath() + "/" + sid, Json{{"remember", false}});
  runStep(state->pins().loadPinBar(bot))->get();
  panel = std::make_unique<PinsPanel>(*state, bot, PanelForm::side, PinsPanel::Hooks{});
  page->pack_start(*panel, Gtk::PACK_EXPAND_WIDGET);
  panel->show_all();
  ASSERT_TRUE(settle([&] { return panel->listed() == 1; }, 1000ms));
  // Taken after the first load, so any higher number later means that the list was asked for
  // again.
  const int before = panel->requests();
  auto* toggle = dynamic_cast<Gtk::Switch*>(findByKey(*panel, "pins-switch-" + sid));
  ASSERT_NE(toggle, nullptr);
  EXPECT_FALSE(toggle->get_active());
  auto* face = dynamic_cast<Avatar*>(findWidget(*findByKey(*panel, "pins-who-" + sid), [](Gtk::Widget& w) {
    return dynamic_cast<Avatar*>(&w) != nullptr;
  }));
  ASSERT_NE(face, nullptr) << "the card shows who pinned it";
  EXPECT_DOUBLE_EQ(face->inputs().size, 22);
  // The pin was made with Anna's token, so the card has to show her and not the bot.
  EXPECT_EQ(face->inputs().id, anna.id) << "pinned by the user";

  // Every new list page waits until released.
  service.addRule(Rule{.method = "GET", .path = pinsPath(), .times = 0, .hold = true});
  Gtk::Widget* caption = findByKey(*panel, "pins-switch-label-" + sid);
  ASSERT_NE(caption, nullptr);
  click(*caption);
  // Two PUTs are expected because the double also counts the one sent by asAnna during the setup;
  // the second is the panel's. The held request shows that the reload has reached the double and
  // is waiting there.
  ASSERT_TRUE(settle([&] {
    return service.requestsTo("PUT", pinsPath() + "/" + sid).size() == 2 && panel->requests() > before &&
           !service.held().empty();
  }, 1000ms)) << "the label's tap changed the pin and the list is loading again";
  settle([] { return false; }, 0ms, 100ms);
  // Looked up again by key, since the change may have replaced the card and the earlier pointer
  // could then refer to a destroyed widget.
  toggle = dynamic_cast<Gtk::Switch*>(findByKey(*panel, "pins-switch-" + sid));
  ASSERT_NE(toggle, nullptr);
  EXPECT_FALSE(toggle->get_sensitive()) << "locked while the new first page is on its way";
  // The rule goes before the release. The other way round, a list request arriving in between
  // would be held with nothing left to let it go.
  service.clearRules();
  service.release();
  ASSERT_TRUE(settle([&] {
    auto* now = dynamic_cast<Gtk::Switch*>(findByKey(*panel, "pins-switch-" + sid));
    return now != nullptr && now->get_sensitive();
  }, 1000ms));
  toggle = dynamic_cast<Gtk::Switch*>(findByKey(*panel, "pins-switch-" + sid));
  EXPECT_TRUE(toggle->get_active()) << "the reloaded list has the pin remembered";
}

TEST_F(PinsPanelTest, UnpinAllAsksThenEmptiesTheList) {
  const std::vector<int64_t> ids = post(2);
  // Only the first message is remembered, so the counter has to read 1 of 10 although two pins are
  // listed.
  for (int64_t id : ids) asAnna("PUT", pinsPath() + "/" + std::to_string(id), Json{{"remember", id == ids[0]}});
  runStep(state->pins().loadPinBar(bot))->get();
  panel = std::make_unique<PinsPanel>(*state, bot, PanelForm::dialog, PinsPanel::Hooks{});
  page->pack_start(*panel, Gtk::PACK_EXPAND_WIDGET);
  panel->show_all();
  ASSERT_TRUE(settle([&] { return panel->listed() == 2; }, 1000ms));
  EXPECT_NE(findByKey(*panel, "pins-mark-" + std::to_string(ids[0])), nullptr);
  EXPECT_EQ(labelText(*panel, "pins-remember-counts"), "1/10 tin · 2/4.000 chữ");
  saveScreenshot(window, "pins-panel-remembered");
  dynamic_cast<Gtk::Button*>(findByKey(*panel, "pins-unpin-all"))->clicked();
  // The button only opens a confirmation; the pins go once that is accepted.
  ASSERT_TRUE(settle([&] { return dialogShown() && findByKey(navigator, "confirm-ok") != nullptr; }, 1000ms));
  settle([] { return false; }, 400ms, 50ms);
  dynamic_cast<Gtk::Button*>(findByKey(navigator, "confirm-ok"))->clicked();
  // The DELETE is looked for on the chat's pins path itself, not on the paths of the single pins.
  ASSERT_TRUE(settle([&] { return !service.requestsTo("DELETE", pinsPath()).empty() && panel->listed() == 0; }, 2000ms));
  ASSERT_TRUE(settle([&] { return findByKey(*panel, "pins-empty-badge") != nullptr; }, 1000ms));
}

// Every outlined action draws its glyph in its text's colour, the danger one included.
TEST_F(PinsPanelTest, AnActionsGlyphTakesTheColourOfItsText) {
  const std::vector<int64_t> ids = post(1);
  asAnna("PUT", pinsPath() + "/" + std::to_string(ids[0]), Json{{"remember", false}});
  runStep(state->pins().loadPinBar(bot))->get();
  panel = std::make_unique<PinsPanel>(*state, bot, PanelForm::dialog, PinsPanel::Hooks{});
  page->pack_start(*panel, Gtk::PACK_EXPAND_WIDGET);
  panel->show_all();
  ASSERT_TRUE(settle([&] { return panel->listed() == 1; }, 1000ms));
  const std::string sid = std::to_string(ids[0]);
  // The last key is spelled out as std::string because the braced list needs one element type; a
  // bare literal beside two strings would not compile.
  for (const std::string& key : {"pins-go-" + sid, "pins-unpin-" + sid, std::string("pins-unpin-all")}) {
    SCOPED_TRACE(key);
    Gtk::Widget* button = findByKey(*panel, key);
    ASSERT_NE(button, nullptr);
    expectGlyphInTextColour(*button);
  }
}

// "Bỏ ghim" pressed twice while the first unpin runs sends one unpin; the row goes once it is answered.
TEST_F(PinsPanelTest, ASecondUnpinTapWhileTheFirstRunsSendsNothing) {
  const std::vector<int64_t> ids = post(2);
  for (int64_t id : ids) asAnna("PUT", pinsPath() + "/" + std::to_string(id), Json{{"remember", false}});
  runStep(state->pins().loadPinBar(bot))->get();
  panel = std::make_unique<PinsPanel>(*state, bot, PanelForm::dialog, PinsPanel::Hooks{});
  page->pack_start(*panel, Gtk::PACK_EXPAND_WIDGET);
  panel->show_all();
  ASSERT_TRUE(settle([&] { return panel->listed() == 2; }, 1000ms));
  const std::string path = pinsPath() + "/" + std::to_string(ids[0]);
  // Keeps the first DELETE unanswered, so the second press surely falls while it is still running.
  service.holdNext("DELETE", path);
  auto* unpin = dynamic_cast<Gtk::Button*>(findByKey(*panel, "pins-unpin-" + std::to_string(ids[0])));
  ASSERT_NE(unpin, nullptr);
  unpin->clicked();
  ASSERT_TRUE(settle([&] { return service.held().size() == 1; }, 2000ms));
  unpin->clicked();
  // Gives a second DELETE time to reach the double before the first is answered.
  settle([] { return false; }, 0ms, 100ms);
  service.release();
  ASSERT_TRUE(settle([&] { return panel->listed() == 1; }, 2000ms));
  EXPECT_EQ(service.requestsTo("DELETE", path).size(), 1u);
}

// A change of the chat's pins made elsewhere reloads the list, and only the cards whose pin changed
// are built again: the others stay the very widgets they were, in the order the server lists.
TEST_F(PinsPanelTest, APinChangeRebuildsOnlyTheCardsItTouched) {
  // Three of the four messages are pinned at the start; the last is kept back for the step that
  // adds a new pin.
  const std::vector<int64_t> ids = post(4);
  for (size_t i = 0; i < 3; ++i) asAnna("PUT", pinsPath() + "/" + std::to_string(ids[i]), Json{{"remember", false}});
  runStep(state->pins().loadPinBar(bot))->get();
  panel = std::make_unique<PinsPanel>(*state, bot, PanelForm::side, PinsPanel::Hooks{});
  page->pack_start(*panel, Gtk::PACK_EXPAND_WIDGET);
  panel->show_all();
  ASSERT_TRUE(settle([&] { return panel->listed() == 3; }, 1000ms));
  const auto card = [&](int64_t id) { return findByKey(*panel, "pin-row-" + std::to_string(id)); };
  // The cards shown now, and whether each one's widget has gone since.
  std::map<int64_t, Gtk::Widget*> seen;
  // The flags are handed out by reference and later found again by address. A std::map keeps its
  // elements in place as others are added, which a growing vector would not.
  std::map<int64_t, bool> gone;
  // Skips pins without a card and cards already noted, so an unchanged widget does not get a
  // second destroy callback.
  const auto note = [&] {
    for (int64_t id : ids) {
      Gtk::Widget* w = card(id);
      if (w == nullptr || seen[id] == w) continue;
      seen[id] = w;
      noteDeleted(*w, gone[id]);
    }
  };
  note();

  // The steps run in order on the same panel and build on each other: pin 2 becomes remembered,
  // pin 1 goes, pin 3 arrives. The kept indexes point into ids, so {0, 2} in the second step
  // includes the card of pin 2 as it stood after the first.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::function<bool()> shown;  // the changed pin's card shows the change
    std::vector<size_t> kept;     // the cards that stay the same widgets
  } steps[] = {
      {"a pin now remembered", [&] { asAnna("PUT", pinsPath() + "/" + std::to_string(ids[2]), Json{{"remember", true}}); },
       [&] { return findByKey(*panel, "pins-mark-" + std::to_string(ids[2])) != nullptr; }, {0, 1}},
      {"a pin taken off", [&] { asAnna("DELETE", pinsPath() + "/" + std::to_string(ids[1])); },
       [&] { return card(ids[1]) == nullptr && panel->listed() == 2; }, {0, 2}},
      {"a new pin", [&] { asAnna("PUT", pinsPath() + "/" + std::to_string(ids[3]), Json{{"remember", false}}); },
       [&] { return card(ids[3]) != nullptr; }, {0, 2}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // A copy, because note() at the end of the round overwrites seen with the cards built in it.
    const std::map<int64_t, Gtk::Widget*> before = seen;
    step.change();
    // The change was made behind the state's back; this load is how the state, and through it the
    // panel, learns of it.
    runStep(state->pins().loadPinBar(bot))->get();
    ASSERT_TRUE(settle([&] { return step.shown(); }, 1000ms));
    settle([] { return false; }, 0ms, 50ms);
    // The same address alone does not prove that a card was kept, as a new widget may be given the
    // memory of a destroyed one. The flag set on destruction closes that gap.
    for (size_t k : step.kept) {
      EXPECT_EQ(card(ids[k]), before.at(ids[k])) << "the card of pin " << k << " was built again";
      EXPECT_FALSE(gone[ids[k]]) << "the card of pin " << k << " went";
    }
    // The cards stand in the order the server lists the pins.
    std::vector<int64_t> listed, shown;
    const Json answer = asAnna("GET", pinsPath());
    for (const Json& pin : answer["pins"]) listed.push_back(pin["message"]["id"].get<int64_t>());
    ASSERT_FALSE(listed.empty());
    Gtk::Widget* first = card(listed.front());
    ASSERT_NE(first, nullptr);
    // Reads the order from the cards' common parent. Children whose name matches no listed pin are
    // passed over, so other widgets in the box do not disturb the comparison.
    for (Gtk::Widget* w : dynamic_cast<Gtk::Container*>(first->get_parent())->get_children()) {
      for (int64_t id : listed) {
        if (w->get_name() == "pin-row-" + std::to_string(id)) shown.push_back(id);
      }
    }
    EXPECT_EQ(shown, listed);
    // Notes the cards that this step built, so the next step compares against them.
    note();
  }
  EXPECT_NE(seen[ids[2]], nullptr);
  // Widgets still alive here are destroyed in TearDown, after the local map of flags is gone.
  // Their callbacks would then write into dead memory, so each is taken off by the same address it
  // was registered with.
  for (auto& [id, w] : seen) {
    if (!gone[id]) w->remove_destroy_notify_callback(&gone[id]);
  }
}

// Builds a request that needs no service: both tasks finish at once and do nothing. The message
// and the optional remembered entry share id 7, which is what marks this very message as already
// remembered. The two totals are passed on as given, so for a remembered message they are meant to
// include it.
selection::PinRequest request(const std::string& text, int64_t rememberCount, int64_t rememberChars,
                              bool remembered = false) {
  selection::PinRequest r;
  r.chatName = "Helper";
  r.message = ChatMessage{.id = 7, .fromBot = true, .text = text};
  r.canRemember = true;
  r.pin = []() -> async::Task<void> { co_return; };
  r.pinAndRemember = [](bool) -> async::Task<void> { co_return; };
  PinSnapshot s;
  s.rememberCount = rememberCount;
  s.rememberChars = rememberChars;
  if (remembered) s.pins.push_back(PinEntry{.messageId = 7, .remember = true});
  r.snapshot = s;
  return r;
}

TEST_F(PinsPanelTest, TheDialogLocksWhatTheServerWouldRefuse) {
  struct Case {
    std::string text;
    int64_t count, chars;
    bool remembered;
    std::string lock;
  };
  const std::string limit = "Đã đủ 10 tin bot nhớ. Bỏ nhớ bớt một tin trong “Tất cả tin ghim” rồi thử lại.";
  // The limits are 10 messages and 4.000 characters, and reaching one exactly is allowed: 9 + 1 =
  // 10 and 3990 + 5 = 3995 give no lock. With 10 already used, the count locks even though 105
  // characters would fit. 3900 + 200 = 4100 is too long, with 100 left. Blank text locks even on
  // an unused budget.
  const std::vector<Case> cases{
      {"12345", 9, 3990, false, ""},
      {"12345", 10, 100, false, limit},
      {" \n\t\u00a0", 0, 0, false, "Tin không có chữ nên bot không nhớ được."},
      {"", 0, 0, false, "Tin không có chữ nên bot không nhớ được."},
      {std::string(200, 'x'), 3, 3900, false, "Tin này làm tổng vượt 4.000 chữ (còn 100 chữ)."},
      {"12345", 10, 3000, true, ""},  // already remembered: counted once
  };
  for (const Case& c : cases) {
    // The lock is worked out without showing the dialog, so these cases need no window. An empty
    // string means that the box may be ticked.
    PinDialog dialog(request(c.text, c.count, c.chars, c.remembered), false);
    EXPECT_EQ(dialog.lock(), c.lock) << c.text << " " << c.count << " " << c.chars;
  }
  // A ticked box shows the meters before and after.
  auto dialog = std::make_unique<PinDialog>(request("12345", 9, 3990), false);
  page->pack_start(*dialog, Gtk::PACK_SHRINK);
  dialog->show_all();
  dynamic_cast<Gtk::CheckButton*>(findByKey(*dialog, "pin-remember"))->set_active(true);
  pump();
  EXPECT_TRUE(dialog->ticked());
  // One more message takes 9 to 10, and the five characters of "12345" take 3990 to 3995.
  EXPECT_EQ(labelText(*dialog, "remember-meter-count-value"), "9 → 10 / 10");
  EXPECT_EQ(labelText(*dialog, "remember-meter-chars-value"), "3.990 → 3.995 / 4.000");
  saveScreenshot(window, "pin-dialog-ticked");
  // Taken out of the page before the local pointer destroys it.
  page->remove(*dialog);
}

// The remember box is one target: a click on its tick, its title or its explanation ticks it once,
// and a second click there unticks it.
TEST_F(PinsPanelTest, AClickAnywhereOnTheRememberBoxTicksItOnce) {
  auto dialog = std::make_unique<PinDialog>(request("12345", 1, 100), false);
  page->pack_start(*dialog, Gtk::PACK_SHRINK);
  dialog->show_all();
  // The click targets must be laid out on screen first, so this waits for the dialog to be mapped
  // with a real height.
  ASSERT_TRUE(settle([&] { return dialog->get_mapped() && dialog->get_allocated_height() > 1; }, 1000ms));
  // Finds a label by how its text begins: rfind with position 0 can match only at the very start.
  // This spares the test the full wording.
  auto label = [&](const std::string& start) {
    return findWidget(*dialog, [&](Gtk::Widget& w) {
      auto* l = dynamic_cast<Gtk::Label*>(&w);
      return l != nullptr && std::string(l->get_text()).rfind(start, 0) == 0;
    });
  };
  const std::vector<std::pair<std::string, Gtk::Widget*>> targets{
      {"the tick", findByKey(*dialog, "pin-remember")},
      {"the title", label("Bot luôn nhớ tin này")},
      {"the explanation", label("Ở mọi lượt")},
  };
  for (const auto& [what, target] : targets) {
    ASSERT_NE(target, nullptr) << what;
    // Each target is ticked and then unticked, so the next one starts from an empty box. A click
    // handled twice, by the label's box and by the tick itself, would cancel out and fail the
    // first round.
    for (const bool ticks : {true, false}) {
      click(*target);
      // The result is ignored on purpose; if the wait runs out, the check below fails and names
      // the target.
      settle([&] { return dialog->ticked() == ticks; }, 500ms);
      EXPECT_EQ(dialog->ticked(), ticks) << "a click on " << what;
      EXPECT_EQ(dynamic_cast<Gtk::CheckButton*>(findByKey(*dialog, "pin-remember"))->get_active(), ticks) << what;
    }
  }
  page->remove(*dialog);
}

TEST_F(PinsPanelTest, AServerRefusalKeepsTheDialogOpenAndThePinGoesWithoutTheMark) {
  // Two messages and 100 characters leave plenty of room, so the dialog's own lock stays off and
  // the refusal can come only from the task.
  selection::PinRequest r = request("Luôn trả lời bằng tiếng Việt", 2, 100);
  int pins = 0, remembers = 0;
  r.pin = [&]() -> async::Task<void> {
    ++pins;
    co_return;
  };
  r.pinAndRemember = [&](bool) -> async::Task<void> {
    ++remembers;
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
    // exception therefore travels through the task to whoever awaits it, as a real server refusal
    // would.
    throw ApiException(409, "too long", std::nullopt, false, false, "remember_chars");
    co_return;
  };
  // Starts the dialog without waiting for its answer; done turns true only when the dialog has
  // closed, and get() then gives the result.
  auto shown = begin(chat::showPinDialog(*page, std::move(r)));
  ASSERT_TRUE(settle([&] { return dialogShown() && findByKey(navigator, "pin-remember") != nullptr; }, 1000ms));
  settle([] { return false; }, 400ms, 50ms);
  dynamic_cast<Gtk::CheckButton*>(findByKey(navigator, "pin-remember"))->set_active(true);
  dynamic_cast<Gtk::Button*>(findByKey(navigator, "pin-dialog-ok"))->clicked();
  ASSERT_TRUE(settle([&] { return remembers == 1; }, 500ms));
  pump();
  EXPECT_TRUE(dialogShown()) << "the refusal keeps the dialog";
  auto* lock = dynamic_cast<Gtk::Label*>(findByKey(navigator, "pin-remember-lock"));
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(lock->get_visible());
  EXPECT_FALSE(findByKey(navigator, "pin-remember")->get_sensitive());
  saveScreenshot(window, "pin-dialog-refused");
  // The box is now locked, so the same button takes the other path and pins without remembering.
  // That is why pins ends at 1 while remembers stays at 1.
  dynamic_cast<Gtk::Button*>(findByKey(navigator, "pin-dialog-ok"))->clicked();
  ASSERT_TRUE(settle([&] { return shown->done; }, 1000ms));
  EXPECT_TRUE(shown->get());
  EXPECT_EQ(pins, 1);
  EXPECT_EQ(remembers, 1);
}

// The message is already remembered when the dialog opens. Clearing the box and confirming closes
// the dialog with false and without a call to pinAndRemember.
TEST_F(PinsPanelTest, EditingUntickedSavesNothing) {
  selection::PinRequest r = request("Quy tắc", 1, 10, true);
  r.editing = true;
  int remembers = 0;
  r.pinAndRemember = [&](bool) -> async::Task<void> {
    ++remembers;
    co_return;
  };
  auto shown = begin(chat::showPinDialog(*page, std::move(r)));
  ASSERT_TRUE(settle([&] { return dialogShown() && findByKey(navigator, "pin-remember") != nullptr; }, 1000ms));
  settle([] { return false; }, 400ms, 50ms);
  auto* box = dynamic_cast<Gtk::CheckButton*>(findByKey(navigator, "pin-remember"));
  EXPECT_TRUE(box->get_active()) << "editing starts ticked";
  box->set_active(false);
  dynamic_cast<Gtk::Button*>(findByKey(navigator, "pin-dialog-ok"))->clicked();
  ASSERT_TRUE(settle([&] { return shown->done; }, 1000ms));
  EXPECT_FALSE(shown->get());
  EXPECT_EQ(remembers, 0);
}

TEST(PinTexts, NumbersMetersBlanksAndQuotes) {
  // The grouping sign and the file labels depend on the current language, which is set for the
  // whole process, so it is fixed before the first check.
  setCurrentLanguage("vi");
  EXPECT_EQ(chat::groupedNumber(0), "0");
  EXPECT_EQ(chat::groupedNumber(999), "999");
  EXPECT_EQ(chat::groupedNumber(1000), "1.000");
  EXPECT_EQ(chat::groupedNumber(-1000), "-1.000");
  // The lowest int64_t has no positive counterpart, so a version that first negates the number
  // would overflow here.
  EXPECT_EQ(chat::groupedNumber(INT64_MIN), "-9.223.372.036.854.775.808");
  // The arguments are the amount used, the amount to add and the limit: 3 + 1 gives "3 → 4 / 10".
  // With nothing to add, the arrow and the second number are left out, as the next check shows.
  EXPECT_EQ(chat::meterValue(3, 1, 10), "3 → 4 / 10");
  EXPECT_EQ(chat::meterValue(0, 0, 4000), "0 / 4.000");
  setCurrentLanguage("en");
  EXPECT_EQ(chat::groupedNumber(4000), "4,000");
  // Back to Vietnamese, since the quotes below are checked with their Vietnamese labels.
  setCurrentLanguage("vi");
  EXPECT_TRUE(chat::blankForServer(""));
  EXPECT_TRUE(chat::blankForServer(" \t\n\u00a0\u2028\u3000"));
  EXPECT_FALSE(chat::blankForServer(" a "));
  EXPECT_FALSE(chat::blankForServer("\u200b")) << "a zero-width space is not in the server's list";
  EXPECT_FALSE(chat::blankForServer("\xff")) << "broken bytes count as text";
  // A file puts its kind in front of the quote. The file's name follows only when the message has
  // no text; otherwise the text takes its place, as with "report". Without a file the text is
  // returned unchanged, outer spaces included.
  ChatMessage photo{.id = 1, .text = ""};
  photo.file = ChatFile{.kind = "photo", .name = "a.jpg"};
  EXPECT_EQ(chat::pinQuote(photo), "[Ảnh] a.jpg");
  ChatMessage document{.id = 2, .text = "report"};
  document.file = ChatFile{.kind = "document", .name = "r.pdf"};
  EXPECT_EQ(chat::pinQuote(document), "[Tệp] report");
  EXPECT_EQ(chat::pinQuote(ChatMessage{.id = 3, .text = " như cũ "}), " như cũ ");
}

}  // namespace
}  // namespace plimo::testing
