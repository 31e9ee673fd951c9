// The application library's entry: the runner's engine view calls it once, on the main loop.

#include <glib-unix.h>
#include <glib.h>
#include <gio/gio.h>
#include <gtkmm/main.h>

#include <cairomm/context.h>
#include <cairomm/surface.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/avatar_bytes.h"
#include "app/appearance/theme_store.h"
#include "app/async/gobject_ptr.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/controls/avatar_view.h"
#include "app/controls/brand_mark.h"
#include "app/controls/paced_loop.h"
#include "app/controls/theme_bootstrap.h"
#include "app/desktop/autostart.h"
#include "app/desktop/desktop_keyring.h"
#include "app/desktop/desktop_presence.h"
#include "app/desktop/gio_notifications.h"
#include "app/desktop/gtk/gtk_desktop_window.h"
#include "app/desktop/gtk/main_window.h"
#include "app/desktop/gtk/network_changes.h"
#include "app/desktop/gtk/toast_args.h"
#include "app/desktop/gtk/toast_stack_view.h"
#include "app/desktop/notification_routing.h"
#include "app/desktop/quit_hooks.h"
#include "app/desktop/toast_log.h"
#include "app/desktop/tray_controller.h"
#include "app/desktop/tray_icon.h"
#include "app/desktop/tray_store.h"
#include "app/desktop/window_quit.h"
#include "app/kit/atomic_file.h"
#include "app/localisation/localisation.h"
#include "app/plimo_chat_app.h"
#include "app/screens/calls/call_ringing.h"
#include "app/screens/settings/tray_options.h"
#include "app/state/app_environment.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/events/live_events.h"
#include "app/state/calls/calls_state.h"
#include "app/state/history/history_state.h"
#include "app/state/people/people_state.h"
#include "app/state/theme/theme_sync.h"
#include "app/state/voice_chat/voice_chat_state.h"
#include "embed/engine.h"
#include "embed/entry_point.h"
#include "toolkit/accessible_mends.h"

namespace plimo {
namespace {

// The arguments the library received, as one JSON list on a debug line (G_MESSAGES_DEBUG=plimochat).
void logArguments(const std::vector<std::string>& arguments) {
  if (!g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, "plimochat")) {
    // Arguments need not be valid UTF-8; such bytes are written as U+FFFD.
    const std::string text =
        nlohmann::json(arguments).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    g_log("plimochat", G_LOG_LEVEL_DEBUG, "arguments %s", text.c_str());
  }
}

// Every text is looked up in the language of the system locale until the account's settings say
// otherwise. The locale is the one GLib reports for messages (g_get_language_names(): LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG, first one set wins), the same order GTK's own translations follow.
void adoptSystemLanguage() {
  const std::string_view language = languageForLocale(systemLanguageCode());
  setDeviceLanguage(language);
  setCurrentLanguage(language);
}

// The tray's picture: the brand mark, drawn once per run into the private cache folder (written
// beside and renamed, so the tray never reads half a file). "" when it cannot be written.
std::string writeTrayPicture(const std::filesystem::path& cacheFolder) {
  constexpr int kEdge = 64;
  try {
    if (!kit::makePrivateDir(cacheFolder)) return {};
    const std::filesystem::path path = cacheFolder / "plimochat-tray.png";
    const std::filesystem::path fresh = cacheFolder / "plimochat-tray.png.new";
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, kEdge, kEdge);
    paintBrandMark(Cairo::Context::create(surface), kEdge);
    surface->write_to_png(fresh.string());
    std::filesystem::rename(fresh, path);
    return path.string();
  } catch (const std::exception& error) {
    g_message("plimochat: tray: picture: %s", error.what());
    return {};
  }
}

// The installed icon's picture among the desktop's data folders, as they are now.
std::string installedIconPicture() {
  std::vector<std::string> folders{g_get_user_data_dir()};
  for (const gchar* const* folder = g_get_system_data_dirs(); *folder != nullptr; ++folder) folders.emplace_back(*folder);
  return desktop::installedIconPicture(folders);
}

// The variables the desktop files' places are read from, as they are now.
std::map<std::string, std::string> configEnvironment() {
  std::map<std::string, std::string> environment;
  for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
    if (const char* value = std::getenv(name)) environment[name] = value;
  }
  return environment;
}

