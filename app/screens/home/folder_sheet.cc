/*
 * Two halves work here: the strip side decides whether the overflow dot shows and owns the sheet,
 * and the sheet side builds rows from the state and reports back. The strip creates a sheet for
 * each opening and puts it into the overlay host. From then on a change in the watched state
 * rebuilds the whole row list. A tap ends in close(), which leaves the host and then calls the
 * owner's `closed` action. The strip answers that by destroying the sheet in a later idle turn, so
 * code after close() still runs on a living object.
 */
#include "app/screens/home/folder_sheet.h"

#include <glibmm/main.h>
#include <gtkmm/label.h>
#include <gtkmm/togglebutton.h>

#include <algorithm>

#include "app/controls/folder_icon.h"
#include "app/controls/menu_guard.h"
#include "app/controls/theme_css.h"
#include "app/localisation/localisation.h"
#include "app/screens/home/folder_strip_rules.h"
#include "app/screens/home/folder_strip_shared.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/folders/folders_state.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"
#include "toolkit/overlay_host.h"

namespace plimo {

using namespace strip_paint;

// ---- The overflow of the strip ---------------------------------------------------------------------

bool HiddenDot::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The 1.5 px outline is centred on the circle's edge, so the fill shows to 2.75 px from the
  // centre and the ring reaches 4.25 px. The ring has the strip's colour and sets the dot off from
  // what lies beside it.
  const double r = 3.5;
  cr->arc(get_allocated_width() / 2.0, get_allocated_height() / 2.0, r, 0, 2 * M_PI);
  setSourceColour(cr, hiddenDot());
  cr->fill_preserve();
  cr->set_line_width(1.5);
  setSourceColour(cr, stripFill());
  cr->stroke();
  return true;
}

// Several requests before the idle turn share one check, held back by the pending flag.
void FolderTabStrip::_checkHidden() {
  if (_hiddenPending) return;
  _hiddenPending = true;
  std::weak_ptr<bool> alive = _alive;
  // After the frame: the tabs have their boxes then.
  Glib::signal_idle().connect_once(
      [this, alive] {
        // The strip can be destroyed while the call waits, so no member is touched before this
        // test. The flag is cleared before the check, so a request made during it queues a new
        // one.
        if (alive.expired()) return;
        _hiddenPending = false;
        updateHidden();
      },
      Glib::PRIORITY_LOW);
}

// Works out the dot from the tabs' current places. While the strip is unmapped the last result
// stays.
void FolderTabStrip::updateHidden() {
  if (!get_mapped()) return;
  std::vector<StripTabView> folders;
  for (const Tab& tab : _tabs) {
    if (!tab.id) continue;
    StripTabView view;
    int x = 0, y = 0;
    // A width of 1 is what GTK reports before layout. Such a tab keeps the view's default place
    // but still brings its unread count. Left edges are relative to the scroller, so a tab
    // scrolled out to the left has a negative one.
    if (tab.root->get_realized() && tab.root->get_allocated_width() > 1 &&
        tab.root->translate_coordinates(_scroll, 0, 0, x, y)) {
      view.left = double(x);
      view.width = tab.root->get_allocated_width();
    }
    const TabBadge badge = _state.folderState().folderUnreadIn(_tab, *tab.id);
    view.unread = badge.count;
    view.allMuted = badge.muted;
    folders.push_back(view);
  }
  const bool hidden = plimo::hiddenUnread(folders, _scroll.get_allocated_width());
  if (hidden == _hiddenUnread) return;
  _hiddenUnread = hidden;
  _dot->set_visible(hidden);
}

void FolderTabStrip::openSheet() {
  toolkit::OverlayHost* host = toolkit::OverlayHost::of(*this);
  // An open sheet is left alone; a closed one still waiting for its idle reset is simply replaced
  // below.
  if (host == nullptr || (_sheet && _sheet->isOpen())) return;
  std::weak_ptr<bool> alive = _alive;
  _sheet = std::make_unique<FolderSheet>(
      _state, _tab,
      FolderSheet::Actions{.manage =
                               [this] {
                                 if (_actions.manage) _actions.manage();
                               },
                           .closed =
                               [this, alive] {
                                 // The sheet calls this from inside its own close(), so destroying
                                 // it here would pull it away under a running method. The isOpen()
                                 // test spares a new sheet opened before the idle turn comes.
                                 Glib::signal_idle().connect_once([this, alive] {
                                   if (!alive.expired() && _sheet && !_sheet->isOpen()) _sheet.reset();
                                 });
                               }});
  _sheet->open(*host);
}

