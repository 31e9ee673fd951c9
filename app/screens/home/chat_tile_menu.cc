/*
 * Fills the card of a tile's menu with entries to pin, mute, mark as read and file one chat in
 * folders. The constructor makes the fixed entries once; update() then re-reads the state into
 * their texts, visibility and sensitivity and builds the folder entries anew. An entry with an
 * action goes through _run(), which closes the menu first and acts in a later turn of the main
 * loop. The two entries without one, for muting and for folders, unfold a list below themselves
 * and leave the menu open.
 */
#include "app/screens/home/chat_tile_menu.h"

#include <glibmm/main.h>
#include <gtkmm/separator.h>
#include <gtkmm/togglebutton.h>

#include <algorithm>

#include "app/async/task.h"
#include "app/controls/home_list_style.h"
#include "app/localisation/localisation.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/folders/folders_state.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"

namespace plimo {
namespace {

Gtk::Label* iconLabel(const char* icon) {
  auto* glyph = Gtk::manage(new Gtk::Label(icon));
  glyph->get_style_context()->add_class("plimo-icon");
  glyph->get_style_context()->add_class("tile-menu-icon");
  glyph->set_size_request(20, -1);
  return glyph;
}

// The entry's text is its accessible name; the icon is not read.
void setEntryText(Gtk::Button& entry, const std::string& text) {
  // Relies on the layout _entry() gives: a box with the icon at 0 and the label at 1. Another
  // layout would break the cast or make at() throw.
  auto* row = dynamic_cast<Gtk::Box*>(entry.get_child());
  auto children = row->get_children();
  if (auto* label = dynamic_cast<Gtk::Label*>(children.at(1))) label->set_text(text);
  entry.get_accessible()->set_name(text);
}

}  // namespace

ChatTileMenu::ChatTileMenu(AppState& state, int64_t chatId, Actions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _state(state), _chat(chatId), _actions(std::move(actions)) {
  useHomeListStyle();
  set_size_request(240, -1);
  pack_start(_main, Gtk::PACK_SHRINK);
  // The texts of this entry and of the night one are left empty for update() to set. The pin state
  // is read when the action runs, not now, so the entry toggles whatever holds then.
  _pin = &_entry(_main, "menu-pin", "push_pin", "", [this] {
    async::spawn(_state.owned(_state.sections().setPinned(_chat, !_state.sections().isPinned(_chat))), "home");
  });
  _unmute = &_entry(_main, "menu-unmute", "notifications", std::string(tr("Bật thông báo")),
                    [this] { async::spawn(_state.owned(_state.sections().setMute(_chat, "")), "home"); });
  // The empty action keeps this entry away from _run(), so a press unfolds the choices and the
  // menu stays open.
  _mute = &_entry(_main, "menu-mute", "notifications_off", std::string(tr("Tắt thông báo")), {});
  _mute->signal_clicked().connect([this] { _muteChoices.set_reveal_child(!_muteChoices.get_reveal_child()); });
  _muteBox.get_style_context()->add_class("tile-menu-sub");
  _entry(_muteBox, "menu-mute-always", "volume_off", std::string(tr("Tắt luôn")),
         [this] { async::spawn(_state.owned(_state.sections().setMute(_chat, "always")), "home"); });
  _night = &_entry(_muteBox, "menu-mute-night", "bedtime", "",
                   [this] { async::spawn(_state.owned(_state.sections().setMute(_chat, "night")), "home"); });
  _muteChoices.add(_muteBox);
  // show_all() passes over _muteChoices because of the flag set below, so its box has to be shown
  // here.
  _muteBox.show();
  _muteChoices.set_transition_duration(0);
  _main.pack_start(_muteChoices, Gtk::PACK_SHRINK);
  // The anchor shows its card with show_all: entries that depend on the state stay as update() left them.
  for (Gtk::Widget* entry : {static_cast<Gtk::Widget*>(_unmute), static_cast<Gtk::Widget*>(_mute),
                             static_cast<Gtk::Widget*>(&_muteChoices)}) {
    entry->set_no_show_all(true);
  }
  _readAll = &_entry(_main, "menu-read-all", "done_all", std::string(tr("Đọc tất cả")),
                     [this] { async::spawn(_state.owned(_state.sections().readAll(_chat)), "home"); });
  auto& add = _entry(_main, "menu-add-to-folder", "folder", std::string(tr("Thêm vào thư mục")), {});
  add.signal_clicked().connect([this] { _folderChoices.set_reveal_child(!_folderChoices.get_reveal_child()); });
  _folderBox.get_style_context()->add_class("tile-menu-sub");
  _folderChoices.add(_folderBox);
  _folderChoices.set_transition_duration(0);
  _main.pack_start(_folderChoices, Gtk::PACK_SHRINK);
  show_all();
  update();
}

Gtk::Button& ChatTileMenu::_entry(Gtk::Box& into, const std::string& key, const char* icon, const std::string& text,
                                  std::function<void()> action, std::optional<bool> checked) {
  Gtk::Button* entry = nullptr;
  if (checked) {
    // A checkable entry: assistive tools read whether it is checked. Set before the action is
    // connected, since setting it clicks.
    auto* toggle = Gtk::manage(new Gtk::ToggleButton());
    toggle->set_active(*checked);
    entry = toggle;
  } else {
    entry = Gtk::manage(new Gtk::Button());
  }
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->pack_start(*iconLabel(icon), Gtk::PACK_SHRINK);
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_xalign(0);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  label->set_max_width_chars(28);
  row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  entry->add(*row);
  entry->set_relief(Gtk::RELIEF_NONE);
  entry->get_style_context()->add_class("tile-menu-entry");
  entry->get_accessible()->set_name(text);
  toolkit::setControlKey(*entry, key);
  // _run() takes its own copy of the action, which therefore outlives an entry removed before it
  // runs.
  if (action) entry->signal_clicked().connect([this, action = std::move(action)] { _run(action); });
  into.pack_start(*entry, Gtk::PACK_SHRINK);
  // Folder entries are also made by later updates, after the constructor's show_all(), so an entry
  // shows itself.
  entry->show_all();
  return *entry;
}

void ChatTileMenu::_run(std::function<void()> action) {
  // The menu closes now and the action runs after this turn: the state shows the change at once and
  // notifies, and the menu's entries (the pressed one too) are made again on that notification.
  if (_actions.close) _actions.close();
  // track_obj ties the call to the menu's lifetime: if the menu is destroyed before the idle turn,
  // the action is dropped and its captured this is not used.
  Glib::signal_idle().connect_once(sigc::track_obj([action = std::move(action)] { action(); }, *this));
}

void ChatTileMenu::collapse() {
  _muteChoices.set_reveal_child(false);
  _folderChoices.set_reveal_child(false);
}

void ChatTileMenu::update() {
  const bool pinned = _state.sections().isPinned(_chat);
  setEntryText(*_pin, std::string(pinned ? tr("Bỏ ghim") : tr("Ghim lên đầu")));
  const std::string mute = _state.accountPrefs().chatPref(_chat).mute;
  // Muting and unmuting exclude each other: with mute "night" the unmute entry shows and the
  // choices are hidden, so changing to "always" takes unmuting first.
  _unmute->set_visible(!mute.empty());
  _mute->set_visible(mute.empty());
  _muteChoices.set_visible(mute.empty());
  const UserSettings settings = _state.accountPrefs().settings();
  setEntryText(*_night, trf("Tắt ban đêm ({from}–{to})", {{"from", settings.nightStart}, {"to", settings.nightEnd}}));
  auto unread = _state.chatsState().unreadCounts().find(_chat);
  _readAll->set_sensitive(unread != _state.chatsState().unreadCounts().end() && unread->second >= 1);
  _fillFolders();
}

void ChatTileMenu::_fillFolders() {
  // Made again from scratch, so a reference to a folder entry must not be kept across an update().
  toolkit::dropChildren(_folderBox);
  const std::vector<ChatFolder>& folders = _state.folderState().folders();
  for (const ChatFolder& folder : folders) {
    const bool member = std::find(folder.chats.begin(), folder.chats.end(), _chat) != folder.chats.end();
    // A folder at the limit refuses new chats but still lets a member leave: with size equal to
    // kFolderChatLimit, a member's entry stays enabled and another chat's is greyed.
    const bool full = !member && folder.chats.size() >= kFolderChatLimit;
    std::string text = folder.title;
    if (full) text += " " + std::string(tr("(đầy)"));
    // Copied for the handler, since the folder it came from may be gone by the time of the click.
    // member is captured too, so a press reverses the state the entry was built with.
    const int64_t id = folder.id;
    auto& entry = _entry(_folderBox, "menu-folder-" + std::to_string(id), folder.emoji.empty() ? "folder_open" : "",
                         text,
                         [this, id, member] {
                           async::spawn(_state.owned(_state.folderState().setFolderMember(id, _chat, !member)), "home");
                         },
                         member);
    auto* row = dynamic_cast<Gtk::Box*>(entry.get_child());
    if (!folder.emoji.empty()) {
      auto* glyph = dynamic_cast<Gtk::Label*>(row->get_children().at(0));
      // An emoji is shown as ordinary text, so the icon class has to go.
      glyph->get_style_context()->remove_class("plimo-icon");
      glyph->set_text(folder.emoji);
    }
    if (member) {
      auto* check = iconLabel("check");
      row->pack_end(*check, Gtk::PACK_SHRINK);
      // _entry() has already shown its row, so a child added later is shown by hand.
      check->show();
    }
    entry.set_sensitive(!full);
  }
  if (!folders.empty()) {
    auto* line = Gtk::manage(new Gtk::Separator());
    _folderBox.pack_start(*line, Gtk::PACK_SHRINK);
    line->show();
  }
  auto& made = _entry(_folderBox, "menu-folder-new", "add", std::string(tr("Thư mục mới…")), [this] {
    if (_actions.newFolder) _actions.newFolder(_chat);
  });
  // Greyed at the folder limit or when no newFolder handler was given.
  made.set_sensitive(folders.size() < kFolderLimit && bool(_actions.newFolder));
}

}  // namespace plimo
