/*
 * Builds a popover with one button per menu entry and reports a pick through the callback given at
 * construction. Opening it raises a flag and connects two listeners to the app state; picking an
 * entry, closing the popover, a matching deletion or a gone chat each lower the flag and drop the
 * listeners. The flag is what lets a click through, so one opening gives at most one answer. That
 * answer is queued on the main loop and not given inside the click.
 */
#include "app/screens/chat/rows/message_context_menu.h"

#include <atk/atk.h>
#include <glibmm/main.h>
#include <gtkmm/label.h>
#include <gtkmm/togglebutton.h>

#include "app/screens/chat/rows/text_attributes.h"
#include "app/state/app_state.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/groups/groups_state.h"
#include "toolkit/control_key.h"

namespace plimo::chat {

namespace {

// An icon of the app's icon font per entry; the meaning matters, not the drawing.
const char* iconOf(const std::string& value) {
  static const std::vector<std::pair<std::string, const char*>> icons = {
      {"select", "check_circle"}, {"reply", "reply"},          {"seen", "done_all"},
      {"download", "download"},   {"share", "link"},           {"share-album", "link"},
      {"download-all", "download"}, {"speak", "volume_up"},    {"save", "bookmark_add"},
      {"copy", "content_copy"},   {"copy-words", "copy_all"},  {"edit-words", "edit_note"},
      {"pin", "push_pin"},        {"unpin", "push_pin"},       {"remember", "psychology"},
      {"edit", "edit"},           {"delete", "delete"},        {"report", "flag"},
  };
  for (const auto& [v, icon] : icons) {
    if (v == value) return icon;
  }
  // A value without a row in the table still gets a sign, so its entry lines up with the others.
  return "more_horiz";
}

}  // namespace

MessageContextMenu::MessageContextMenu(AppState& state, Gtk::Widget& row, int64_t chat, std::vector<int64_t> rowIds,
                                       const std::vector<message_list::MenuEntry>& entries, Chosen chosen)
    : toolkit::AnchoredPopover(row), _state(state), _chat(chat), _rowIds(std::move(rowIds)), _chosen(std::move(chosen)) {
  set_position(Gtk::POS_BOTTOM);
  set_modal(true);
  // Shown and hidden at once: the menu is gone from the screen before its answer runs.
  set_transitions_enabled(false);
  toolkit::setControlKey(*this, "bubble-menu");
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(gobj()))) atk_object_set_role(atk, ATK_ROLE_MENU);
  const PlimoPalette& palette = PlimoPalette::current();
  _column.set_margin_top(6);
  _column.set_margin_bottom(6);
  for (const message_list::MenuEntry& e : entries) {
    Gtk::Button* button = nullptr;
    // `checked` has three cases: unset gives a plain button, false a toggle without a tick, true a
    // toggle with a tick at the end of its line.
    if (e.checked) {
      auto* toggle = Gtk::make_managed<Gtk::ToggleButton>();
      // Set before the click is connected: setting it clicks.
      toggle->set_active(*e.checked);
      button = toggle;
    } else {
      button = Gtk::make_managed<Gtk::Button>();
    }
    const Argb ink = e.danger ? palette.danger : palette.text;
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    Gtk::Label* glyph = plainLabel(iconOf(e.value), e.danger ? palette.danger : palette.muted, 20);
    glyph->get_style_context()->add_class("plimo-icon");
    glyph->set_size_request(22, -1);
    line->pack_start(*glyph, Gtk::PACK_SHRINK);
    Gtk::Label* label = plainLabel(e.label, ink, 14);
    label->set_xalign(0);
    line->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    if (e.checked && *e.checked) {
      Gtk::Label* tick = plainLabel("check", palette.teal, 18);
      tick->get_style_context()->add_class("plimo-icon");
      line->pack_end(*tick, Gtk::PACK_SHRINK);
    }
    line->set_margin_start(6);
    line->set_margin_end(10);
    button->add(*line);
    button->set_relief(Gtk::RELIEF_NONE);
    button->set_size_request(220, 48);
    button->set_sensitive(e.enabled);
    toolkit::setControlKey(*button, e.key);
    // The button holds an icon's name as text, such as "content_copy", beside the label, so the
    // accessible name is set to the label alone.
    if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(button->gobj()))) {
      atk_object_set_name(atk, e.label.c_str());
      atk_object_set_role(atk, e.checked ? ATK_ROLE_CHECK_MENU_ITEM : ATK_ROLE_MENU_ITEM);
    }
    // The handler keeps its own copy, since `entries` belongs to the caller and is only read
    // during construction.
    const std::string value = e.value;
    button->signal_clicked().connect([this, value] { _choose(value); });
    _column.pack_start(*button, Gtk::PACK_SHRINK);
    _entries.emplace_back(e.key, button);
  }
  // Shows the contents only; the popover itself waits for `popup()`.
  _column.show_all();
  add(_column);
  // Covers a close that no method here began, such as a click outside. After `_choose` or
  // `_closeQuietly` it finds the work done, and repeating it changes nothing.
  signal_closed().connect([this] {
    _open = false;
    _stopListening();
  });
}

// The listeners hold a bare `this` and a `sigc::connection` does not disconnect when destroyed, so
// the state, which lives longer, would otherwise call a dead menu.
MessageContextMenu::~MessageContextMenu() { _stopListening(); }

void MessageContextMenu::openAt(int x, int y) {
  Gdk::Rectangle at(x, y, 1, 1);
  set_pointing_to(at);
  _open = true;
  // Listening only while open: a deletion or a gone chat afterwards is none of the menu's business.
  _stopListening();
  // Assigning over a live connection would leave the old listener connected, hence the disconnect
  // first when the menu is opened twice in a row.
  _deleted = _state.deletes().deletionsSeen().connect([this](const DeletedMessages& deleted) {
    if (message_list::menuClosesOn(_chat, _rowIds, deleted)) _closeQuietly();
  });
  // An empty value names no gone chat and leaves the menu open.
  _gone = _state.groups().chatGoneChanged().connect([this](const std::optional<ChatGone>& gone) {
    if (gone && message_list::menuClosesOn(_chat, *gone)) _closeQuietly();
  });
  popup();
}

void MessageContextMenu::_closeQuietly() {
  _open = false;
  _stopListening();
  popdown();
}

void MessageContextMenu::_stopListening() {
  _deleted.disconnect();
  _gone.disconnect();
}

// Does nothing once the flag is down, so a second click on a closing menu gives no second answer.
void MessageContextMenu::_choose(const std::string& value) {
  if (!_open) return;
  _open = false;
  _stopListening();
  popdown();
  // The action runs once the menu is gone from the screen; a row that went away takes it along.
  if (_chosen) {
    // Called directly, an action that destroys the menu would do so inside its button's click
    // handler. `track_obj` drops the queued call if the menu is destroyed first.
    Glib::signal_idle().connect_once(sigc::track_obj([this, value] { _chosen(value); }, *this));
  }
}

// Looks up by the entry's key, not by the value handed to the callback; with duplicate keys the
// first entry wins.
Gtk::Button* MessageContextMenu::entry(const std::string& key) const {
  for (const auto& [k, button] : _entries) {
    if (k == key) return button;
  }
  return nullptr;
}

std::vector<std::string> MessageContextMenu::keys() const {
  std::vector<std::string> out;
  for (const auto& [k, button] : _entries) out.push_back(k);
  return out;
}

}  // namespace plimo::chat
