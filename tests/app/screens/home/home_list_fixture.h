#pragma once

// Anna signed in against the service double with bot chats that hold messages, and the home chat
// list (or the folder rail) in a real window over an overlay host, as the home screen shows them.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/controls/menu_guard.h"
#include "app/controls/paced_loop.h"
#include "app/localisation/localisation.h"
#include "app/screens/home/chat_list_section.h"
#include "app/state/app_state.h"
#include "app/state/health/connection_health.h"
#include "app/state/folders/folders_state.h"
#include "app/state/storage/storage_state.h"
#include "tests/app/screens/unrelated_changes.h"
#include "tests/app/screens/state_window.h"
#include "toolkit/overlay_host.h"

namespace plimo::testing {

// The real pointer through the X server's test extension (home_list_pointer.cc); each call lets GTK
// take what the server sent.
void fakePointerMove(Gtk::Window& window, int x, int y);
void fakePointerButton(bool down, unsigned button);

class HomeListTest : public StateWindowTest {
 protected:
  HomeListTest() {
    setCurrentLanguage("vi");
    window.set_default_size(420, 640);
  }
  ~HomeListTest() override {
    guard.closeAll();
    if (window.get_child() != nullptr) window.remove();
    host.reset();
    section.reset();
    content.reset();
    setCurrentLanguage("vi");
  }

  // Quiet bots, each with a chat holding one message from it, the first bot's the oldest.
  std::vector<int64_t> botsWithChats(const std::vector<std::string>& names) {
    std::vector<int64_t> ids;
    for (const std::string& name : names) {
      const int64_t bot = service.createBot(name, "quiet").id;
      ids.push_back(bot);
      post(bot, "xin chào từ " + name);
    }
    return ids;
  }
  // The bot's chat as the double keys it (made by Anna's first look at it).
  int64_t chatKey(int64_t bot) {
    if (auto known = _keys.find(bot); known != _keys.end()) return known->second;
    service.call("GET", "/api/v1/chats/" + std::to_string(bot) + "/messages", nullptr,
                 {{"Authorization", "Bearer " + anna.token}});
    nlohmann::json chats = service.control("GET", "/_control/chats?account=" + std::to_string(anna.id));
    for (const auto& chat : chats["chats"]) {
      if (chat["seen_as"].get<int64_t>() == bot) return _keys[bot] = chat["id"].get<int64_t>();
    }
    ADD_FAILURE() << "no chat with " << bot;
    return 0;
  }
  // A message from the bot, pushed to Anna's socket when she is signed in.
  void post(int64_t bot, const std::string& text) {
    service.control("POST", "/_control/messages", {{"chat", chatKey(bot)}, {"from", bot}, {"text", text}});
  }
  // Signed in with the home socket up and the folders loaded.
  void signInLive(const std::string& username = "anna") {
    signIn(username);
    ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
    runStep(state->folderState().loadFolders())->get();
    scope.settle(20);
  }
  int64_t makeFolder(const std::string& title, std::vector<int64_t> chats, const std::string& emoji = "") {
    auto made = run(state->folderState().createFolder(title, emoji, std::move(chats)))->get();
    EXPECT_TRUE(made.has_value()) << title;
    return made.value_or(0);
  }

  // Changes the folder views do not show.
  std::vector<UnrelatedChange> unrelatedTo(int64_t bot) {
    return typingPinsAndStorage(*state, bot, [this] { runStep(state->storage().loadStorage())->get(); });
  }

  // A template, so that only the tests that show a section include the sections' header.
  template <class State = AppState>
  void showSection(HomeTab tab) {
    static_cast<State&>(*state).sections().selectTab(tab);
    section = std::make_unique<ChatListSection>(*state, AvatarSources{}, beat, tab, &guard);
    show(*section);
  }
  void show(Gtk::Widget& view) {
    host = std::make_unique<toolkit::OverlayHost>(clock, view);
    window.add(*host);
    window.show_all();
    ASSERT_TRUE(pump([&] { return window.get_mapped() && view.get_mapped(); }));
    idle();
  }
  // The chats of the shown page's rows on screen, top first.
  std::vector<int64_t> shownChats() {
    std::vector<int64_t> ids;
    FolderPage* page = section->shownPage();
    if (page == nullptr || page->list() == nullptr) return ids;
    page->list()->layoutNow();
    for (const auto& key : page->list()->visibleKeys()) ids.push_back(std::stoll(key));
    return ids;
  }
  // The first widget under `root` (itself included) for which `match` holds, or null.
  static Gtk::Widget* findWidget(Gtk::Widget& root, const std::function<bool(Gtk::Widget&)>& match) {
    if (match(root)) return &root;
    if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
      for (Gtk::Widget* child : container->get_children()) {
        if (Gtk::Widget* found = findWidget(*child, match)) return found;
      }
    }
    return nullptr;
  }
  ChatTile* tile(int64_t chat) {
    FolderPage* page = section->shownPage();
    if (page == nullptr || page->list() == nullptr) return nullptr;
    return dynamic_cast<ChatTile*>(page->list()->rowWidget(std::to_string(chat)));
  }
  // Moves virtual time in frame steps while both loops run: slides and centring end.
  void frames(std::chrono::milliseconds time) {
    for (auto gone = std::chrono::milliseconds(0); gone < time; gone += std::chrono::milliseconds(16)) {
      clock.advance(std::chrono::milliseconds(16));
      pump([] { return true; });
    }
    idle();
  }
  void picture(const std::string& name) { StateWindowTest::picture(window, name); }

  // The real pointer through the X server's test extension, as a hand moves it: gestures see the
  // presses and measure speeds from the events' times.
  void pointerTo(int x, int y) { fakePointerMove(window, x, y); }
  void pointerButton(bool down, unsigned button = 1) { fakePointerButton(down, button); }
  // Ten steps a few milliseconds apart, the button held.
  void pointerGlide(int fromX, int fromY, int toX, int toY) {
    for (int i = 1; i <= 10; ++i) {
      g_usleep(5000);
      pointerTo(fromX + (toX - fromX) * i / 10, fromY + (toY - fromY) * i / 10);
    }
  }
  void mouseDrag(int fromX, int fromY, int toX, int toY) {
    pointerTo(fromX, fromY);
    pointerButton(true);
    pointerGlide(fromX, fromY, toX, toY);
    pointerButton(false);
    idle();
  }
  // The middle of `widget` in the window's coordinates.
  std::pair<int, int> middleOf(Gtk::Widget& widget) {
    int x = 0, y = 0;
    widget.translate_coordinates(window, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2, x, y);
    return {x, y};
  }

  PacedBeat beat{clock};
  MenuGuard guard{clock};
  Gtk::Window window;
  std::unique_ptr<toolkit::OverlayHost> host;
  std::unique_ptr<ChatListSection> section;
  std::unique_ptr<Gtk::Widget> content;

 private:
  std::map<int64_t, int64_t> _keys;
};

}  // namespace plimo::testing
