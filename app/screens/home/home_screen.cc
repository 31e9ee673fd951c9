#include "app/screens/home/home_screen.h"

#include <glibmm/main.h>
#include <gtkmm/bin.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <exception>

#include "app/controls/confirm_in_app.h"
#include "app/controls/toast.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/screens/bots/my_bots_screen.h"
#include "app/screens/bots/quick_offer.h"
#include "app/screens/calls/call_peer_card.h"
#include "app/screens/chat/chat_screen.h"
#include "app/screens/chat/in_app_banner.h"
#include "app/screens/folders/folders_screen.h"
#include "app/screens/groups/group_create_screen.h"
#include "app/screens/home/account_menu.h"
#include "app/state/account/account_prefs.h"
#include "app/state/alerts/alerts_state.h"
#include "app/state/calls/calls_state.h"
#include "app/state/app_environment.h"
#include "app/state/chats/chats_state.h"
#include "app/state/quick/quick_calls.h"
#include "app/state/quick/quick_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/storage/storage_state.h"
#include "app/state/prefs/prefs_state.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"

namespace plimo {
namespace {

size_t indexOf(HomeTab tab) { return static_cast<size_t>(tab); }

// Runs `step` with nothing escaping into GLib's dispatch.
template <class Step>
void guarded(Step&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    logError("home", e);
  }
}

}  // namespace

// A pushed chat page: it holds the chat's view (owned by the screen's record, so that the view can
// move into the right pane) and tells the screen when its own width reaches the wide layout.
class HomeScreen::PushedPage : public Gtk::Bin {
 public:
  PushedPage(HomeScreen& home, uint64_t serial, Gtk::Widget& view) : _home(home), _serial(serial) {
    toolkit::setControlKey(*this, "chat-page");
    add(view);
    set_hexpand(true);
    set_vexpand(true);
  }
  ~PushedPage() override {
    // The view belongs to the record: leaving the page must not destroy it.
    if (get_child() != nullptr) remove();
  }