// Everything the application owns, declared in dependency order: the environment first (the clock
// and the folders everything else leans on), the services on it, the application state on the
// environment, and the theme last, since attaching it may swap the palette at once. Made on the
// first entry and never torn down, like the engine the library runs in; a second engine view in the
// same process shares it, so the stored theme choice is read once and there is one style sheet on
// the screen.
class AppOwner {
 public:
  explicit AppOwner(embed::Engine& engine)
      : _environment(AppEnvironment::fromProcess()),
        _beat(_environment->clock()),
        _presence(_environment->clock()),
        _network(engine.messenger()),
        _state(std::make_unique<AppState>(*_environment)),
        _avatarPictures(_environment->origin().toString(), AvatarPictures::moduleFolder()),
        _themes(startThemes(themeStore(_environment->folders().config))) {
    // Attached last: a change of the desktop's preference may swap the palette from here on, and
    // everything a swap touches (palette, style sheet) is in place.
    _themes->controller().attach();
    // The state keeps the theme in step with the account's settings.
    _state->themeSync().bindThemes(&_themes->controller());
    // The state hears of connectivity changes for the whole run, like it lives for the whole run.
    _networkWatch = _network.listen([this](bool online) { _state->networkChanged(online); });
    // The paced animations sleep while the window cannot be seen (hidden to the tray or minimised),
    // told by the one record of the window's presence as soon as it knows.
    _presence.onVisible = [this](bool visible) { _beat.setWindowVisible(visible); };
    // A voice chat keeps message notifications quiet while it runs.
    _state->voiceChats().silenceNotifications = [this] { return _notices.silenceNotifications(); };
    // What the state's own exit steps need (a storage delete still in its undo time is sent and its
    // answer awaited, a live call is hung up and a live room left), each within its own bound; the
    // update installer waits for the same steps.
    _quitHooks.join("state", [this] { return _state->beforeExit(); }, AppState::kExitLimit);
  }

  PacedBeat& beat() { return _beat; }
  desktop::DesktopPresence& presence() { return _presence; }
  // The main window, once the first engine view has one; null before.
  desktop::MainWindow* mainWindow() { return _mainWindow.get(); }

  // Takes the window the first engine view sits in as the main window; later views share it.
  void takeWindow(GtkWindow* window, bool startHidden) {
    if (_mainWindow || window == nullptr) return;
    _mainWindow = std::make_unique<desktop::MainWindow>(window, _presence, startHidden);
    _desktopWindow = std::make_unique<desktop::GtkDesktopWindow>(*_mainWindow, _presence);
    _routeClose(*_desktopWindow);
    _listenForQuit();
    _unreadWatch = _state->chatsState().unreadShown().connect([this](int64_t count) {
      _unread = count;
      _mainWindow->showUnread(count);
      if (_tray) _desktopSteps.add(_tray->unread(static_cast<int>(std::min<int64_t>(count, 1000000))));
    });
    _frontWatch = _state->sections().frontWanted().connect([this] { _mainWindow->bringToFront(); });
    _noticeWatch = _state->events().noticesWanted().connect([this](const std::vector<MessageNotice>& notices) {
      for (const MessageNotice& notice : notices) _desktopSteps.add(_notify(notice));
    });
    _forgetWatch = _state->historyState().notificationsForgotten().connect(
        [this](const std::string& key) { _desktopSteps.add(_notices.forgetNotification(key)); });
    _settingsWatch = _state->signalChanged().connect([this] { _followState(); });
    // The user looking at the window has seen what the notifications said.
    _presence.onChange = [this] {
      const bool active = _presence.active();
      if (active && !_wasActive) _desktopSteps.add(_notices.forgetAllNotifications());
      _wasActive = active;
    };
    // An incoming call rings on the desktop even while the window is hidden.
    _ringing = std::make_unique<calls_view::CallRinging>(*_state, _notices, [this] { _mainWindow->bringToFront(); });
    _desktopSteps.add(_startDesktop(startHidden));
  }
  AppState& state() { return *_state; }
  // A ringer of its own on the desktop's notifications (the room calls' rings).
  std::unique_ptr<desktop::DesktopRinger> makeRinger() { return calls_view::platformRinger(_notices); }
  // The running tray, or null: none started yet, or no tray host answered.
  desktop::TrayController* tray() { return _tray.get(); }
  // Where the work that must end before an exit joins (a call's hang-up).
  desktop::QuitHooks& quitHooks() { return _quitHooks; }
  ThemeController& themes() { return _themes->controller(); }
  // What avatar views are handed: the state's book and the picture loader, both living for the run.
  AvatarSources avatarSources() { return {&_state->people().avatarBook(), &_avatarPictures}; }