// ---- The sheet -------------------------------------------------------------------------------------

FolderSheet::FolderSheet(AppState& state, HomeTab tab, Actions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _state(state), _tab(tab), _actions(std::move(actions)) {
  useStripStyle();
  get_style_context()->add_class("folder-sheet");
  toolkit::setControlKey(*this, "folder-sheet");
  auto* handle = Gtk::manage(new Gtk::Box());
  handle->get_style_context()->add_class("folder-sheet-handle");
  handle->set_halign(Gtk::ALIGN_CENTER);
  handle->set_size_request(36, 4);
  pack_start(*handle, Gtk::PACK_SHRINK);
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Makes the scroller ask for the full height of the rows, which the placement in open() measures
  // and then caps.
  _scroll.set_propagate_natural_height(true);
  _rows.set_margin_bottom(12);
  _scroll.add(_rows);
  pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);
  // Without a visible window the barrier only takes input, so its scrim is painted by the draw
  // handler below.
  _barrier.set_visible_window(false);
  _barrier.set_app_paintable(true);
  _barrier.add_events(Gdk::BUTTON_PRESS_MASK);
  toolkit::setControlKey(_barrier, "folder-sheet-barrier");
  _barrier.signal_button_press_event().connect(
      [this](GdkEventButton*) {
        close();
        return true;
      },
      false);
  _barrier.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    cr->rectangle(0, 0, _barrier.get_allocated_width(), _barrier.get_allocated_height());
    setSourceColour(cr, PlimoPalette::current().scrim);
    cr->fill();
    return false;
  });
  // The sources share one handler, and it rebuilds all rows instead of patching the changed one.
  auto woken = [this] {
    ++_wakes;
    _build();
  };
  _listening.watch(state.coreChanges(), woken);
  _listening.watch(state.sections().changes(), woken);
  _listening.watch(state.folderState().changes(), woken);
  _listening.watch(state.accountPrefs().changes(), woken);
  _build();
}

// Listening stops first, so no change can start a rebuild during teardown. A sheet destroyed while
// open leaves the host here without running `closed`.
FolderSheet::~FolderSheet() {
  _listening.stop();
  for (Gtk::Widget* panel : {static_cast<Gtk::Widget*>(this), static_cast<Gtk::Widget*>(&_barrier)}) {
    if (toolkit::OverlayHost* host = toolkit::OverlayHost::of(*panel)) host->remove(*panel);
  }
}

void FolderSheet::open(toolkit::OverlayHost& host) {
  if (_open) return;
  _open = true;
  _barrier.show();
  host.insert(toolkit::OverlayLayer::menus, _barrier);
  show_all();
  host.insert(toolkit::OverlayLayer::menus, *this, [](int width, int height, Gtk::Widget& sheet) {
    int min = 0, natural = 0;
    // The sheet takes its natural height up to the cap and sits on the bottom edge. In a window
    // 800 px high the cap is 600: rows needing 420 px start at y 380, rows needing 900 px get 600
    // and start at y 200.
    sheet.get_preferred_height_for_width(width, min, natural);
    const int tall = std::min(natural, int(height * kMostHeight));
    return Gdk::Rectangle(0, height - tall, width, tall);
  });
}

void FolderSheet::close() {
  if (!_open) return;
  // Cleared before anything else, so a second call returns early and `closed` runs once per
  // opening, with isOpen() already false.
  _open = false;
  for (Gtk::Widget* panel : {static_cast<Gtk::Widget*>(this), static_cast<Gtk::Widget*>(&_barrier)}) {
    if (toolkit::OverlayHost* host = toolkit::OverlayHost::of(*panel)) host->remove(*panel);
  }
  if (_actions.closed) _actions.closed();
}

// Looks for the same key string that _build() gives the row. The pointer holds only until the next
// rebuild.
Gtk::Button* FolderSheet::rowOf(std::optional<int64_t> folderId) const {
  const std::string key = "folder-sheet-" + idKey(folderId);
  for (const Gtk::Widget* child : _rows.get_children()) {
    if (child->get_name() == key) return const_cast<Gtk::Button*>(dynamic_cast<const Gtk::Button*>(child));
  }
  return nullptr;
}

