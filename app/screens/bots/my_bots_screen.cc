/*
 * Shows the account's bots as rows and runs what can be done with them: create, rename, change
 * token, delete, change picture, copy name or ID, open the chat. _load fetches the list into _bots
 * or leaves a message in _loadError, and _rebuild turns that state into rows, a note or a spinner.
 * The longer actions are coroutines in _steps, which the destructor cancels; only the delete
 * request is handed to the application state, so it outlives the screen. The rows' menus are
 * watched by one _guard, which keeps clicks behind an open menu from acting.
 */
#include "app/screens/bots/my_bots_screen.h"

#include <glibmm/main.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/settings.h>
#include <gtkmm/spinner.h>

#include <algorithm>
#include <utility>

#include "app/api/api_exception.h"
#include "app/api/groups_api.h"
#include "app/appearance/text_size.h"
#include "app/controls/confirm_in_app.h"
#include "app/controls/text_scale.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/records/created_bot.h"
#include "app/screens/avatar/avatar_editor.h"
#include "app/screens/bots/bot_form_dialog.h"
#include "app/screens/bots/token_reveal.h"
#include "app/screens/chat/rows/copy_chip.h"
#include "app/screens/groups/group_styles.h"
#include "app/screens/people/people_rows.h"
#include "app/screens/settings/open_avatar_editor.h"
#include "app/screens/settings/show_panel.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/groups/groups_state.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"
#include "toolkit/gesture_long_press.h"
#include "toolkit/menu_anchor.h"
#include "toolkit/navigator.h"
#include "toolkit/route.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

// The bot deletes screens confirmed, kept by the state so that they run to their end.
struct BotDeletes {
  async::TaskGroup steps{"bots"};
};

// Deletes the bot, tells the state and settles `outcome`; then brings the chat list up to date.
async::Task<void> deleteBot(AppState& state, int64_t bot, async::Deferred<void> outcome) {
  // Whatever either step throws is handed to the waiting screen through `outcome` instead of
  // ending this task with an error, and the chat list is then left as it was.
  try {
    co_await GroupsApi::deleteBot(state.api(), bot);
    state.deletes().botDeleted(bot);
  } catch (...) {
    outcome.reject(std::current_exception());
    co_return;
  }
  // Settled before the refresh, so the screen reloads its own list without waiting for the chats,
  // and a failing refresh can no longer be reported as a failed delete.
  outcome.resolve();
  co_await state.owned(state.refresher().refreshChats());
}

// Built once during static initialisation, so cssFontSize runs before any screen exists; each
// screen then passes the finished text to addScreenStyle.
const std::string kStyle =
    ".mybots-card { background-color: @plimo_panel; border: 1px solid @plimo_line; border-radius: 14px; }"
    ".mybots-name { font-size: " + cssFontSize(15.5) + "; font-weight: 600; color: @plimo_text; }"
    ".mybots-notice { background-color: alpha(@plimo_teal_fill, 0.16); border-radius: 12px; padding: 8px 12px; }"
    ".mybots-notice label { color: @plimo_text; }"
    ".mybots-error { color: @plimo_rose; }"
    ".mybots-icon { padding: 4px; }"
    ".mybots-menu { background-color: @plimo_panel; border: 1px solid @plimo_line; border-radius: 12px; padding: 4px; }"
    ".mybots-danger { color: @plimo_rose; }"
    ".mybots-fab { border-radius: 16px; padding: 10px 18px; }";

// A copy chip that does nothing while a menu of the screen is open, and that takes the row's copied
// mark from its sibling.
class BotChip : public chat::CopyChip {
 public:
  BotChip(async::Clock& clock, std::string text, std::string label, MenuGuard& guard)
      : chat::CopyChip(clock, std::move(text), std::move(label)), _guard(guard) {}
  // The row's other chip, set by _buildRow after both exist. Not owned: both chips sit in the same
  // box of the same row.
  BotChip* sibling = nullptr;

 protected:
  void on_clicked() override {
    // The row menu's copy entries reach this handler too, through clicked(), so they close their
    // menu before clicking; with the menu still counted as open the copy would be dropped here.
    if (_guard.menuOpen()) return;
    chat::CopyChip::on_clicked();
    // The sibling loses its mark only when this chip really shows one, so a click that copied
    // nothing leaves the earlier mark standing.
    if (copied() && sibling != nullptr) sibling->clearCopied();
  }