 private:
  // Notifications first, then the tray (which waits up to 20 s for a tray host on a hidden start);
  // a hidden window nobody could bring back is shown instead.
  async::Task<void> _startDesktop(bool hidden) {
    const std::string installed = installedIconPicture();
    std::error_code error;
    // The brand mark drawn for this run; the installed icon's picture when it cannot be written.
    std::string picture = writeTrayPicture(_environment->folders().cache);
    if (picture.empty() && std::filesystem::exists(installed, error)) picture = installed;
    // Notifications name the installed icon, so the desktop shows the one of its theme; without one,
    // the picture.
    std::string icon = desktop::linuxIcon(installed, AvatarPictures::moduleFolder().string());
    if (icon.empty()) icon = picture;
    desktop::LinuxNotifier::Label openLabel = [] { return std::string(tr("Mở chat")); };
    desktop::LinuxNotifier::Label replyLabel = [] { return std::string(tr("Trả lời")); };
    co_await _notices.setupOnSessionBus("", icon, std::move(openLabel), std::move(replyLabel));
    desktop::LinuxAutostart autostart = desktop::LinuxAutostart::current();
    // Choices an earlier version kept in the desktop keyring come over once.
    desktop::FileTrayStore store(desktop::trayStorePath(configEnvironment()),
                                 [this](std::string key) { return _keyring.read(std::move(key)); });
    desktop::TrayController::DrawIcon draw = [picture](int badge) { return desktop::drawTrayIcon(badge, picture); };
    std::unique_ptr<desktop::TrayController> tray = co_await desktop::startTray(
        "", hidden, *_desktopWindow, std::move(autostart), std::move(store), std::move(draw), _environment->clock());
    if (!tray) {
      // A tray that failed to start gave the close button back; the quit without a tray takes it.
      _desktopWindow->preventClose(true);
      if (hidden) _mainWindow->bringToFront();
      co_return;
    }
    _tray = std::move(tray);
    setRunningTray(*_state, _tray.get());
    // Hiding the sign-in screen to the tray would leave nobody signed in and nothing to show for it.
    _tray->closeQuits = [this] { return _state->signInShown(); };
    _tray->pendingCleanup = [this] { return _pendingSignOut(); };
    _tray->beforeQuit = [this] { return _quitHooks.run(); };
    // A quit that failed leaves the application running: calls may start again.
    _tray->quitAborted = [this] { _state->calls().cancelExit(); };
    _tray->onNotificationsToggle = [this](bool on) -> async::Task<void> {
      co_await _state->accountPrefs().saveSettings(nlohmann::json{{"notifications", on}});
    };
    _tray->notifications(_state->accountPrefs().settings().notifications);
    _language = std::string(currentLanguage());
    co_await _tray->unread(static_cast<int>(std::min<int64_t>(_unread, 1000000)));
    co_await _tray->takeEarlierChoices();
  }

  // A sign-out under way, for a quit to wait for (bounded), so the server hears of it.
  std::optional<async::Deferred<void>> _pendingSignOut() {
    std::optional<async::Task<void>> signOut = _state->pendingSignOut();
    if (!signOut) return std::nullopt;
    async::Deferred<void> done;
    _desktopSteps.add([](async::Task<void> signOut, async::Deferred<void> done) -> async::Task<void> {
      try {
        co_await std::move(signOut);
      } catch (...) {
      }
      done.resolve();
    }(std::move(*signOut), done));
    return done;
  }

  // Every quit of the window goes through the same hooks: the tray's when a tray runs, else the
  // quit without one.
  void _routeClose(desktop::GtkDesktopWindow& window) {
    _windowQuit = std::make_unique<desktop::WindowQuit>(window, _environment->clock());
    _windowQuit->beforeQuit = [this] { return _quitHooks.run(); };
    _windowQuit->pendingCleanup = [this] { return _pendingSignOut(); };
    _windowQuit->quitAborted = [this] { _state->calls().cancelExit(); };
    window.onClose = [this] { _desktopSteps.add(_closeRequested()); };
    window.preventClose(true);
  }

  async::Task<void> _closeRequested() {
    try {
      if (_tray) {
        co_await _tray->onWindowCloseRequested();
      } else {
        co_await _windowQuit->quit();
      }
    } catch (const std::exception& error) {
      g_message("plimochat: close: %s", error.what());
    }
  }