  bool lastWide() const { return _wide; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override {
    Gtk::Bin::on_size_allocate(allocation);
    _wide = allocation.get_width() >= kWideFrom;
    if (_wide) _home._pushedWide(_serial);
  }

 private:
  HomeScreen& _home;
  uint64_t _serial;
  bool _wide = false;
};

HomeScreen::HomeScreen(AppState& state, AvatarSources avatars, PacedBeat& beat)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _avatars(avatars),
      _guard(state.environment().clock()),
      _slots(HomeSlots{
          .state = state,
          .avatars = avatars,
          .beat = beat,
          .guard = _guard,
          .open = [this](int64_t chatId) { openChat(chatId); },
          .selectTab = [this](HomeTab tab) { selectTab(tab); },
          .badges = [this] { return _badges(); },
          .accountMenu = [this]() -> Gtk::Widget* {
            AccountMenuActions actions{
                .onOpen = [this](const BotInfo& chat) { openChat(chat.id); },
                .newGroup = [this](Gtk::Widget&) {
                  openGroupCreate(*this, _state, [this](const BotInfo& group) { _state.sections().requestOpen(group.id); },
                                  _avatars);
                },
                .folders = [this](Gtk::Widget&) { openFoldersPage(*this, _state, _avatars); },
                .myBots = [this](Gtk::Widget&) { openMyBots(*this, _state, _avatars); },
                .settings = [this](Gtk::Widget&) { _state.prefsState().requestSettings(); },
            };
            return Gtk::manage(new AccountMenu(_state, _guard, _avatars, std::move(actions)));
          },
          .wide = [this] { return _wide; },
          .selectedChat = [this] { return _wide ? _selected : std::nullopt; },
          .showCallPeer = [this](const BotInfo& profile) { return _selectCallPeer(profile); },
          .callPeer = [this] { return _wide ? callPeer() : std::nullopt; },
          .manageFolders = [this] { openFoldersPage(*this, _state, _avatars); },
      }),
      _tabBar(state.sections().tab(), {}, [this](HomeTab tab) { selectTab(tab); }) {
  toolkit::setControlKey(*this, "home-screen");
  set_hexpand(true);
  set_vexpand(true);

  // The section stack: every section's slot stays mounted; only the shown one is drawn.
  _stack.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  _stack.set_name("home-tabs");
  _stack.set_hhomogeneous(false);
  for (HomeTab tab : kHomeTabs) {
    // A section never shown is an empty box until its first visit.
    _pages[indexOf(tab)] = std::make_unique<Gtk::Box>();
    _frames[indexOf(tab)] = std::make_unique<TabVisible>(*_pages[indexOf(tab)], false);
    _stack.add(*_frames[indexOf(tab)], std::string(homeTabName(tab)));
  }
  _column.pack_start(_stack, Gtk::PACK_EXPAND_WIDGET);

  _rail = makeFolderRail(_slots);
  _railSlot.pack_start(*_rail, Gtk::PACK_EXPAND_WIDGET);
  _pane.set_hexpand(true);
  _row.pack_start(_railSlot, Gtk::PACK_SHRINK);
  _row.pack_start(_column, Gtk::PACK_EXPAND_WIDGET);
  _row.pack_start(_divider, Gtk::PACK_SHRINK);
  _row.pack_start(_pane, Gtk::PACK_EXPAND_WIDGET);
  _body.pack_start(_row, Gtk::PACK_EXPAND_WIDGET);
  _body.pack_start(_tabBar, Gtk::PACK_SHRINK);
  // While a chat shows in the right pane, Back closes that chat and the screen stays.
  _back = std::make_unique<BackHistoryScope>(_body, false, [this] { _select(std::nullopt); });
  // A chosen microphone or speaker going away (or coming back) is told over the whole home content.
  _deviceToasts = std::make_unique<voice_views::AudioDeviceToasts>(_state, *_guard.escapeCloses(*_guard.covers(*_back)));
  pack_start(*_deviceToasts, Gtk::PACK_EXPAND_WIDGET);
  show_all();
  // The layout alone shows or hides these.
  for (Gtk::Widget* view : std::initializer_list<Gtk::Widget*>{&_railSlot, &_divider, &_pane, &_tabBar}) {
    view->set_no_show_all(true);
  }
  _showPane();
  _applyLayout();

  // Begun, not awaited: the summary arrives on its own. Held by the screen so that it never outlives
  // the state (a detached step could resume on a state that is gone).
  _steps.add(_state.owned(_state.storage().loadStorage()));
  _stateSignals.push_back(
      _state.errors().connect([this](const std::string& text) { guarded([&] { toast(*this, text); }); }));
  _stateSignals.push_back(_state.warnings().connect(
      [this](const std::string& text) { guarded([&] { toast(*this, text, std::nullopt, true); }); }));
  _stateSignals.push_back(
      _state.sections().openRequests().connect([this](int64_t chatId) { guarded([&] { openRequested(chatId); }); }));
  // The one banner of the application; a tap opens the newest note's chat in its section.
  _stateSignals.push_back(_state.alerts().banners().connect([this](const InAppNote& note) {
    guarded([&] {
      std::weak_ptr<char> alive = _alive;
      chat::ChatBanner::show(
          *this, note,
          [this, alive](int64_t chatId) {
            if (!alive.expired()) guarded([&] { openRequested(chatId); });
          },
          _avatars);
    });
  }));
  _shown = _state.sections().tab();
  _visit(_shown);
  _stack.set_visible_child(*_frames[indexOf(_shown)]);
  _frames[indexOf(_shown)]->setVisible(true);
  _tabBar.update(_shown, _badges());
  auto woken = [this] {
    ++_wakes;
    _stateChanged();
  };
  _listening.watch(_state.coreChanges(), woken);
  _listening.watch(_state.sections().changes(), woken);
  _listening.watch(_state.accountPrefs().changes(), woken);
  _listening.watch(_state.calls().changes(), woken);
  _listening.watch(_state.prefsState().changes(), woken);
  _listening.watch(_state.quick().changes(), woken);
  signal_hierarchy_changed().connect(sigc::hide(sigc::mem_fun(*this, &HomeScreen::_followToplevel)));
  _followToplevel();
  // After the first frame: a request that came while no home screen listened, and the prompts.
  Glib::signal_idle().connect_once(sigc::mem_fun(*this, &HomeScreen::_firstFrame));
}

HomeScreen::~HomeScreen() {
  _alive.reset();
  for (auto& connection : _stateSignals) connection.disconnect();
  _listening.stop();
  // A banner up at sign-out leaves with the screen, at once.
  chat::ChatBanner::clear();
  for (auto& connection : _windowSignals) connection.disconnect();
  _layoutIdle.disconnect();
  _guard.closeAll();
  // The pane and the kept view leave their parents before the parents go.
  if (_paneView && _paneView->get_parent() == &_pane) _pane.remove(*_paneView);
}

std::vector<int64_t> HomeScreen::pushedChats() const {
  std::vector<int64_t> ids;
  for (const Pushed& pushed : _pushed) ids.push_back(pushed.chatId);
  return ids;
}

// ---- Layout --------------------------------------------------------------------------------------

void HomeScreen::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Box::on_size_allocate(allocation);
  const bool wide = allocation.get_width() >= kWideFrom;
  if (wide == _wide) return;
  _wide = wide;
  // The views are shown and hidden outside the allocation that decided it, before the next frame.
  if (!_layoutIdle.connected()) {
    _layoutIdle = Glib::signal_idle().connect(
        [this] {
          guarded([&] { _applyLayout(); });
          return false;
        },
        Glib::PRIORITY_HIGH_IDLE);
  }
}