 private:
  MenuGuard& _guard;
};

// The width a row's chip takes for `text` in either of its states, measured on a chip of its own.
int chipWidth(async::Clock& clock, const std::string& text) {
  chat::CopyChip probe(clock, text, text);
  // GTK leaves hidden widgets out of size requests, so the probe must be shown before it is
  // measured, although it never enters a window.
  probe.show_all();
  int minimum = 0;
  int natural = 0;
  probe.get_preferred_width(minimum, natural);
  return natural;
}

// The button shows only a glyph, so the label is given as tooltip and accessible name. The result
// is managed: the caller has to put it into a container, which then owns it.
Gtk::Button* iconButton(const char* icon, const std::string& label, const std::string& key, bool danger = false) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->add(*groupGlyph(icon, danger ? "mybots-danger" : nullptr));
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_tooltip_text(label);
  button->get_accessible()->set_name(label);
  button->get_style_context()->add_class("mybots-icon");
  toolkit::setControlKey(*button, key);
  return button;
}

// Builds one full-width menu line. A null `icon` gives a text-only entry, as the row's context
// menu uses; `danger` colours both the glyph and the text.
Gtk::Button* menuItem(const char* icon, const std::string& label, const std::string& key, bool danger = false) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  if (icon != nullptr) line->pack_start(*groupGlyph(icon, danger ? "mybots-danger" : nullptr), Gtk::PACK_SHRINK);
  Gtk::Label* text = groupLabel(label, danger ? "mybots-danger" : "group-title");
  line->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  button->add(*line);
  button->set_relief(Gtk::RELIEF_NONE);
  button->get_accessible()->set_name(label);
  toolkit::setControlKey(*button, key);
  return button;
}

}  // namespace

// What one bot's row needs beyond its widgets. The guard and the click handlers keep plain
// pointers to the two controllers, so a Row stays at its heap address and only its unique_ptr
// moves between maps; both controllers must be taken from the guard with forget() before the Row
// is destroyed.
struct MyBotsScreen::Row {
  BotInfo bot;
  toolkit::MenuController menu;
  toolkit::MenuController actionsMenu;
  std::unique_ptr<toolkit::LongPressHelper> hold;
  Gtk::Widget* widget = nullptr;  // managed, in the list
};

MyBotsScreen::MyBotsScreen(AppState& state, bool panel, AvatarSources avatars)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _panel(panel),
      _avatars(avatars),
      _guard(state.environment().clock()),
      _noticeTimer(state.environment().clock()) {
  installGroupStyles();
  toolkit::addScreenStyle(kStyle);
  get_style_context()->add_class("group-screen");
  toolkit::setControlKey(*this, "mybots-screen");
  const std::string title(tr("Bot của tôi"));
  get_accessible()->set_name(title);
  buildPeopleBar(_bar, _close, _title, _panel ? "close" : "arrow_back", _panel ? "mybots-close" : "mybots-back", title);
  _close.signal_clicked().connect(_guard.unlessOpen([this] {
    if (toolkit::Navigator* navigator = toolkit::Navigator::near(*this)) navigator->maybePop();
  }));
  _content.pack_start(_bar, Gtk::PACK_SHRINK);

  _noticeText.set_xalign(0);
  _noticeText.set_line_wrap(true);
  toolkit::setControlKey(_noticeText, "mybots-notice");
  _stripLine.get_style_context()->add_class("mybots-notice");
  _stripLine.pack_start(*groupGlyph("check_circle"), Gtk::PACK_SHRINK);
  _stripLine.pack_start(_noticeText, Gtk::PACK_EXPAND_WIDGET);
  _stripLine.set_margin_start(16);
  _stripLine.set_margin_end(16);
  _stripLine.set_margin_bottom(8);
  _strip.add(_stripLine);
  _strip.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  _strip.set_transition_duration(260);
  _strip.set_reveal_child(false);
  _content.pack_start(_strip, Gtk::PACK_SHRINK);

  _list.set_margin_top(8);
  // The room under the last row lets it scroll clear of the create button, which _stage lays over
  // the list.
  _list.set_margin_bottom(100);
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.set_vexpand(true);
  _scroll.add(_list);
  toolkit::setControlKey(_scroll, "mybots-list");
  _stage.add(_scroll);
  auto* fabLine = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  fabLine->pack_start(*groupGlyph("add"), Gtk::PACK_SHRINK);
  fabLine->pack_start(*Gtk::make_managed<Gtk::Label>(std::string(tr("Tạo bot"))), Gtk::PACK_SHRINK);
  _createButton.add(*fabLine);
  _createButton.get_style_context()->add_class("group-filled");
  _createButton.get_style_context()->add_class("mybots-fab");
  _createButton.get_accessible()->set_name(std::string(tr("Tạo bot")));
  toolkit::setControlKey(_createButton, "create-bot");
  _createButton.set_halign(Gtk::ALIGN_END);
  _createButton.set_valign(Gtk::ALIGN_END);
  _createButton.set_margin_end(20);
  _createButton.set_margin_bottom(20);
  _createButton.signal_clicked().connect(_guard.unlessOpen([this] { _steps.add(_create()); }));
  _stage.add_overlay(_createButton);
  _content.pack_start(_stage, Gtk::PACK_EXPAND_WIDGET);

  // Escape closes the menus first; the route stays while a menu is open or closing.
  pack_start(*_guard.keepsRoute(*_guard.escapeCloses(*_guard.covers(_content))), Gtk::PACK_EXPAND_WIDGET);
  show_all();
  // Neither bots nor an error exist yet, so this first pass puts up the spinner that stays until
  // _load finishes.
  _rebuild();
  _steps.add(_load());
}