void FolderSheet::_build() {
  toolkit::dropChildren(_rows);
  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
  header->set_margin_start(20);
  header->set_margin_end(8);
  header->set_margin_bottom(6);
  auto* title = Gtk::manage(new Gtk::Label(std::string(tr("Thư mục"))));
  title->get_style_context()->add_class("folder-sheet-title");
  title->set_xalign(0);
  header->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  auto* edit = Gtk::manage(new Gtk::Button(std::string(tr("Sửa"))));
  edit->set_relief(Gtk::RELIEF_NONE);
  edit->get_style_context()->add_class("folder-sheet-edit");
  toolkit::setControlKey(*edit, "folder-sheet-edit");
  edit->signal_clicked().connect([this] {
    // Copied so that nothing of the sheet is read after close(), which hands control to its owner.
    auto manage = _actions.manage;
    close();
    if (manage) manage();
  });
  header->pack_end(*edit, Gtk::PACK_SHRINK);
  _rows.pack_start(*header, Gtk::PACK_SHRINK);

  // The empty id stands for all chats and comes first, so the list has a row even when the section
  // shows no folders.
  std::vector<std::optional<int64_t>> ids = {std::nullopt};
  for (const ChatFolder& folder : _state.folderState().foldersShownIn(_tab)) ids.push_back(folder.id);
  const std::optional<int64_t> selected = _state.sections().selectedFolder();
  for (const std::optional<int64_t>& id : ids) {
    const ChatFolder* folder = id ? _state.folderState().folderById(*id) : nullptr;
    // A toggle: assistive tools read the selected row as pressed.
    auto* row = Gtk::manage(new Gtk::ToggleButton());
    row->set_relief(Gtk::RELIEF_NONE);
    row->get_style_context()->add_class("folder-sheet-row");
    toolkit::setControlKey(*row, "folder-sheet-" + idKey(id));
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    Gtk::Label* icon = nullptr;
    if (id) {
      icon = folderIcon(folder, 20);
    } else {
      icon = glyph("forum", 22);
      icon->get_style_context()->add_class("plimo-fg-muted");
    }
    // The two kinds of icon differ in size; a common minimum width lets the names start at the
    // same x.
    icon->set_size_request(30, -1);
    line->pack_start(*icon, Gtk::PACK_SHRINK);
    auto* name = Gtk::manage(new Gtk::Label(id ? (folder != nullptr ? folder->title : "") : std::string(tr("Tất cả chat"))));
    name->get_style_context()->add_class("folder-sheet-name");
    name->set_xalign(0);
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    name->set_margin_start(14);
    line->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
    // A folder's count covers its chats within this section, the first row's count all chats of
    // the section.
    const TabBadge badge = id ? _state.folderState().folderUnreadIn(_tab, *id) : _state.sections().tabUnread(_state.sections().chatsInTab(_tab));
    auto* count = Gtk::manage(new FolderCount());
    toolkit::setControlKey(*count, "folder-sheet-unread-" + idKey(id));
    count->set(badge.count, badge.muted);
    line->pack_start(*count, Gtk::PACK_SHRINK);
    // Added to unselected rows too, so the counts stay in one column with or without a check mark.
    auto* slot = Gtk::manage(new Gtk::Box());
    slot->set_size_request(26, -1);
    // Two empty optionals compare equal, so the all-chats row is marked when no folder is
    // selected.
    const bool isSelected = selected == id;
    if (isSelected) {
      auto* check = glyph("check", 20);
      check->get_style_context()->add_class("plimo-fg-teal");
      toolkit::setControlKey(*check, "folder-sheet-check");
      slot->pack_end(*check, Gtk::PACK_SHRINK);
      row->get_style_context()->add_class("selected");
      row->set_active(true);
    }
    line->pack_start(*slot, Gtk::PACK_SHRINK);
    row->add(*line);
    row->get_accessible()->set_name(name->get_text());
    const std::optional<int64_t> pick = id;
    // Connected after set_active(), which itself emits `clicked` on a GTK 3 toggle button;
    // connected earlier, building the selected row would pick it and close the sheet.
    row->signal_clicked().connect([this, pick] { _pick(pick); });
    _rows.pack_start(*row, Gtk::PACK_SHRINK);
  }
  _rows.show_all();
  // New rows can change the natural height, so an open sheet has to be placed again.
  if (toolkit::OverlayHost* host = toolkit::OverlayHost::of(*this)) host->relayout();
}

void FolderSheet::_pick(std::optional<int64_t> folderId) {
  // Taken before close() so that the selection goes through the state, which outlives the sheet,
  // and not through a member.
  AppState& state = _state;
  close();
  state.folderState().selectFolder(folderId);
}

}  // namespace plimo
