// The chat folder screens in a real window over a real state against the service double: the editor's
// title filter, rune limit, save rule and discard question, and its writes; the chat picker's limit of
// 200 and its search; the folders screen's limit of 20, its reordering (saved only when the order
// changed) and its delete after the question. The double holds each result.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/screens/folders/chat_picker.h"
#include "app/screens/folders/folder_editor.h"
#include "app/screens/folders/folder_pieces.h"
#include "app/screens/folders/folders_screen.h"
#include "app/state/folders/folders_state.h"
#include "tests/app/controls/controls_gtk.h"
#include "tests/app/screens/home/home_list_fixture.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"
#include "toolkit/popup_route.h"

namespace plimo::testing {
namespace {

// Drives the folder screens through button signals, pastes and pointer drags, then checks both
// what the widgets show and which requests reached the service double. A fixture test calls
// start() first, since it signs in and builds the navigator and home page that the opening and
// searching helpers need. Screens are looked up by type in the top route, so a null from top() is
// how a test sees that a screen has closed or is covered. The helpers settle transitions before
// they return, while results that hang on a request are awaited with pump().
class FolderScreensTest : public HomeListTest {
 protected:
  FolderScreensTest() { window.set_default_size(720, 900); }
  ~FolderScreensTest() override {
    // The window lets go of its child before host and then navigator are destroyed, so neither is
    // still attached to it at that point. The check covers a window that holds nothing.
    if (window.get_child() != nullptr) window.remove();
    host.reset();
    navigator.reset();
  }
  // Three bots with chats, signed in live, and a navigator whose first page stands for the home page.
  void start(std::vector<std::string> names = {"alpha", "beta", "gamma"}) {
    // Tests index bots by the position of the name: with the default names bots[0] is alpha,
    // bots[1] beta and bots[2] gamma.
    bots = botsWithChats(names);
    signInLive();
    navigator = std::make_unique<toolkit::Navigator>(clock);
    auto home = std::make_unique<Gtk::Label>("home");
    // Taken before the move. The route owns the label from then on, so homePage is good for as
    // long as the navigator keeps its first page.
    homePage = home.get();
    navigator->replaceAll(std::make_unique<toolkit::PageRoute>(std::move(home), /*swipeBack=*/false));
    show(*navigator);
  }
  void settle() {
    // Lets 400 ms of frames pass so that a page or dialog transition is over before the test looks
    // at the widgets.
    frames(std::chrono::milliseconds(400));
  }
  Gtk::Widget* key(const std::string& name) { return findKey(host.get(), name); }
  template <class W>
  W* keyed(const std::string& name) {
    // A missing widget and one of another type both end as null. The failure recorded here does
    // not stop the test, so a caller that dereferences the result needs its own check.
    auto* found = dynamic_cast<W*>(key(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  void click(const std::string& name) {
    auto* button = keyed<Gtk::Button>(name);
    ASSERT_NE(button, nullptr) << name;
    // An ASSERT in a helper returns from the helper only, and the test goes on. clicked() emits
    // the signal without a pointer, hence the check that a user could see the button.
    ASSERT_TRUE(shown(button)) << name;
    button->clicked();
    idle();
    settle();
  }
  template <class W>
  W* top() {
    toolkit::Route* route = navigator->top();
    if (route == nullptr) return nullptr;
    // Only the top route's page is searched. With the editor open over the folders screen,
    // top<FoldersScreen>() is therefore null although that screen still exists below.
    return dynamic_cast<W*>(findWidget(route->page(), [](Gtk::Widget& w) { return dynamic_cast<W*>(&w) != nullptr; }));
  }
  FolderEditScreen* openEditor(FolderEditScreen::Inputs inputs) {
    openFolderEditor(*homePage, *state, std::move(inputs));
    settle();
    // The pointer belongs to the route and dangles once the editor is popped, so tests compare
    // top() with null afterwards and do not touch the old pointer.
    return top<FolderEditScreen>();
  }
  // The folders the double holds for Anna, in order: title and chat count.
  std::vector<std::pair<std::string, size_t>> serverFolders() {
    // Asks the service as Anna instead of reading the app's state, so a match shows that a write
    // really arrived.
    Json listed = service.call("GET", "/api/v1/folders", nullptr, {{"Authorization", "Bearer " + anna.token}}).json();
    std::vector<std::pair<std::string, size_t>> out;
    for (const auto& folder : listed["folders"]) {
      out.emplace_back(folder["title"].get<std::string>(), folder["chats"].size());
    }
    return out;
  }
  // Counts every order write so far, so tests take a value first and compare against it.
  size_t orderWrites() { return service.requestsTo("PUT", "/api/v1/folders/order").size(); }
  void type(AppTextField& field, const std::string& text) {
    // The field is not emptied here. A test that wants a fresh title sets an empty value before
    // calling.
    field.grab_focus();
    int changes = 0;
    auto counting = field.signal_changed().connect([&] { ++changes; });
    // Any change signal counts as the paste having landed. Waiting for the pasted text itself
    // would fail where the title filter alters it, as with "Work\tand\r\nplay".
    testing::paste(field, text, [&] { return changes > 0; });
    // The handler refers to the local counter, so it must be gone before this method returns.
    counting.disconnect();
    idle();
  }

  std::unique_ptr<toolkit::Navigator> navigator;
  // Borrowed from the navigator's first route and handed to the functions that open a screen.
  Gtk::Label* homePage = nullptr;
  std::vector<int64_t> bots;
};

// ---- The folder editor ---------------------------------------------------------------------------

TEST_F(FolderScreensTest, TheTitleLosesBreaksAndTabsAndStopsAtTwentyRunes) {
  start();
  FolderEditScreen* editor = openEditor({.preselect = {bots[0]}});
  ASSERT_NE(editor, nullptr);
  // The fields measure different things. In the first case 14 characters lose a tab, a carriage
  // return and a line feed, leaving 11. The emoji case is 18 letters plus two runes, exactly 20.
  // For "  Work  " the caret stands at 8 because the blanks stay in the field, while the counter
  // reads 4 because it leaves them out.
  struct Case {
    const char* what;
    std::string pasted;
    std::string shown;
    int caret;
    std::string counter;
  } cases[] = {
      {"a tab and breaks join the pieces", "Work\tand\r\nplay", "Workandplay", 11, "11/20"},
      {"21 letters keep 20", repeat("b", 21), repeat("b", 20), 20, "20/20"},
      {"an emoji with its selector counts two", repeat("c", 18) + "\u2764\uFE0F", repeat("c", 18) + "\u2764\uFE0F", 20,
       "20/20"},
      {"blanks around are not counted", "  Work  ", "  Work  ", 8, "4/20"},
      {"blanks only count nothing", "   ", "   ", 3, "0/20"},
  };
  AppTextField& field = editor->titleField();
  for (const Case& c : cases) {
    // Each case starts from an empty field, otherwise the text of the case before would use up
    // part of the 20 runes.
    field.setValue(TextEditingValue::collapsed("", 0));
    type(field, c.pasted);
    EXPECT_EQ(field.get_text(), c.shown) << c.what;
    EXPECT_EQ(field.get_position(), c.caret) << c.what;
    EXPECT_EQ(editor->counter().get_text(), c.counter) << c.what;
  }
  picture("folders_editor_title_vi");
}

TEST_F(FolderScreensTest, SaveNeedsATrimmedTitleAndAChatWhetherOrNotAnythingChanged) {
  start();
  FolderEditScreen* editor = openEditor({.preselect = {bots[0]}});
  ASSERT_NE(editor, nullptr);
  // A preselected chat is listed and counted; nothing changed yet.
  EXPECT_TRUE(shown(key("folder-chat-" + std::to_string(bots[0]))));
  EXPECT_EQ(editor->chatCount().get_text(), "1/200");
  // A preselected chat is part of the starting point, not an edit. Save is off here only because
  // the title is empty.
  EXPECT_FALSE(editor->dirty());
  EXPECT_FALSE(editor->saveButton().get_sensitive());
  type(editor->titleField(), "   ");
  // Three blanks trim to nothing, so the title still counts as missing although a chat is there.
  EXPECT_FALSE(editor->saveButton().get_sensitive());
  type(editor->titleField(), "Work");
  EXPECT_TRUE(editor->saveButton().get_sensitive());
  // Without a chat nothing can be saved, and the add card closes the block.
  click("folder-chat-remove-" + std::to_string(bots[0]));
  EXPECT_EQ(editor->chatCount().get_text(), "0/200");
  // The title is still good at this point, so the missing chat alone turns Save off.
  EXPECT_FALSE(editor->saveButton().get_sensitive());
  EXPECT_TRUE(dynamic_cast<FolderCard*>(key("folder-add-chats")->get_parent())->last());
  // No stored folder stands behind this editor, so it has no delete button.
  EXPECT_EQ(key("folder-delete"), nullptr);

  // An unchanged existing folder can be saved all the same, and the write is sent.
  const int64_t folder = makeFolder("Việc", {bots[1]});
  // pop() leaves directly. maybePop() would bring up the discard question, as the title was
  // edited.
  navigator->pop();
  settle();
  // Relies on makeFolder() having the folder in the state by the time it returns, since the lookup
  // result is dereferenced unchecked.
  editor = openEditor({.folder = *state->folderState().folderById(folder)});
  ASSERT_NE(editor, nullptr);
  EXPECT_FALSE(editor->dirty());
  EXPECT_TRUE(editor->saveButton().get_sensitive());
  // Compared as a difference, so the check holds whatever the setup already sent to this path.
  const size_t before = service.requestsTo("PUT", "/api/v1/folders/" + std::to_string(folder)).size();
  click("folder-save");
  ASSERT_TRUE(pump([&] { return top<FolderEditScreen>() == nullptr; }));
  EXPECT_EQ(service.requestsTo("PUT", "/api/v1/folders/" + std::to_string(folder)).size(), before + 1);
}

TEST_F(FolderScreensTest, ClosingWithChangesAsksAndStayKeepsEveryEdit) {
  start();
  // Unchanged: closes without a question.
  ASSERT_NE(openEditor({.preselect = {bots[0]}}), nullptr);
  click("folder-close");
  EXPECT_EQ(top<FolderEditScreen>(), nullptr);

  FolderEditScreen* editor = openEditor({.preselect = {bots[0]}});
  type(editor->titleField(), "Nhà");
  click("folder-emoji");
  click("emoji-\U0001F3E0");
  // The picked emoji shows under a key of its own, apart from the "emoji-" button that was just
  // pressed.
  EXPECT_TRUE(shown(key("emoji-picked-\U0001F3E0")));
  click("folder-close");
  ASSERT_TRUE(shown(key("confirm-dialog")));
  picture("folders_editor_discard_vi");
  click("confirm-cancel");
  // The same pointer means the same editor object: staying did not rebuild the screen from its
  // inputs.
  ASSERT_EQ(top<FolderEditScreen>(), editor);
  EXPECT_EQ(editor->titleField().get_text(), "Nhà");
  EXPECT_EQ(editor->emoji(), "\U0001F3E0");

  // Back is refused the same way; "Bỏ" closes without writing.
  navigator->maybePop();
  settle();
  ASSERT_TRUE(shown(key("confirm-dialog")));
  click("confirm-ok");
  EXPECT_EQ(top<FolderEditScreen>(), nullptr);
  // The title and the chat would have been enough to save, so an empty list here shows that
  // discarding sends nothing.
  EXPECT_TRUE(service.requestsTo("POST", "/api/v1/folders").empty());
}

TEST_F(FolderScreensTest, SavingANewFolderWritesItAndClosesTheEditor) {
  start();
  std::vector<int64_t> offered;
  // The picker input takes the place of the real chat picker with a coroutine that answers at
  // once. It notes which chats it was handed and returns all three bots.
  FolderEditScreen* editor = openEditor({.picker = [&](std::vector<int64_t> chosen)
                                             -> async::Task<std::optional<std::vector<int64_t>>> {
    offered = chosen;
    co_return bots;
  }});
  ASSERT_NE(editor, nullptr);
  type(editor->titleField(), "  Việc  ");
  click("folder-emoji");
  click("emoji-\U0001F4BC");
  click("folder-add-chats");
  // offered also starts out empty, so it is the chosen() check below that shows the picker ran.
  EXPECT_TRUE(offered.empty());
  EXPECT_EQ(editor->chosen(), bots);
  EXPECT_EQ(editor->chatCount().get_text(), "3/200");
  picture("folders_editor_new_vi");
  click("folder-save");
  ASSERT_TRUE(pump([&] { return top<FolderEditScreen>() == nullptr; }));
  // The title was typed as "  Việc  ", so the blanks around it are dropped on the way to the
  // service.
  EXPECT_EQ(serverFolders(), (std::vector<std::pair<std::string, size_t>>{{"Việc", 3}}));
  ASSERT_EQ(state->folderState().folders().size(), 1u);
  EXPECT_EQ(state->folderState().folders()[0].emoji, "\U0001F4BC");
}

// ---- The chat picker -----------------------------------------------------------------------------

TEST(ChatPickerRulesTest, TheQueryDropsItsFirstAtSignAndCase) {
  // The order of steps shows in the cases. Blanks are trimmed before the at sign goes, so "  @alp
  // " gives "alp" but "@ al" keeps its inner blank and gives " al". Only the first at sign is
  // dropped, wherever it stands: "a@b@c" becomes "ab@c".
  struct Case {
    const char* text;
    const char* query;
  } cases[] = {
      {"@Alpha", "alpha"}, {"  @alp  ", "alp"}, {"@ al", " al"}, {"a@b@c", "ab@c"}, {"@", ""}, {"  ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pickerQuery(c.text), c.query) << c.text;
}

TEST(FolderChatLineTest, EachKindOfChatReadsAsItselfUnderItsName) {
  // This test has no fixture behind it, and the expected lines are Vietnamese, so the language is
  // set here.
  setCurrentLanguage("vi");
  BotInfo bot{.id = 1, .username = "helper"};
  BotInfo group{.id = 2, .username = "team", .isGroup = true};
  BotInfo person{.id = 3, .username = "anna", .isPerson = true};
  BotInfo nameless{.id = 4, .isPerson = true};
  BotInfo saved{.id = 5, .username = "me", .isSavedChat = true};
  struct Case {
    const char* name;
    // Refers to the records above, which therefore have to outlive the table.
    const BotInfo& chat;
    const char* picker;  // with the username
    const char* editor;  // the username only in place of a missing kind
  };
  const std::vector<Case> cases = {
      {"a bot", bot, "Bot · @helper", "Bot"},
      {"a group", group, "Nhóm · @team", "Nhóm"},
      {"a person is no bot", person, "@anna", "@anna"},
      {"a person without username", nameless, "", ""},
      {"the saved messages", saved, "Tin nhắn đã lưu", "Tin nhắn đã lưu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(folderChatLine(c.chat, true), c.picker);
    // Passes true only for a person. A person has no word for the kind, so the username fills the
    // line, and without a username the line stays empty.
    EXPECT_EQ(folderChatLine(c.chat, c.chat.isPerson), c.editor);
  }
}

TEST_F(FolderScreensTest, AtTwoHundredChosenTheOtherRowsAreDisabledUntilOneGoes) {
  start();
  // 199 chats no longer listed plus one listed: full.
  std::vector<int64_t> chosen;
  // The ids run from 9000000 to 9000198. They match no listed chat yet still count towards the
  // limit, so 199 of them and bots[0] make 200.
  for (int64_t i = 0; i < 199; ++i) chosen.push_back(9'000'000 + i);
  chosen.push_back(bots[0]);
  // The picker lives on the test's stack, so the page below only borrows it and must give it back
  // before this scope ends.
  ChatPicker picker(*state, chosen, {}, {}, {});
  navigator->push(std::make_unique<toolkit::PageRoute>(std::unique_ptr<Gtk::Widget>(new Gtk::Box()), true));
  navigator->top()->page().get_parent();
  auto* page = dynamic_cast<Gtk::Box*>(&navigator->top()->page());
  page->pack_start(picker, Gtk::PACK_EXPAND_WIDGET);
  page->show_all();
  settle();
  EXPECT_TRUE(picker.full());
  EXPECT_TRUE(shown(&picker.fullNote()));
  EXPECT_EQ(picker.fullNote().get_text(), "Tối đa 200 chat");
  EXPECT_EQ(picker.count().get_text(), "200/200 đã chọn");
  // A chosen row stays enabled at the limit, otherwise nothing could be unticked from the list.
  EXPECT_TRUE(picker.rowOf(bots[0])->get_sensitive());
  EXPECT_FALSE(picker.rowOf(bots[1])->get_sensitive());
  EXPECT_FALSE(picker.rowOf(bots[2])->get_sensitive());
  picture("folders_picker_full_vi");

  // A press on a disabled row does nothing; a removed chip frees a place.
  picker.rowOf(bots[1])->clicked();
  idle();
  EXPECT_EQ(picker.chosen().size(), 200u);
  // Dropping bots[0] leaves 199, one below the limit, which is what enables the other rows again.
  click("picker-chip-remove-" + std::to_string(bots[0]));
  EXPECT_FALSE(picker.full());
  EXPECT_FALSE(shown(&picker.fullNote()));
  EXPECT_TRUE(picker.rowOf(bots[1])->get_sensitive());
  picker.rowOf(bots[2])->clicked();
  idle();
  // A new tick goes to the end of the choice, behind the 199 kept ids.
  EXPECT_EQ(picker.chosen().back(), bots[2]);
  // The page outlives the picker, so the picker is taken out before it is destroyed.
  page->remove(picker);
}

TEST_F(FolderScreensTest, PickerSearchMatchesNameOrUsernameAndDoneReturnsTheChoice) {
  start({"alpha", "beta", "alpine"});
  // The outer optional tells whether pickChats() has answered at all. The inner one is the answer:
  // a list, or nothing when the user backed out.
  std::optional<std::optional<std::vector<int64_t>>> answer;
  // Named: the coroutine reads its captures from the lambda, which must outlive it.
  auto pick = [&](std::vector<int64_t> chosen) -> async::Task<void> {
    answer = co_await pickChats(*homePage, *state, std::move(chosen));
  };
  // The coroutine runs up to its co_await and waits there until the picker closes, so the task is
  // kept in a variable meanwhile.
  async::Task<void> picking = pick({bots[1]});
  settle();
  ChatPicker* picker = top<ChatPicker>();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->shownRows().size(), 3u);
  // The query becomes "alp", which is found in alpha and alpine but not in beta.
  type(picker->search(), "@ALP");
  EXPECT_EQ(picker->shownRows().size(), 2u);
  EXPECT_TRUE(shown(key("picker-chat-" + std::to_string(bots[0]))));
  // A row filtered out by the search is not merely hidden: rowOf() has none to return.
  EXPECT_EQ(picker->rowOf(bots[1]), nullptr);
  picture("folders_picker_search_vi");
  picker->rowOf(bots[2])->clicked();
  idle();
  click("picker-done");
  ASSERT_TRUE(pump([&] { return answer.has_value(); }));
  // bots[1] was ticked from the start and had no row during the search, yet it stays in the
  // answer, ahead of the new tick.
  EXPECT_EQ(*answer, (std::optional<std::vector<int64_t>>{{bots[1], bots[2]}}));

  // Backing out after ticks hands back nothing.
  answer.reset();
  async::Task<void> again = pick({});
  settle();
  top<ChatPicker>()->rowOf(bots[0])->clicked();
  idle();
  click("picker-back");
  ASSERT_TRUE(pump([&] { return answer.has_value(); }));
  // Nothing is not the same answer as an empty list, which a caller would read as a choice of no
  // chats.
  EXPECT_EQ(*answer, std::nullopt);
}

TEST_F(FolderScreensTest, ThePickerIsADialogFrom640WideAndAPageBelow) {
  start();
  for (auto [shownWidth, dialog] : {std::pair{639, false}, std::pair{640, true}}) {
    // A plain copy for the lambda below, as some compilers do not let a lambda capture a
    // structured binding.
    const int width = shownWidth;
    window.resize(width, 900);
    // resize() only asks for a size. The picker must not be opened before the window really has
    // the width under test, one pixel on either side of the switch.
    ASSERT_TRUE(pump([&] { return window.get_allocated_width() == width; })) << width;
    idle();
    std::optional<std::optional<std::vector<int64_t>>> answer;
    auto pick = [&]() -> async::Task<void> { answer = co_await pickChats(*homePage, *state, {}); };
    async::Task<void> picking = pick();
    settle();
    ASSERT_NE(top<ChatPicker>(), nullptr) << width;
    // The kind of route tells the two forms apart: a PopupRoute is the dialog, anything else the
    // page.
    EXPECT_EQ(dynamic_cast<toolkit::PopupRoute*>(navigator->top()) != nullptr, dialog) << width;
    click("picker-back");
    ASSERT_TRUE(pump([&] { return answer.has_value(); })) << width;
  }
}

// ---- The folders screen --------------------------------------------------------------------------

TEST_F(FolderScreensTest, TheCreateButtonIsInertAtTwentyFolders) {
  start();
  struct Case {
    size_t folders;
    std::string note;
    double opacity;
  } cases[] = {
      {0, "Còn tạo được 20 thư mục.", 1},
      {19, "Còn tạo được 1 thư mục.", 1},
      {20, "Đã đủ 20 thư mục", 0.45},
  };
  // The folders add up over the cases: none, then 19 more, then one more. Each case makes only
  // what is missing.
  for (const Case& c : cases) {
    while (state->folderState().folders().size() < c.folders) makeFolder("F" + std::to_string(state->folderState().folders().size()), {bots[0]});
    openFoldersPage(*homePage, *state);
    settle();
    auto* screen = top<FoldersScreen>();
    ASSERT_NE(screen, nullptr);
    // Only the start of the note is compared. Both sides are std::string, so size() and substr()
    // count bytes alike, which matters as the Vietnamese letters take more than one.
    EXPECT_EQ(std::string(screen->note().get_text()).substr(0, c.note.size()), c.note) << c.folders;
    // GTK stores opacity in steps of 1/255, so 0.45 may read back slightly off, well within the
    // tolerance.
    EXPECT_NEAR(screen->createButton().get_opacity(), c.opacity, 0.01) << c.folders;
    // Without folders the card for all chats is the only one in its block, so it also closes it.
    EXPECT_EQ(dynamic_cast<FolderCard*>(key("folders-all"))->last(), c.folders == 0) << c.folders;
    click("folders-create");
    const bool editorOpened = top<FolderEditScreen>() != nullptr;
    // At 20 the button is still shown and can be pressed, but the press opens nothing.
    EXPECT_EQ(editorOpened, c.folders < 20) << c.folders;
    if (c.folders == 20) picture("folders_screen_full_vi");
    if (editorOpened) {
      // Takes the editor off first, as the folders page lies under it and goes with the pop below.
      navigator->pop();
      settle();
    }
    navigator->pop();
    settle();
  }
}

TEST_F(FolderScreensTest, DraggingARowSavesTheOrderOnceAndOnlyWhenItChanged) {
  start();
  const std::vector<int64_t> folders = {makeFolder("Một", {bots[0]}, "\U0001F680"), makeFolder("Hai", {bots[1]}),
                                        makeFolder("Ba", {})};
  openFoldersPage(*homePage, *state);
  settle();
  auto* screen = top<FoldersScreen>();
  ASSERT_NE(screen, nullptr);
  picture("folders_screen_vi");
  // Taken after the setup, so the checks below count only what the drags write.
  const size_t before = orderWrites();

  // Onto its own place: nothing is written.
  auto [x, y] = middleOf(*screen->handleOf(folders[0]));
  // Four pixels are too few to carry the row into another place.
  mouseDrag(x, y, x, y + 4);
  idle();
  EXPECT_EQ(orderWrites(), before);

  // The first one row down: second, first, third, written once.
  const int rowHeight = screen->rowOf(folders[0])->get_allocated_height();
  // The point measured before is still right, because the first drag left the order alone.
  mouseDrag(x, y, x, y + rowHeight);
  const std::vector<int64_t> expected = {folders[1], folders[0], folders[2]};
  ASSERT_TRUE(pump([&] { return screen->shownFolders() == expected; }));
  ASSERT_TRUE(pump([&] { return orderWrites() == before + 1; }));
  idle();
  // Read again after the idle work: pump() stops at the first write, and a second one would only
  // show here.
  EXPECT_EQ(orderWrites(), before + 1);
  EXPECT_EQ(serverFolders(), (std::vector<std::pair<std::string, size_t>>{{"Hai", 1}, {"Một", 1}, {"Ba", 0}}));

  // The screen closed under a held handle goes quietly and saves nothing.
  auto [heldX, heldY] = middleOf(*screen->handleOf(folders[2]));
  pointerTo(heldX, heldY);
  pointerButton(true);
  // One row up would put the third folder second. The order would have changed, so the missing
  // write below is due to the closing and not to an unchanged order.
  pointerGlide(heldX, heldY, heldX, heldY - rowHeight);
  // screen dangles from here on, and the button is released only after the page is gone.
  navigator->pop();
  settle();
  pointerButton(false);
  idle();
  EXPECT_EQ(top<FoldersScreen>(), nullptr);
  EXPECT_EQ(orderWrites(), before + 1);
}

TEST_F(FolderScreensTest, ARenameFromTheScreenClosesOnlyTheEditor) {
  start();
  const int64_t folder = makeFolder("Cũ", {bots[0]});
  openFoldersPage(*homePage, *state);
  settle();
  ASSERT_NE(top<FoldersScreen>(), nullptr);
  click("folder-row-" + std::to_string(folder));
  FolderEditScreen* editor = top<FolderEditScreen>();
  ASSERT_NE(editor, nullptr);
  // Clears the old title, so that the paste replaces it instead of joining it.
  editor->titleField().setValue(TextEditingValue::collapsed("", 0));
  type(editor->titleField(), "Mới");
  click("folder-save");
  ASSERT_TRUE(pump([&] { return top<FolderEditScreen>() == nullptr; }));
  settle();
  // Saving pops one route only, which brings the folders screen back to the top.
  EXPECT_NE(top<FoldersScreen>(), nullptr);
  EXPECT_EQ(serverFolders(), (std::vector<std::pair<std::string, size_t>>{{"Mới", 1}}));
}

TEST_F(FolderScreensTest, DeletingFromTheRowMenuAsksFirst) {
  start();
  const int64_t kept = makeFolder("Giữ", {bots[0]});
  const int64_t gone = makeFolder("Bỏ đi", {bots[1]});
  openFoldersPage(*homePage, *state);
  settle();
  auto* screen = top<FoldersScreen>();
  ASSERT_NE(screen, nullptr);

  // A held row opens the menu as a secondary click does, and its release opens no editor. The hold is
  // the desktop's long-press time, shortened here.
  g_object_set(gtk_settings_get_default(), "gtk-long-press-time", 20, nullptr);
  // The cancelled round comes first because the confirmed one removes the folder. It opens the
  // menu by holding the row, the second round by the secondary button.
  for (bool confirm : {false, true}) {
    auto [x, y] = middleOf(*screen->rowOf(gone));
    pointerTo(x, y);
    if (confirm) {
      pointerButton(true, 3);
      pointerButton(false, 3);
    } else {
      pointerButton(true);
      // The button stays down until the menu is there. Released earlier, it would be an ordinary
      // press on the row.
      ASSERT_TRUE(pump([&] { return shown(key("folders-row-delete")); }));
      pointerButton(false);
    }
    idle();
    EXPECT_EQ(top<FolderEditScreen>(), nullptr);
    ASSERT_TRUE(shown(key("folders-row-delete")));
    picture("folders_row_menu_vi");
    click("folders-row-delete");
    ASSERT_TRUE(shown(key("confirm-dialog")));
    click(confirm ? "confirm-ok" : "confirm-cancel");
    // After a cancel both the service and the screen still have the two folders, in their order.
    if (!confirm) {
      EXPECT_EQ(serverFolders().size(), 2u);
      EXPECT_EQ(screen->shownFolders(), (std::vector<int64_t>{kept, gone}));
    }
  }
  // The row goes once the delete has been answered, so the wait comes before the service is asked.
  ASSERT_TRUE(pump([&] { return screen->shownFolders() == std::vector<int64_t>{kept}; }));
  EXPECT_EQ(serverFolders(), (std::vector<std::pair<std::string, size_t>>{{"Giữ", 1}}));
}

}  // namespace
}  // namespace plimo::testing