MyBotsScreen::~MyBotsScreen() {
  // The coroutines and the timer's callback use this object's members, so they are stopped before
  // anything is taken apart.
  _steps.cancelAll();
  _noticeTimer.stop();
  _guard.closeAll();
  for (auto& [id, row] : _rows) {
    // The widget goes first, while the controllers its anchor and handlers point to still live in
    // the Row; then the guard drops those controllers, before the Row itself is destroyed.
    delete row->widget;
    _guard.forget(row->menu);
    _guard.forget(row->actionsMenu);
  }
}

// The label keeps its last text after the strip folds up, so whether a notice is current is read
// from the strip and not from the text. It turns empty as soon as the folding starts.
std::string MyBotsScreen::notice() const { return _strip.get_reveal_child() ? std::string(_noticeText.get_text()) : ""; }

// Chooses the row layout for a width: whether the actions go into a menu, whether the picture is
// shown, and whether the chips are stacked. It reads _bots, so the answer can change with the list
// as well as with the width.
MyBotsScreen::Fit MyBotsScreen::_fitFor(int width) const {
  Fit fit;
  // A text scale of 1.1 gives 11 and counts as normal; 1.2 gives 12 and counts as large.
  const bool large = 10 * textScale() > 11.5;
  // The 52 is the picture's 40 and the gap of 12 after it, which large text does without because
  // it drops the picture.
  const int content = width - 32 - 20 - (large ? 0 : 52);
  // Large text puts the actions into a menu at any width. With normal text a width of 347 leaves
  // 243 for the content, and 99 after the 144, so the menu is used; 348 leaves exactly 100 and
  // keeps the buttons in the row.
  fit.actionsInMenu = large || content - 144 < 100;
  fit.withAvatar = !large;
  // One bot whose chips do not fit side by side stacks the chips of every row.
  async::Clock& clock = _state.environment().clock();
  if (_bots) {
    for (const BotInfo& bot : *_bots) {
      const std::string user = "@" + kit::truncateCodePoints(bot.username, 19);
      // The 6 is the spacing of the chips' box in _buildRow and has to follow it. At width 400
      // with normal text the content is 296, so chips of 150 and 90 need 246 and stay side by
      // side.
      const int need = chipWidth(clock, user) + 6 + chipWidth(clock, "ID " + std::to_string(bot.id));
      if (need > content) fit.chipsStacked = true;
    }
  }
  return fit;
}

void MyBotsScreen::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Box::on_size_allocate(allocation);
  const int width = std::min(allocation.get_width(), kMaxWidth);
  if (width == _width) return;
  _width = width;
  const int side = std::max(16, (allocation.get_width() - kMaxWidth) / 2 + 16);
  _list.set_margin_start(side);
  _list.set_margin_end(side);
  const Fit fit = _fitFor(width);
  if (fit == _fit) return;
  _fit = fit;
  // A layout change rebuilds the rows after this pass, not inside it.
  Glib::signal_idle().connect_once(sigc::track_obj([this] { _rebuild(); }, *this));
}