  // The application's "quit" action and a termination signal: the quit the tray's menu starts, or
  // the quit without a tray.
  async::Task<void> _quitRequested() {
    try {
      if (_tray) {
        co_await _tray->onMenu("quit");
      } else {
        co_await _windowQuit->quit();
      }
    } catch (const std::exception& error) {
      g_message("plimochat: quit: %s", error.what());
    }
  }

  // The application's "quit" action (the desktop's own "Quit" of the application asks it), and
  // SIGTERM and SIGINT: the first one quits in order, a second one ends the process as the signal
  // would (the handler is gone by then).
  void _listenForQuit() {
    if (GApplication* application = g_application_get_default()) {
      _quitAction = async::adoptGObject(g_simple_action_new("quit", nullptr));
      g_signal_connect(_quitAction.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                         auto* owner = static_cast<AppOwner*>(self);
                         owner->_desktopSteps.add(owner->_quitRequested());
                       }),
                       this);
      g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(_quitAction.get()));
    }
    for (int signal : {SIGTERM, SIGINT}) {
      g_unix_signal_add(
          signal,
          [](gpointer self) -> gboolean {
            auto* owner = static_cast<AppOwner*>(self);
            owner->_desktopSteps.add(owner->_quitRequested());
            return G_SOURCE_REMOVE;
          },
          this);
    }
  }

  // A click on the notification opens its chat (in its section), which also brings the window up.
  async::Task<void> _notify(MessageNotice notice) {
    const int64_t chat = notice.chatId;
    const std::optional<HomeTab> tab = notice.tab;
    std::function<void()> open = [this, chat, tab] { _state->sections().requestOpen(chat, std::nullopt, tab); };
    co_await _notices.notifyNotice(notice, std::move(open));
  }

  // A sign-out takes every notification of the account away; the tray's label language and its
  // notifications entry follow the account.
  void _followState() {
    const bool signedIn = _state->user() != nullptr;
    if (_signedIn && !signedIn) _desktopSteps.add(_notices.forgetAllNotifications());
    _signedIn = signedIn;
    const bool signInShown = _state->signInShown();
    // A close from here on quits (G_MESSAGES_DEBUG=plimochat).
    if (signInShown && !_signInShown) g_log("plimochat", G_LOG_LEVEL_DEBUG, "sign-in shown");
    _signInShown = signInShown;
    if (!_tray) return;
    _tray->notifications(_state->accountPrefs().settings().notifications);
    const std::string language(currentLanguage());
    if (language == _language) return;
    _language = language;
    _desktopSteps.add(_tray->languageChanged());
  }

  std::unique_ptr<AppEnvironment> _environment;
  PacedBeat _beat;
  desktop::DesktopPresence _presence;
  NetworkChanges _network;
  // Lives for the whole run: the application never disposes it.
  std::unique_ptr<AppState> _state;
  // After the state it calls into, so it is cancelled before the state would go.
  NetworkChanges::Subscription _networkWatch;
  // Avatar pictures come from the default origin, bundled assets beside libappcore.so.
  AvatarPictures _avatarPictures;
  std::unique_ptr<Themes> _themes;
  std::unique_ptr<desktop::MainWindow> _mainWindow;
  std::unique_ptr<desktop::GtkDesktopWindow> _desktopWindow;
  desktop::NotificationRouting _notices{
      _environment->clock(),
      [this](std::string avatarKey) -> async::Task<std::optional<std::string>> {
        std::optional<std::filesystem::path> path = co_await _avatarPictures.path(avatarKey);
        if (!path) co_return std::nullopt;
        co_return path->string();
      },
      [this](int64_t avatarId) -> std::optional<std::string> {
        std::string key = _state->people().avatarBook().of(avatarId, "");
        if (key.empty()) return std::nullopt;
        return key;
      },
      [this](const std::string& id, const std::string& title, const std::string& body, bool silent,
             std::function<void()> onClick) {
        if (!_fallbackNotices) {
          GApplication* application = g_application_get_default();
          if (application == nullptr) return;
          _fallbackNotices = std::make_unique<desktop::GioNotifications>(application);
        }
        _fallbackNotices->notify(id, title, body, silent, std::move(onClick));
      }};
  std::unique_ptr<desktop::GioNotifications> _fallbackNotices;
  std::unique_ptr<calls_view::CallRinging> _ringing;
  // Before the tray, whose quit asks it and whose store reads it.
  desktop::QuitHooks _quitHooks{_environment->clock()};
  desktop::DesktopKeyring _keyring;
  std::unique_ptr<desktop::TrayController> _tray;
  // The quit while no tray runs (none answered, or the tray is still starting).
  std::unique_ptr<desktop::WindowQuit> _windowQuit;
  async::GObjectPtr<GSimpleAction> _quitAction;
  int64_t _unread = 0;
  std::string _language;
  bool _signedIn = false;
  bool _signInShown = false;
  // The presence starts focused.
  bool _wasActive = true;
  sigc::connection _unreadWatch;
  sigc::connection _frontWatch;
  sigc::connection _noticeWatch;
  sigc::connection _forgetWatch;
  sigc::connection _settingsWatch;
  // Declared last: its steps use everything above.
  async::TaskGroup _desktopSteps{"desktop"};
};