void HomeScreen::_applyLayout() {
  if (_laidOut == _wide) return;
  _laidOut = _wide;
  _railSlot.set_visible(_wide);
  _divider.set_visible(_wide);
  _pane.set_visible(_wide);
  _tabBar.set_visible(!_wide);
  if (_wide) {
    _railSlot.show_all();
    _pane.show_all();
    _column.set_size_request(kSectionColumn, -1);
    // Set, not left to the pages inside, which would make the column take any width left.
    _column.set_hexpand(false);
    gtk_box_set_child_packing(_row.gobj(), GTK_WIDGET(_column.gobj()), FALSE, TRUE, 0, GTK_PACK_START);
  } else {
    _tabBar.show_all();
    _column.set_size_request(-1, -1);
    _column.set_hexpand(true);
    gtk_box_set_child_packing(_row.gobj(), GTK_WIDGET(_column.gobj()), TRUE, TRUE, 0, GTK_PACK_START);
  }
  _back->setActive(_wide && _selected.has_value());
  _slots.paneChanged.emit();
}

// ---- Sections ------------------------------------------------------------------------------------

void HomeScreen::_visit(HomeTab tab) {
  if (!_visited.insert(tab).second) return;
  TabVisible& frame = *_frames[indexOf(tab)];
  frame.remove();
  if (tab == HomeTab::calls) {
    _pages[indexOf(tab)] = std::make_unique<CallsSection>(_slots);
  } else {
    _pages[indexOf(tab)] = makeChatsSection(_slots, tab);
  }
  frame.add(*_pages[indexOf(tab)]);
  frame.show_all();
}

void HomeScreen::_stateChanged() {
  guarded([&] {
    _tabFollows();
    // The person card shows only in the Calls section of an account with calls.
    if (!_selected && (_cardShown() ? !_paneKey.starts_with("call-peer-") : _paneKey != _emptyPaneKey())) {
      _showPane();
    }
    _tabBar.update(_state.sections().tab(), _badges());
    _maybeAskPush();
    _maybeOfferQuick();
  });
}

void HomeScreen::_tabFollows() {
  const HomeTab now = _state.sections().tab();
  if (now == _shown) return;
  _shown = now;
  _visit(now);
  for (HomeTab tab : kHomeTabs) _frames[indexOf(tab)]->setVisible(tab == now);
  _stack.set_visible_child(*_frames[indexOf(now)]);
}

TabBadges HomeScreen::_badges() {
  TabBadges badges;
  for (HomeTab tab : kHomeTabs) badges[tab] = _state.sections().tabBadge(tab);
  return badges;
}