// Fetches the list and redraws. It handles an ApiException itself, so callers that await it go on
// after a failed load and never see that error.
async::Task<void> MyBotsScreen::_load() {
  // The steps end with the screen, so nothing below runs once it is gone.
  try {
    std::vector<BotInfo> bots = co_await GroupsApi::myBots(_state.api());
    _bots = std::move(bots);
    // _rebuild looks at the error first, so an old one left here would hide the list just fetched.
    _loadError.reset();
  } catch (const ApiException& e) {
    _loadError = e.error;
  }
  // New usernames can change whether the chips fit, so the layout is worked out again before the
  // rows are built. Before the first allocation the width is 0 and there is nothing to work it out
  // from.
  if (_width > 0) _fit = _fitFor(_width);
  _rebuild();
}

// Fills the list from the present state, in this order: error, still loading, no bots, rows. A
// failed reload therefore replaces rows that were already showing.
void MyBotsScreen::_rebuild() {
  // The rows' widgets are sorted below (kept ones come back); the notes and the spinner go.
  for (auto& [id, row] : _rows) {
    if (row->widget->get_parent() == &_list) _list.remove(*row->widget);
  }
  toolkit::dropChildren(_list);
  auto note = [this](const std::string& text, const char* style, const std::string& key) {
    Gtk::Label* label = groupLabel(text, style, false);
    label->set_xalign(0.5);
    label->set_justify(Gtk::JUSTIFY_CENTER);
    label->set_line_wrap(true);
    label->set_margin_top(40);
    toolkit::setControlKey(*label, key);
    _list.pack_start(*label, Gtk::PACK_SHRINK);
  };
  // Collects the rows in use after this pass. It stays empty when a note or the spinner is shown,
  // and then every old row is deleted at the end.
  std::map<int64_t, std::unique_ptr<Row>> kept;
  if (_loadError) {
    note(*_loadError, "mybots-error", "mybots-error");
  } else if (!_bots) {
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->set_size_request(24, 24);
    spinner->set_margin_top(40);
    spinner->start();
    toolkit::setControlKey(*spinner, "mybots-loading");
    _list.pack_start(*spinner, Gtk::PACK_SHRINK);
  } else if (_bots->empty()) {
    note(std::string(tr("Anh/chị chưa có bot nào.\nTạo bot để lấy token, rồi dùng token đó khi thêm bot trên CMS.")),
         "group-muted", "mybots-empty");
  } else {
    for (const BotInfo& bot : *_bots) {
      std::unique_ptr<Row> row;
      // A row keeps its widget (and its chips' state) while its bot and the layout stay.
      if (auto found = _rows.find(bot.id); found != _rows.end() && found->second->bot == bot) {
        // Moving the row out of _rows marks it as used: whatever is left there after the loop
        // belongs to bots that are gone or whose record changed, and is deleted below.
        row = std::move(found->second);
        _rows.erase(found);
      } else {
        row = _buildRow(bot);
      }
      _list.pack_start(*row->widget, Gtk::PACK_SHRINK);
      kept[bot.id] = std::move(row);
    }
  }
  for (auto& [id, row] : _rows) {
    delete row->widget;
    _guard.forget(row->menu);
    _guard.forget(row->actionsMenu);
  }
  _rows = std::move(kept);
  _list.show_all();
}

