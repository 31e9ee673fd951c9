#pragma once

// Every pinned message of one chat, page by page as the server gives them, with who pinned each and
// when. From it the user jumps to a message, unpins one or all, and in a bot chat switches each pin's
// "always remembered" mark while a line and a meter show the chat's remember budget. A filter shows
// the remembered pins only. It follows the chat's pin snapshot in the app state: a change made
// anywhere reloads the list; answers that a newer start overtook are dropped.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include "app/async/change_watch.h"
#include "app/controls/avatar_view.h"
#include "app/async/task.h"
#include "app/records/pin_page.h"
#include "app/screens/chat/panel/chat_panel.h"

namespace plimo {
class AppState;
struct BotInfo;
}

namespace plimo::chat {

class PinsPanel : public Gtk::Box {
 public:
  struct Hooks {
    std::function<void(int64_t messageId)> onGo;
    std::function<void()> onClose;
  };
  // The distance from the list's end at which the next page is asked for.
  static constexpr double kNearEnd = 200;

  // `state` outlives the panel.
  // Without a picture loader in `avatars` the pinners show their letter tiles.
  PinsPanel(AppState& state, int64_t chatId, PanelForm form, Hooks hooks, AvatarSources avatars = {});
  ~PinsPanel() override;
  // How many state changes reached the panel.
  int64_t wakes() const { return _wakes; }  // test seam

  size_t listed() const { return _items.size(); }
  int64_t total() const { return _total; }
  // Page requests made so far (first and next pages).
  int64_t requests() const { return _requests; }
  // The near-end check, also run by the list's scrolling.
  void nearEnd();

 private:
  using Marker = std::tuple<int64_t, std::string, int64_t, int64_t>;
  // Everything a build of the panel reads, from the panel and from the app state: a state change
  // that leaves it alone (a message or a typing mark in another chat) rebuilds nothing.
  struct Shown {
    std::vector<PinListItem> items;
    std::vector<std::tuple<int64_t, std::string, std::string>> pinners;
    std::vector<std::string> pinnedWhen;
    int64_t total = 0, all = 0, remembered = 0;
    int64_t rememberCount = 0, rememberChars = 0, maxCount = 0, maxChars = 0;
    bool rememberedOnly = false, loaded = false, failed = false, moreFailed = false;
    bool isBot = false, canManage = false, saved = false;
    std::string profileName;
    std::set<int64_t> toggling;
    std::string language;
    uint32_t text = 0;  // the palette in force
    bool operator==(const Shown&) const = default;
  };
  // Everything one card reads: a card whose inputs stay is kept across the panel's builds.
  struct CardInputs {
    PinListItem item;
    std::tuple<int64_t, std::string, std::string> pinner;
    std::string pinnedWhen;
    bool isBot = false, canManage = false, toggling = false;
    std::string language;
    uint32_t text = 0;
    bool operator==(const CardInputs&) const = default;
  };
  struct KeptCard {
    CardInputs inputs;
    Gtk::Widget* widget = nullptr;  // managed; in the list after every build
  };
  Shown _shownNow() const;
  CardInputs _cardInputs(const PinListItem& item) const;
  const BotInfo* _profile() const;
  bool _isBot() const;
  bool _canManage() const;
  std::optional<Marker> _marker() const;
  int64_t _all() const;
  int64_t _rememberedCount() const;
  void _took(const PinPage& page);
  async::Task<void> _first(int64_t generation);
  async::Task<void> _more();
  void _reload();
  void _pick(bool rememberedOnly);
  void _changed();
  async::Task<void> _unpin(PinListItem item);
  async::Task<void> _unpinAll();
  async::Task<void> _toggle(PinListItem item);
  std::string _refusal(const std::exception_ptr& error) const;
  void _go(int64_t messageId);
  void _close();
  void _checkAfterFrame();
  void _rebuild();
  Gtk::Widget* _header();
  Gtk::Widget* _chips();
  Gtk::Widget* _content();
  // The card of `item`: the one shown before when its inputs are the same, else a new one.
  Gtk::Widget* _card(const PinListItem& item);
  Gtk::Widget* _buildCard(const PinListItem& item);
  Gtk::Widget* _footer();
  // The pinner's id, name and avatar id.
  std::tuple<int64_t, std::string, std::string> _pinner(const PinListItem& item) const;

  AppState& _state;
  const int64_t _chat;
  const PanelForm _form;
  Hooks _hooks;

  std::vector<PinListItem> _items;
  int64_t _total = 0;
  int64_t _allTotal = 0;
  bool _rememberedOnly = false;
  int64_t _rememberCount = 0;
  int64_t _rememberChars = 0;
  int64_t _maxCount = PinPage::kDefaultMaxCount;
  int64_t _maxChars = PinPage::kDefaultMaxChars;
  std::set<int64_t> _toggling;
  AvatarSources _avatars;
  // Toggled pins whose switch waits for the first page of the list loading now.
  std::set<int64_t> _awaitingPage;
  bool _loaded = false;
  bool _failed = false;
  bool _loading = false;
  bool _moreFailed = false;
  int64_t _generation = 0;
  int64_t _requests = 0;
  std::optional<Marker> _seen;
  std::optional<Shown> _drawn;  // what the last build showed
  std::map<int64_t, KeptCard> _cards;  // by message id
  std::set<int64_t> _cardsPlaced;      // the cards the build under way has placed

  Gtk::Box _top{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::ScrolledWindow _scroller;
  Gtk::Box _list{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Box _bottom{Gtk::ORIENTATION_VERTICAL, 0};
  // The core of the state and the chat's pins: no other area wakes the panel.
  async::ChangeWatch _stateChanged;
  int64_t _wakes = 0;
  sigc::connection _scrolled;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo::chat