void HomeScreen::selectTab(HomeTab tab) {
  if (tab != _state.sections().tab()) {
    _state.sections().selectTab(tab);
    return;
  }
  // A re-tap of the shown section belongs to its chat list; the Calls section has none.
  if (tab != HomeTab::calls) _slots.retapped.emit(tab);
}

void HomeScreen::findBot() {
  if (_shown == HomeTab::calls) _state.sections().selectTab(HomeTab::bot);
  // The field takes the focus once the switched section is on screen.
  std::weak_ptr<char> alive = _alive;
  Glib::signal_idle().connect_once([this, alive] {
    if (!alive.expired()) _slots.botSearch.focus();
  });
}

// ---- Opening chats -------------------------------------------------------------------------------

void HomeScreen::openChat(int64_t chatId) {
  if (_wide) {
    _select(chatId);
  } else {
    _openNarrowChat(chatId);
  }
}

void HomeScreen::openRequested(int64_t chatId, std::optional<HomeTab> tab) {
  std::optional<HomeTab> target = tab;
  if (!target) target = _state.sections().takePendingTab(chatId);
  if (!target) {
    if (const BotInfo* profile = _state.chatsState().bots().find(chatId)) target = chatTab(*profile);
  }
  if (target == HomeTab::calls) {
    _popAboveFirst();
    _state.sections().selectTab(HomeTab::calls);
    return;
  }
  if (target) _state.sections().selectTab(*target);
  if (_windowWide()) {
    // The pages above the home screen stay.
    _select(chatId);
    return;
  }
  _popAboveFirst();
  _openNarrowChat(chatId);
}

bool HomeScreen::_windowWide() {
  Gtk::Widget* top = get_toplevel();
  return top != nullptr && top->get_is_toplevel() && top->get_allocated_width() >= kWideFrom;
}

void HomeScreen::_popAboveFirst() {
  toolkit::Navigator* navigator = toolkit::Navigator::of(*this);
  while (navigator != nullptr && navigator->depth() > 1) navigator->pop();
}

void HomeScreen::_select(std::optional<int64_t> chatId) {
  if (chatId == _selected) return;
  _selected = chatId;
  _showPane();
  _back->setActive(_wide && _selected.has_value());
  _slots.paneChanged.emit();
}

std::string HomeScreen::_emptyPaneKey() const {
  return _shown == HomeTab::calls ? "empty-pane-calls" : "empty-pane";
}

bool HomeScreen::_cardShown() const {
  const Account* user = _state.user();
  return !_selected && _callPeer && _shown == HomeTab::calls && user != nullptr && user->features.calls;
}

bool HomeScreen::_selectCallPeer(const BotInfo& profile) {
  if (!_wide) return false;
  _callPeer = profile;
  if (_selected) {
    _select(std::nullopt);
  } else {
    _showPane();
    _slots.paneChanged.emit();
  }
  return true;
}

void HomeScreen::_showPane() {
  std::shared_ptr<Gtk::Widget> view;
  std::string key = "chat";
  if (_selected && _selected == _keptChat && _keptView) {
    // The view that moved in from a pushed page keeps its state.
    view = _keptView;
  } else if (_selected) {
    view = _makeView(*_selected, /*embedded=*/true);
  } else if (_cardShown()) {
    key = "call-peer-" + std::to_string(_callPeer->id);
    if (key == _paneKey) return;
    const int64_t peer = _callPeer->id;
    std::weak_ptr<char> alive = _alive;
    view = std::make_shared<calls_view::CallPeerCard>(
        _state, *_callPeer,
        [this, alive, peer] {
          // After the click: the card that asked leaves the pane with it.
          Glib::signal_idle().connect_once([this, alive, peer] {
            if (alive.expired()) return;
            guarded([&] {
              _callPeer.reset();
              _select(peer);
            });
          });
        },
        _avatars);
  } else {
    key = _emptyPaneKey();
    if (key == _paneKey) return;
    view = std::make_shared<EmptyPane>([this] { findBot(); }, _shown == HomeTab::calls);
  }
  _paneKey = key;
  if (view == _paneView) return;
  if (_paneView && _paneView->get_parent() == &_pane) _pane.remove(*_paneView);
  _paneView = std::move(view);
  _pane.pack_start(*_paneView, Gtk::PACK_EXPAND_WIDGET);
  _paneView->show_all();
}