// Builds the row's widgets, its handlers and its menus. The handlers capture `bot` by value,
// because _load replaces the vector the argument comes from while the row may live on.
std::unique_ptr<MyBotsScreen::Row> MyBotsScreen::_buildRow(const BotInfo& bot) {
  auto row = std::make_unique<Row>();
  row->bot = bot;
  const std::string& u = bot.username;
  const std::string name = bot.name();
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  line->set_margin_top(12);
  line->set_margin_bottom(12);
  line->set_margin_start(16);
  line->set_margin_end(10);
  if (_fit.withAvatar) {
    auto* face = Gtk::make_managed<EditableAvatar>(
        _avatars, Avatar::Inputs{.id = bot.id, .name = name, .avatar = bot.avatar, .size = 40},
        _guard.unlessOpen([this, bot] { _changeAvatar(bot); }));
    toolkit::setControlKey(*face, "avatar-" + u);
    face->set_valign(Gtk::ALIGN_START);
    line->pack_start(*face, Gtk::PACK_SHRINK);
  }
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  auto* first = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  Gtk::Label* title = groupLabel(name, "mybots-name");
  toolkit::setControlKey(*title, "bot-name-" + u);
  first->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);

  // One table feeds both layouts, so an action keeps its label and control key wherever it is
  // placed: for the username `demo` renaming is `rename-demo` as a button and as a menu entry.
  struct Action {
    const char* id;
    std::string label;
    const char* icon;
    bool danger;
    std::function<void()> run;
  };
  const std::vector<Action> actions = {
      {"rename", std::string(tr("Đổi tên")), "edit", false, [this, bot] { _steps.add(_rename(bot)); }},
      {"rotate", std::string(tr("Đổi token")), "key", false, [this, bot] { _steps.add(_rotate(bot)); }},
      {"delete", std::string(tr("Xoá bot")), "delete", true, [this, bot] { _steps.add(_delete(bot)); }},
  };
  // Watched even when the layout shows plain buttons, so that the clean-up can forget both
  // controllers of a row without asking which layout it has.
  toolkit::MenuController* actionsMenu = &_guard.watch(row->actionsMenu);
  if (_fit.actionsInMenu) {
    auto menu = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    menu->get_style_context()->add_class("mybots-menu");
    for (const Action& action : actions) {
      Gtk::Button* item = menuItem(action.icon, action.label, std::string(action.id) + "-" + u, action.danger);
      // `run` is copied into the handler because the table is local to this call. These entries
      // are not wrapped in unlessOpen, since they are pressed while their menu is open.
      item->signal_clicked().connect([actionsMenu, run = action.run] {
        actionsMenu->close();
        run();
      });
      menu->pack_start(*item, Gtk::PACK_SHRINK);
    }
    menu->show_all();
    Gtk::Button* options = iconButton("more_vert", std::string(tr("Tuỳ chọn")), "actions-" + u);
    options->signal_clicked().connect([this, actionsMenu] { _guard.toggle(*actionsMenu); });
    first->pack_end(*_guard.anchor(*actionsMenu, std::move(menu), *options), Gtk::PACK_SHRINK);
  } else {
    // pack_end puts the first child at the far end, so walking the table backwards gives rename,
    // token, delete from left to right.
    for (auto action = actions.rbegin(); action != actions.rend(); ++action) {
      Gtk::Button* button = iconButton(action->icon, action->label, std::string(action->id) + "-" + u, action->danger);
      button->signal_clicked().connect(_guard.unlessOpen(action->run));
      first->pack_end(*button, Gtk::PACK_SHRINK);
    }
  }
  texts->pack_start(*first, Gtk::PACK_SHRINK);

  async::Clock& clock = _state.environment().clock();
  auto* userChip = Gtk::make_managed<BotChip>(clock, "@" + u, "@" + u, _guard);
  // The text copied and the text shown differ here: bot 42 shows "ID 42" and copies "42". The
  // username chip copies its @ as well.
  auto* idChip = Gtk::make_managed<BotChip>(clock, std::to_string(bot.id), "ID " + std::to_string(bot.id), _guard);
  userChip->sibling = idChip;
  idChip->sibling = userChip;
  userChip->set_tooltip_text(trf("Sao chép @{u}", {{"u", u}}));
  idChip->set_tooltip_text(trf("Sao chép ID {id}", {{"id", bot.id}}));
  toolkit::setControlKey(*userChip, "copy-username-" + u);
  toolkit::setControlKey(*idChip, "copy-id-" + u);
  auto* chips = Gtk::make_managed<Gtk::Box>(_fit.chipsStacked ? Gtk::ORIENTATION_VERTICAL : Gtk::ORIENTATION_HORIZONTAL, 6);
  userChip->set_halign(Gtk::ALIGN_START);
  idChip->set_halign(Gtk::ALIGN_START);
  chips->pack_start(*userChip, Gtk::PACK_SHRINK);
  chips->pack_start(*idChip, Gtk::PACK_SHRINK);
  texts->pack_start(*chips, Gtk::PACK_SHRINK);
  line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);

  // The row's context menu.
  toolkit::MenuController* menuController = &_guard.watch(row->menu);
  auto menu = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  menu->get_style_context()->add_class("mybots-menu");
  // Filled by the first item() call. The opening handler below copies this pointer, so the entries
  // have to be added before that handler is made.
  Gtk::Button* firstItem = nullptr;
  auto item = [&](const std::string& label, const std::string& key, std::function<void()> run) {
    Gtk::Button* entry = menuItem(nullptr, label, key);
    if (firstItem == nullptr) firstItem = entry;
    // The handler takes the controller pointer and `run` by value; `item` itself captures by
    // reference and is usable only during this call. Closing comes first because the copy chips
    // ignore clicks while a menu is open.
    entry->signal_clicked().connect([menuController, run = std::move(run)] {
      menuController->close();
      run();
    });
    menu->pack_start(*entry, Gtk::PACK_SHRINK);
  };
  item(std::string(tr("Mở trò chuyện")), "bot-menu-open", [this, bot] { _openChat(bot); });
  item(std::string(tr("Đổi ảnh đại diện")), "bot-menu-avatar", [this, bot] { _changeAvatar(bot); });
  item(std::string(tr("Sao chép @username")), "bot-menu-copy-username", [userChip] { userChip->clicked(); });
  item(std::string(tr("Sao chép ID")), "bot-menu-copy-id", [idChip] { idChip->clicked(); });
  menu->show_all();

  auto* card = Gtk::make_managed<Gtk::EventBox>();
  card->add(*line);
  card->get_style_context()->add_class("mybots-card");
  toolkit::setControlKey(*card, "bot-row-" + u);
  card->get_accessible()->set_name(name);
  card->add_events(Gdk::BUTTON_RELEASE_MASK);
  // The menu takes the keyboard at its first item once it stands, a frame after it opened.
  auto openMenu = [this, menuController, firstItem] {
    // Shared by the right click and the long press; while any watched menu is open a second one is
    // not opened over it.
    if (_guard.menuOpen()) return;
    menuController->open();
    // The idle call is bound to the item, so it is dropped if the row is deleted first, and it
    // checks again that the menu was not closed in between.
    Glib::signal_idle().connect_once(sigc::track_obj(
        [menuController, firstItem] {
          if (menuController->isOpen()) firstItem->grab_focus();
        },
        *firstItem));
  };
  card->signal_button_release_event().connect(
      [this, bot, openMenu](GdkEventButton* event) {
        if (event->button == 3) {
          openMenu();
          return true;
        }
        // After a long press the menu is already open when the button comes up, so the release
        // that ends the hold does not also open the chat.
        if (event->button != 1 || _guard.menuOpen()) return false;
        _openChat(bot);
        return true;
      },
      false);
  row->hold = std::make_unique<toolkit::LongPressHelper>(
      *card, toolkit::LongPressHelper::Handlers{.pressed = [openMenu](double, double) { openMenu(); }});
  toolkit::MenuAnchor* anchor = _guard.anchor(*menuController, std::move(menu), *card);
  // The anchor is the row's outermost widget, holding the card and owning the menu, so deleting
  // this one pointer takes the row's widgets with it.
  row->widget = anchor;
  anchor->show_all();
  return row;
}

