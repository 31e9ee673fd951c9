/*
 * Puts the account button into the home screen, with the menu that drops from it. The button's
 * avatar follows the state's core changes, while the menu's content is made only when it is
 * opened. The guard opens and closes the menu, and a chosen entry first closes what is open and
 * then runs its action. Signing out is the one action carried out here; the others are handed in
 * by the owner and may be left empty.
 */
#include "app/screens/home/account_menu.h"

#include <atk/atk.h>
#include <gtkmm/separator.h>

#include <exception>

#include "app/controls/confirm_in_app.h"
#include "app/controls/copyable_id.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/screens/home/home_frame_styles.h"
#include "app/state/chats/chats_state.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"

namespace plimo {
namespace {

constexpr double kButtonAvatar = 34;
constexpr double kHeaderAvatar = 44;

// With nobody signed in only the size is set, and the other inputs keep their defaults.
Avatar::Inputs accountAvatar(const Account* user, double size) {
  Avatar::Inputs in;
  in.size = size;
  if (user != nullptr) {
    in.id = user->id;
    in.name = user->name;
    in.avatar = user->avatar;
  }
  return in;
}

}  // namespace

AccountMenu::AccountMenu(AppState& state, MenuGuard& guard, AvatarSources avatars, AccountMenuActions actions)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
      _state(state),
      _guard(guard),
      _avatars(avatars),
      _actions(std::move(actions)),
      _avatar(avatars, accountAvatar(state.user(), kButtonAvatar)) {
  installHomeFrameStyles();
  // The guard now knows a member of this object, so the destructor has to call forget, and the
  // guard must outlive the menu.
  _guard.watch(_menu);
  toolkit::setControlKey(_button, "account-menu");
  _button.get_style_context()->add_class("account-menu");
  _button.set_relief(Gtk::RELIEF_NONE);
  _button.set_tooltip_text(std::string(tr("Tài khoản")));
  _button.add(_avatar);
  _button.set_valign(Gtk::ALIGN_CENTER);
  _button.signal_clicked().connect(sigc::mem_fun(*this, &AccountMenu::_pressed));

  auto card = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  card->get_style_context()->add_class("account-menu-card");
  // Kept before the card is moved into the anchor. The pointer does not own the card and is good
  // only while the anchor holds it.
  _entries = card.get();
  _anchor = _guard.anchor(_menu, std::move(card), _button);
  // No tooltip over an open menu.
  _anchor->signalOpened().connect([this] { _button.set_has_tooltip(false); });
  // Setting the text also turns has_tooltip on again, which undoes what opening did.
  _anchor->signalClosed().connect([this] { _button.set_tooltip_text(std::string(tr("Tài khoản"))); });
  pack_start(*_anchor, Gtk::PACK_SHRINK);
  _followAccount();
  // Subscribed after the first _followAccount, so the button is right from the start and later
  // changes only refresh it. An open menu is not rebuilt by a change.
  _listening.watch(_state.coreChanges(), [this] {
    ++_wakes;
    _followAccount();
  });
}

// Closed first, while the guard still watches the menu, and then forgotten, so the guard keeps no
// reference to a destroyed member.
AccountMenu::~AccountMenu() {
  _menu.close();
  _guard.forget(_menu);
}

// Runs at the start and after every core change, and copes with no account: a plain avatar and an
// empty description. The name stays fixed, and only the description carries the person.
void AccountMenu::_followAccount() {
  const Account* user = _state.user();
  _avatar.setInputs(accountAvatar(user, kButtonAvatar));
  // Assistive tools hear whose account the button opens.
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(_button.gobj()));
  atk_object_set_name(accessible, std::string(tr("Tài khoản")).c_str());
  atk_object_set_description(accessible, user != nullptr ? user->name.c_str() : "");
}

void AccountMenu::_pressed() {
  // Built fresh for each opening: the saved chat and the account may have changed since.
  if (!_menu.isOpen()) _buildMenu(*_entries);
  // A press on an open menu closes it; its entries are left alone in that case, since rebuilding
  // them would serve nobody.
  _guard.toggle(_menu);
}

// Lists the entries from top to bottom, with "-" for a separator. A child without a control key
// gives its widget name, which is what the name "header" is for. _pressed fills the box, so before
// the first opening the list is empty.
std::vector<std::string> AccountMenu::entryKeys() const {
  std::vector<std::string> keys;
  for (Gtk::Widget* child : _entries->get_children()) {
    if (dynamic_cast<Gtk::Separator*>(child) != nullptr) {
      keys.push_back("-");
    } else {
      std::string key = toolkit::controlKey(*child);
      keys.push_back(key.empty() ? std::string(child->get_name()) : key);
    }
  }
  return keys;
}

// Closing first lets an action open a dialog or a screen without the menu above it. The catch
// keeps an exception out of GTK's signal code, but covers only what is thrown before action
// returns, not a task that it merely starts.
void AccountMenu::_choose(const std::function<void()>& action) {
  _guard.closeAll();
  try {
    if (action) action();
  } catch (const std::exception& e) {
    logError("home", e);
  }
}