// A toast window's process: its cards, its theme and its log, and nothing of the application's state.
// On Linux the main window opens no toast window, so its messages reach nobody and go to the log.
class ToastProgram {
 public:
  explicit ToastProgram(std::vector<desktop::ToastArgs> cards)
      : _folders(AppFolders::fromProcess()),
        _themes(startThemes(themeStore(_folders.config))),
        _log(_folders.cache / "plimochat-toast.log", async::Clock::real()),
        _view(async::Clock::real(), [this](const std::string& method, const Json&) {
          _log.write("card window: " + method + " not delivered: no main window");
        }) {
    _themes->controller().attach();
    // The log's folder is private like every folder of ours; without it the lines are dropped.
    (void)kit::makePrivateDir(_folders.cache);
    if (!cards.empty()) setCurrentLanguage(languageForLocale(cards.back().lang));
    _view.setCards(std::move(cards));
  }

  GtkWidget* root() { return GTK_WIDGET(_view.gobj()); }

 private:
  AppFolders _folders;
  std::unique_ptr<Themes> _themes;
  desktop::ToastLog _log;
  desktop::ToastStackView _view;
};

// A toast window's command line makes this process a toast window for its whole life; false for a
// main window's.
bool runSubWindow(const std::vector<std::string>& arguments, embed::Engine& engine) {
  std::optional<std::vector<desktop::ToastArgs>> cards = desktop::ToastArgs::fromEntrypoint(arguments);
  if (!cards) return false;
  g_log("plimochat", G_LOG_LEVEL_DEBUG, "toast window with %zu cards", cards->size());
  // Never torn down, like the engine it is shown in.
  static ToastProgram* program = new ToastProgram(std::move(*cards));
  engine.setRootWidget(program->root());
  return true;
}

// The start-up: the state's boot, then the chat the first-message trace names, opened as the chat
// list opens one (nothing when the trace is off or names none).
async::Task<void> bootAndOpenTracedChat(AppState& state) {
  co_await state.boot();
  if (std::optional<int64_t> chat = state.environment().traceChat()) state.sections().requestOpen(*chat);
}

AppOwner& ownerFor(embed::Engine& engine) {
  static AppOwner* owner = new AppOwner(engine);
  return *owner;
}

}  // namespace

// `arguments` are the command-line arguments after the program name, unchanged.
void main(const std::vector<std::string>& arguments, embed::Engine& engine) {
  logArguments(arguments);
  adoptSystemLanguage();
  if (runSubWindow(arguments, engine)) return;
  AppOwner& owner = ownerFor(engine);
  // Not awaited: the root view shows the splash while the state boots and follows its notifications.
  // The boot runs once per state, so a second engine view joins the same run.
  async::spawn(bootAndOpenTracedChat(owner.state()), "boot");
  auto* root = Gtk::manage(new PlimoChatApp(owner.state(), owner.themes(), owner.beat(), owner.avatarSources()));
  root->setRingerFactory([&owner] { return owner.makeRinger(); });
  engine.setRootWidget(GTK_WIDGET(root->gobj()));
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(root->gobj()));
  const bool startHidden = std::find(arguments.begin(), arguments.end(), "--hidden") != arguments.end();
  owner.takeWindow(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, startHidden);
}

}  // namespace plimo

extern "C" int plimo_appcore_main(plimo::embed::Engine* engine) {
  if (engine == nullptr) return 1;
  try {
    // GTK is already running in the runner; only gtkmm's wrappers need setting up.
    Gtk::Main::init_gtkmm_internals();
    toolkit::mendAccessibles();
    plimo::main(engine->entryArguments(), *engine);
    return 0;
  } catch (const std::exception& e) {
    g_warning("plimochat: entry: %s", e.what());
  } catch (...) {
    g_warning("plimochat: entry: start failed");
  }
  return 1;
}