std::shared_ptr<Gtk::Widget> HomeScreen::_makeView(int64_t chatId, bool embedded) {
  // The view closes itself through the screen, wherever it is at the time: a pushed page, or the
  // pane it moved into.
  auto self = std::make_shared<Gtk::Widget*>(nullptr);
  std::weak_ptr<char> alive = _alive;
  std::shared_ptr<Gtk::Widget> view = makeChatView(
      _state, chatId, embedded,
      [this, alive, self] {
        if (!alive.expired()) _closeView(*self);
      },
      _avatars,
      [this, alive](int64_t other) {
        if (!alive.expired()) openChat(other);
      });
  *self = view.get();
  return view;
}

void HomeScreen::_closeView(Gtk::Widget* view) {
  if (view == _paneView.get()) {
    _select(std::nullopt);
    return;
  }
  for (const Pushed& pushed : _pushed) {
    if (pushed.view.get() != view) continue;
    if (toolkit::Navigator* navigator = pushed.route->navigator(); navigator != nullptr && pushed.route->isCurrent()) {
      navigator->maybePop();
    }
    return;
  }
}

void HomeScreen::_openNarrowChat(int64_t chatId) {
  toolkit::Navigator* navigator = toolkit::Navigator::of(*this);
  if (navigator == nullptr) return;
  Pushed pushed;
  pushed.serial = _nextSerial++;
  pushed.chatId = chatId;
  std::shared_ptr<Gtk::Widget> view = _makeView(chatId, /*embedded=*/false);
  pushed.view = view;
  auto page = std::make_unique<PushedPage>(*this, pushed.serial, *view);
  pushed.page = page.get();
  toolkit::Route& route = navigator->push(std::make_unique<toolkit::PageRoute>(std::move(page), /*swipeBack=*/true));
  pushed.route = &route;
  const uint64_t serial = pushed.serial;
  std::weak_ptr<char> alive = _alive;
  // A page that leaves the navigator, by Back, a drag, a pop or a move into the pane, leaves the
  // record with it.
  route.onPopped([this, alive, serial](const std::any&) {
    if (alive.expired()) return;
    std::erase_if(_pushed, [&](const Pushed& p) { return p.serial == serial; });
  });
  _pushed.push_back(std::move(pushed));
}

void HomeScreen::_pushedWide(uint64_t serial) {
  std::weak_ptr<char> alive = _alive;
  // After the frame: the allocation that noticed it is still under way.
  Glib::signal_idle().connect_once([this, alive, serial] {
    if (alive.expired()) return;
    guarded([&] { _movePushed(serial); });
  });
}

void HomeScreen::_movePushed(uint64_t serial) {
  auto at = std::find_if(_pushed.begin(), _pushed.end(), [&](const Pushed& p) { return p.serial == serial; });
  // The page left the navigator meanwhile, or is no longer wide; or something lies over the pushed
  // chats (a dialog), which they wait for.
  if (at == _pushed.end() || !at->page->lastWide() || !_pushed.back().route->isCurrent()) return;
  // A copy: each pop takes its record out of the list.
  std::vector<Pushed> moving = _pushed;
  const Pushed last = moving.back();
  // The topmost view leaves its page before the pages go.
  last.page->remove();
  for (auto it = moving.rbegin(); it != moving.rend(); ++it) {
    toolkit::Navigator* navigator = it->route->navigator();
    if (navigator == nullptr || !it->route->isCurrent()) break;
    navigator->pop();
    // Removed, not animated out.
    it->route->motion().setValue(0);
  }
  _keptChat = last.chatId;
  _keptView = last.view;
  if (auto* screen = dynamic_cast<chat::ChatScreen*>(last.view.get())) screen->becomeEmbedded();
  _selected.reset();
  _select(last.chatId);
}

// ---- Keys ----------------------------------------------------------------------------------------

