#pragma once

// The views the home screen places in its slots: the chat list of the Bot and Chats sections, the
// folder rail, the Calls section, the empty right pane and the page of an opened chat. Each is made
// by one factory here, so a slot's view is swapped in one place when its own screen lands.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <sigc++/signal.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/change_watch.h"
#include "app/controls/avatar_view.h"
#include "app/controls/menu_guard.h"
#include "app/controls/paced_loop.h"
#include "app/screens/home/home_search_view.h"
#include "app/screens/home/home_tab_bar.h"
#include "app/screens/people/calls_soon.h"
#include "app/state/app_state.h"

namespace plimo {

namespace calls_view {
class CallsTab;
}
class SectionAppBar;

// What the home screen hands the views of its slots; everything must outlive those views.
struct HomeSlots {
  AppState& state;
  AvatarSources avatars;
  PacedBeat& beat;
  MenuGuard& guard;
  // The home screen's open path for a chat of a section's list.
  std::function<void(int64_t chatId)> open;
  // The section action of the tab bar and the rail.
  std::function<void(HomeTab)> selectTab;
  // The section badges as the home screen computes them.
  std::function<TabBadges()> badges;
  // A new account menu for a section's app bar (managed).
  std::function<Gtk::Widget*()> accountMenu;
  // The layout the home screen shows, and the chat its right pane shows (none in the narrow layout,
  // where no row is marked selected); `paneChanged` tells when either changes.
  std::function<bool()> wide;
  std::function<std::optional<int64_t>()> selectedChat;
  // The person card of the Calls section in the right pane: shows it for a profile and answers true
  // in the wide layout; answers false in the narrow one, where the section shows the card itself.
  // `callPeer` is the profile the pane's card is of (none in the narrow layout).
  std::function<bool(const BotInfo&)> showCallPeer;
  std::function<std::optional<int64_t>()> callPeer;
  sigc::signal<void()> paneChanged;
  // A tap on the tab of the chat section already shown: its list goes to the top, or on to the next
  // folder with something unread.
  sigc::signal<void(HomeTab)> retapped;
  // Opens the chat folders page.
  std::function<void()> manageFolders;
  // The search fields of the bot and people sections, for the home screen's find-a-bot action.
  SearchFocusLink botSearch;
  SearchFocusLink peopleSearch;
};

// One chat section (bot or people): its app bar, the chat list and the update bar.
std::unique_ptr<Gtk::Widget> makeChatsSection(HomeSlots& slots, HomeTab tab);
// The chat list of a section. The section's real list takes this place: its opened chats go to
// `slots.open`, it follows `slots.paneChanged` (the layout and the pane's chat) and runs its re-tap on
// `slots.retapped` for its own section.
std::unique_ptr<Gtk::Widget> makeChatList(HomeSlots& slots, HomeTab tab);
// The folder rail of the wide layout, with the section items at its top.
std::unique_ptr<Gtk::Widget> makeFolderRail(HomeSlots& slots);
// The view of an opened chat: in the right pane (`embedded`, with a close action) or on a pushed page.
// It shows people's pictures from `avatars`; `onOpenChat` opens another chat from it in the narrow
// layout.
std::unique_ptr<Gtk::Widget> makeChatView(AppState& state, int64_t chatId, bool embedded,
                                          std::function<void()> onClose, AvatarSources avatars,
                                          std::function<void(int64_t)> onOpenChat);

// A secondary screen that is still to come: a page with a back arrow and its title, keyed `key`.
std::unique_ptr<Gtk::Widget> makePanelPage(const std::string& key, const std::string& title);

// The Calls section: its app bar, and the call history when the account has calls.
class CallsSection : public Gtk::Box {
 public:
  explicit CallsSection(HomeSlots& slots);
  ~CallsSection() override;

  bool callsOn() const { return _on; }
  calls_view::CallsTab* tab() { return _tab.get(); }
  CallsSoon* soon() { return _soon.get(); }  // test seam
  // How often a change of the areas it shows woke it.
  int64_t wakes() const { return _wakes; }  // test seam

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void _follow();

  HomeSlots& _slots;
  AppState& _state;
  bool _on = false;
  SectionAppBar* _bar = nullptr;
  std::unique_ptr<CallsSoon> _soon;  // while the account has no calls
  std::unique_ptr<calls_view::CallsTab> _tab;  // while it has
  // The session (the account's calls feature).
  async::ChangeWatch _listening;
  int64_t _wakes = 0;
};

// The right pane with no chat selected: the brand mark, a line of help and the find-a-bot button.
class EmptyPane : public Gtk::Box {
 public:
  // `besideCalls`: the pane stands beside the Calls section and says so.
  EmptyPane(std::function<void()> findBot, bool besideCalls);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::function<void()> _findBot;
};

}  // namespace plimo