void MyBotsScreen::_say(const std::string& text) {
  // Without this the timer of an earlier notice could fold the strip soon after the new text
  // appeared.
  _noticeTimer.stop();
  _noticeText.set_text(text);
  get_accessible()->set_description(text);
  _strip.set_reveal_child(true);
  _noticeTimer.start(kNoticeFor, [this] { _strip.set_reveal_child(false); });
}

// Makes sure the chats state knows the bot, then asks the home sections to open its chat. An entry
// already held there is kept and not overwritten.
void MyBotsScreen::_openChat(const BotInfo& bot) {
  if (_state.chatsState().bots().find(bot.id) == nullptr) _state.chatsState().bots().set(bot);
  // Copied out before the pop: it can destroy the screen and, with the row, the handler whose
  // captured bot the argument refers to.
  AppState& state = _state;
  const int64_t id = bot.id;
  if (_panel) {
    // The panel goes first; this screen may be gone after the pop.
    toolkit::Route* route = toolkit::Route::of(*this);
    // Pops only while this screen's route is on top; otherwise the pop would take away whatever
    // lies above it.
    if (route != nullptr && route->navigator() != nullptr && route->isCurrent()) route->navigator()->pop();
  }
  state.sections().requestOpen(id);
}

void MyBotsScreen::_changeAvatar(const BotInfo& bot) {
  openAvatarEditor(*this, _state, _avatars, bot.id, bot.name(), bot.username,
                   AvatarEditorTarget{.avatar = bot.avatar, .botId = bot.id});
}