void AccountMenu::_buildMenu(Gtk::Box& menu) {
  // The box is reused for every opening; without this the entries would pile up.
  toolkit::dropChildren(menu);
  const Account* user = _state.user();

  // The header: avatar, name, "@" and the username, the copyable id.
  auto* region = new CopyableIdHitRegion();
  region->set_name("header");
  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  header->get_style_context()->add_class("account-menu-header");
  header->set_size_request(248 + 32, -1);
  header->pack_start(*Gtk::manage(new Avatar(_avatars, accountAvatar(user, kHeaderAvatar))), Gtk::PACK_SHRINK);
  auto* names = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  // Without an account the header still gets built: an empty name, a bare "@" and the id 0.
  auto* name = Gtk::manage(new Gtk::Label(user != nullptr ? user->name : ""));
  name->get_style_context()->add_class("account-menu-name");
  auto* handle = Gtk::manage(new Gtk::Label("@" + (user != nullptr ? user->username : "")));
  handle->get_style_context()->add_class("account-menu-handle");
  for (Gtk::Label* label : {name, handle}) {
    label->set_xalign(0);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_single_line_mode(true);
    names->pack_start(*label, Gtk::PACK_SHRINK);
  }
  auto* id = Gtk::manage(new CopyableId(user != nullptr ? user->id : 0));
  id->set_halign(Gtk::ALIGN_START);
  names->pack_start(*id, Gtk::PACK_SHRINK);
  header->pack_start(*names, Gtk::PACK_EXPAND_WIDGET);
  region->add(*header);
  menu.pack_start(*Gtk::manage(region), Gtk::PACK_SHRINK);
  menu.pack_start(*Gtk::manage(new Gtk::Separator()), Gtk::PACK_SHRINK);

  // Captures the locals by reference, so it may be used only within this call. The click handler
  // runs much later and therefore owns its action and holds only this.
  auto entry = [&](const std::string& key, std::string_view text, const char* icon, const char* look,
                   std::function<void()> action) {
    auto* button = Gtk::manage(new Gtk::Button());
    toolkit::setControlKey(*button, key);
    button->set_relief(Gtk::RELIEF_NONE);
    button->get_style_context()->add_class("account-menu-entry");
    if (look != nullptr) button->get_style_context()->add_class(look);
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
    auto* glyph = Gtk::manage(new Gtk::Label(icon));
    glyph->get_style_context()->add_class("plimo-icon");
    auto* label = Gtk::manage(new Gtk::Label(std::string(text)));
    label->set_xalign(0);
    row->pack_start(*glyph, Gtk::PACK_SHRINK);
    row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    button->add(*row);
    button->signal_clicked().connect([this, action = std::move(action)] { _choose(action); });
    menu.pack_start(*button, Gtk::PACK_SHRINK);
  };
  // Each action runs with the account menu as its context, after the menu has closed.
  auto withContext = [this](const std::function<void(Gtk::Widget&)>& open) {
    // open is copied, because the handler outlives the parameter. An owner's empty function makes
    // the entry close the menu and do nothing more.
    return [this, open] {
      if (open) open(*this);
    };
  };
  if (std::optional<BotInfo> saved = _state.chatsState().savedChat()) {
    // The chat is copied as it was at opening, so the click does not depend on the state's record
    // still being there.
    entry("menu-saved", tr("Tin nhắn lưu trữ"), "bookmark", "saved", [this, chat = *saved] {
      if (_actions.onOpen) _actions.onOpen(chat);
    });
  }
  entry("menu-new-group", tr("Tạo nhóm"), "group_add", nullptr, withContext(_actions.newGroup));
  entry("menu-folders", tr("Thư mục chat"), "folder_copy", nullptr, withContext(_actions.folders));
  entry("menu-mybots", tr("Bot của tôi"), "smart_toy", nullptr, withContext(_actions.myBots));
  entry("menu-settings", tr("Cài đặt"), "settings", nullptr, withContext(_actions.settings));
  menu.pack_start(*Gtk::manage(new Gtk::Separator()), Gtk::PACK_SHRINK);
  // The coroutine is added to _steps so it can go on after the click handler has returned.
  entry("menu-signout", tr("Đăng xuất"), "logout", "danger", [this] { _steps.add(_signOut()); });
  menu.show_all();
}

// _choose has already closed the menu when this starts, so the question stands alone. Any answer
// but a yes ends it with nothing changed.
async::Task<void> AccountMenu::_signOut() {
  async::Deferred<bool> asked =
      confirmInApp(*this, std::string(tr("Đăng xuất")),
                   std::string(tr("Anh/chị sẽ cần đăng nhập lại trên thiết bị này.")), std::string(tr("Đăng xuất")));
  const bool confirmed = co_await asked.wait();
  if (!confirmed) co_return;
  // The state runs the sign-out as its own step: when the root gate drops the home screen, and this
  // menu with it, only this wait ends.
  AppState& state = _state;
  co_await state.owned(state.signOut());
}

}  // namespace plimo