void HomeScreen::_followToplevel() {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (window != nullptr && !window->get_is_toplevel()) window = nullptr;
  if (window == _window) return;
  for (auto& connection : _windowSignals) connection.disconnect();
  _windowSignals.clear();
  _keysDown.clear();
  _window = window;
  if (_window == nullptr) return;
  // Before the window hands the key to the focused widget: the shortcuts work wherever the focus is.
  _windowSignals.push_back(
      _window->signal_key_press_event().connect(sigc::mem_fun(*this, &HomeScreen::_tabKey), false));
  _windowSignals.push_back(
      _window->signal_key_release_event().connect(sigc::mem_fun(*this, &HomeScreen::_keyUp), false));
}

bool HomeScreen::_keyUp(GdkEventKey* event) {
  _keysDown.erase(event->hardware_keycode);
  return false;
}

bool HomeScreen::_tabKey(GdkEventKey* event) {
  if (event->type != GDK_KEY_PRESS) return false;
  // GDK repeats a held key as presses without releases.
  if (!_keysDown.insert(event->hardware_keycode).second) return false;
  if (toolkit::Route* route = toolkit::Route::of(*this); route != nullptr && !route->isCurrent()) return false;
  const guint modifiers = event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_META_MASK |
                                          GDK_SUPER_MASK | GDK_HYPER_MASK);
  if (modifiers != GDK_CONTROL_MASK) return false;
  std::optional<HomeTab> tab;
  switch (event->keyval) {
    case GDK_KEY_1:
      tab = HomeTab::bot;
      break;
    case GDK_KEY_2:
      tab = HomeTab::people;
      break;
    case GDK_KEY_3:
      tab = HomeTab::calls;
      break;
    default:
      return false;
  }
  guarded([&] { _state.sections().selectTab(*tab); });
  return true;
}

// ---- First frame, prompts and panels -------------------------------------------------------------

void HomeScreen::_firstFrame() {
  guarded([&] {
    if (std::optional<int64_t> pending = _state.sections().takePendingOpen()) openRequested(*pending);
    if (_state.takeKeychainWriteProblem()) {
      toast(*this, std::string(tr("Không lưu được phiên đăng nhập trên máy này: lần mở sau sẽ phải đăng nhập lại.")));
    }
    _maybeAskPush();
  });
}

void HomeScreen::_maybeAskPush() {
  const bool askPush = _state.prefsState().askPush();
  const bool askNotify = !askPush && _state.prefsState().askNotify();
  if ((!askPush && !askNotify) || _permissionUp) return;
  _permissionUp = true;
  _steps.add(_askPush(askNotify));
}

void HomeScreen::_maybeOfferQuick() {
  if (_quickUp || !_state.quick().offerQuick()) return;
  _quickUp = true;
  // Not one of the screen's steps: a put-off answer is still recorded when the screen goes first.
  async::spawn(
      [](HomeScreen* self, std::weak_ptr<char> alive, async::Task<void> offer) -> async::Task<void> {
        co_await std::move(offer);
        if (!alive.expired()) self->_quickUp = false;
      }(this, _alive, offerQuickSheet(*this, appQuickCalls(_state.quick()))),
      "quick sign-in");
}

async::Task<void> HomeScreen::_askPush(bool askNotify) {
  const std::string text = std::string(tr(
      askNotify ? "PLIMO Chat sẽ báo cho anh/chị khi bot trả lời hoặc có tin mới trong nhóm, kể cả khi cửa sổ đã đóng. "
                  "Có thể tắt bất cứ lúc nào trong Cài đặt hệ thống."
                : "PLIMO Chat sẽ báo cho anh/chị khi bot trả lời hoặc có tin mới trong nhóm, kể cả lúc không mở ứng "
                  "dụng. Có thể tắt bất cứ lúc nào trong Cài đặt."));
  async::Deferred<bool> asked =
      confirmInApp(*this, std::string(tr("Bật thông báo?")), text, std::string(tr("Cho phép thông báo")),
                   ConfirmOptions{.cancel = std::string(tr("Để sau"))});
  const bool answer = co_await asked.wait();
  // The step belongs to the screen: from here on the screen is still there.
  if (askNotify) {
    _state.prefsState().allowNotify(answer);
  } else {
    _state.prefsState().allowPush(answer);
  }
  _permissionUp = false;
}

}  // namespace plimo