// Asks for the bot, then shows its token. The submit function captures only the API and not the
// screen. A form that ends without a bot changes nothing, and no reload is made.
async::Task<void> MyBotsScreen::_create() {
  Api& api = _state.api();
  std::optional<CreatedBot> made =
      co_await askCreateBot(*this, std::string(tr("Tạo bot mới")), [&api](std::string username, std::string name) {
        return GroupsApi::createBot(api, std::move(username), std::move(name));
      });
  if (!made) co_return;
  // Added as a step of its own and not awaited, so the list is brought up to date behind the token
  // display instead of after it is closed.
  _steps.add(_load());
  const Account* me = _state.user();
  co_await showCreatedToken(*this, made->bot, std::move(made->token),
                            me != nullptr ? std::optional<int64_t>(me->id) : std::nullopt);
}

// Takes the bot by value, as _rotate and _delete do: the coroutine goes on after the click handler
// returned, and the reload may delete the row that started it.
async::Task<void> MyBotsScreen::_rename(BotInfo bot) {
  Api& api = _state.api();
  const int64_t id = bot.id;
  std::optional<BotInfo> renamed =
      co_await askRenameBot(*this, trf("Đổi tên @{u}", {{"u", bot.username}}), bot.name(),
                            [&api, id](std::string name) { return GroupsApi::renameBot(api, id, std::move(name)); });
  if (!renamed) co_return;
  // The groups state is told before the reload, so it has the new name even when fetching the list
  // fails. The notice follows in either case, since the rename itself succeeded.
  _state.groups().botRenamed(*renamed);
  co_await _load();
  _say(trf("Đã đổi tên thành \"{name}\".", {{"name", renamed->name()}}));
}

async::Task<void> MyBotsScreen::_rotate(BotInfo bot) {
  const bool confirmed =
      co_await confirmInApp(*this, trf("Đổi token @{u}?", {{"u", bot.username}}),
                            std::string(tr("Token cũ ngừng hoạt động ngay. Bot đang chạy bằng token cũ sẽ mất kết nối "
                                           "cho tới khi anh/chị cập nhật token mới.")),
                            std::string(tr("Đổi token")), ConfirmOptions{.danger = true})
          .wait();
  if (!confirmed) co_return;
  // The server and the owner of this moment, whatever happens while the token is fetched.
  Api& api = _state.api();
  const Account* me = _state.user();
  const std::optional<int64_t> owner = me != nullptr ? std::optional<int64_t>(me->id) : std::nullopt;
  const int64_t id = bot.id;
  // Holds a message only when the change failed; that text goes into the notice strip. The list is
  // not reloaded here.
  std::optional<std::string> failure =
      co_await rotateInTokenRoute(*this, bot, [&api, id] { return GroupsApi::rotateToken(api, id); }, owner);
  if (failure) _say(*failure);
}

async::Task<void> MyBotsScreen::_delete(BotInfo bot) {
  const bool confirmed =
      co_await confirmInApp(*this, trf("Xoá @{u}?", {{"u", bot.username}}),
                            std::string(tr("Xoá bot sẽ xoá luôn mọi cuộc trò chuyện và tệp của bot này. Không khôi phục được.")),
                            std::string(tr("Xoá bot")), ConfirmOptions{.danger = true})
          .wait();
  if (!confirmed) co_return;
  // The delete runs in the state's keeping: closing the screen cuts neither the request nor the
  // chat list's update; the screen only waits for the outcome.
  async::Deferred<void> outcome;
  // Both sides use the same Deferred: deleteBot settles its copy and the wait below ends. If the
  // screen closes meanwhile only the waiting is cancelled.
  _state.attached<BotDeletes>().steps.add(deleteBot(_state, bot.id, outcome));
  std::optional<std::string> failure;
  try {
    co_await outcome.wait();
    co_await _load();
  } catch (const ApiException& e) {
    failure = e.error;
  }
  if (failure) _say(*failure);
}

async::Deferred<void> openMyBots(Gtk::Widget& context, AppState& state, AvatarSources avatars) {
  // showPanel tells the builder which form it chose; the flag decides between the close and the
  // back button and whether opening a chat pops the screen first. `state` is held by reference and
  // must outlive the panel.
  return showPanel(context, [&state, avatars](bool asPanel) -> std::unique_ptr<Gtk::Widget> {
    return std::make_unique<MyBotsScreen>(state, asPanel, avatars);
  });
}

}  // namespace plimo
