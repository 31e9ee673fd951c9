/*
 * Draws the column of section tabs and chat folders and turns clicks, menus and drags on it into
 * state changes or signals. A change in a watched part of the state calls update(), which has
 * _build() make new items when the folder ids or the tab differ, then writes titles, badges and
 * selection into them. A drag runs through _dragStart, _dragMove and _dragEnd, which share
 * _dragged, _dragY, _moved and _target. The lifted face and the title tip are members lent to the
 * overlay host, so they must leave it before the rail goes.
 */
#include "app/screens/home/folder_rail.h"

#include <glibmm/main.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/overlay.h>
#include <gtkmm/separator.h>

#include <algorithm>
#include <functional>

#include "app/async/task.h"
#include "app/controls/folder_icon.h"
#include "app/controls/home_list_style.h"
#include "app/controls/menu_guard.h"
#include "app/controls/text_scale.h"
#include "app/controls/unread_badge.h"
#include "app/localisation/localisation.h"
#include "app/screens/home/home_tab_bar.h"
#include "app/state/app_environment.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/calls/calls_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/folders/folders_state.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"
#include "toolkit/overlay_host.h"

namespace plimo {
namespace {

// Serves as the title's requested width and as the limit in titleCut, so the tip and the drawn
// title go by the same number.
constexpr int kTitleWidth = 64;
// The lifted face hangs this far right of where the grab would put it, beside the pointer.
constexpr int kBesideFinger = 56;

// The label is managed: the container it is packed into owns it.
Gtk::Label* glyph(const char* name, int size) {
  auto* label = Gtk::manage(new Gtk::Label(name));
  label->get_style_context()->add_class("plimo-icon");
  Pango::AttrList attrs;
  auto font = Pango::Attribute::create_attr_size_absolute(size * PANGO_SCALE);
  attrs.insert(font);
  label->set_attributes(attrs);
  return label;
}

void flatButton(Gtk::Button& button) {
  button.set_relief(Gtk::RELIEF_NONE);
  button.get_style_context()->add_class("folder-rail-button");
}

// Whether the title needs more than one line of the face's 64 px in the face's title style.
bool titleCut(Gtk::Label& label) {
  // The layout is a fresh one with no width set, so it neither wraps nor ellipsizes and reports
  // the title's full width. A title 70 px wide counts as cut, one of exactly 64 px does not.
  auto layout = label.create_pango_layout(label.get_text());
  Pango::FontDescription font = label.get_style_context()->get_font();
  font.set_size(pangoTextSize(11));
  font.set_weight(Pango::WEIGHT_SEMIBOLD);
  layout->set_font_description(font);
  int width = 0, height = 0;
  layout->get_pixel_size(width, height);
  return width > kTitleWidth;
}

// One entry of a rail menu: the entry closes its menu before it runs `action`.
Gtk::Button* menuEntry(toolkit::MenuController& controller, const char* key, const char* iconName,
                       const std::string& text, bool danger, std::function<void()> action) {
  auto* button = Gtk::manage(new Gtk::Button());
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  auto* mark = glyph(iconName, 20);
  row->pack_start(*mark, Gtk::PACK_SHRINK);
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_xalign(0);
  row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  if (danger) {
    mark->get_style_context()->add_class("danger");
    label->get_style_context()->add_class("danger");
  }
  button->add(*row);
  button->get_style_context()->add_class("tile-menu-entry");
  button->get_accessible()->set_name(text);
  toolkit::setControlKey(*button, key);
  // The handler keeps this pointer, so the controller must stay at its address while the button
  // lives. The maps hold controllers by unique_ptr, which keeps the address when entries are
  // added.
  toolkit::MenuController* menuController = &controller;
  button->signal_clicked().connect([menuController, action = std::move(action)] {
    menuController->close();
    action();
  });
  return button;
}

}  // namespace

// Centres the tip on the item and keeps it 4 px inside the overlay. An item at x 4, y 100, 72 wide
// and 60 high has its centre at 130, so a tip 30 high starts at x 88, y 115. In an overlay too low
// for the tip, the inner max keeps the upper bound at 4; std::clamp must not get an upper bound
// below the lower one.
Gdk::Rectangle besideRail(const Gdk::Rectangle& item, int tipWidth, int tipHeight, int overlayHeight) {
  const int centreY = item.get_y() + item.get_height() / 2;
  const int top = std::clamp(centreY - tipHeight / 2, 4, std::max(4, overlayHeight - tipHeight - 4));
  return Gdk::Rectangle(item.get_x() + item.get_width() + 12, top, tipWidth, tipHeight);
}

// The dragged id is taken out first, so the place is searched in the list without it: 1, 2, 3 with
// 1 dropped before 3 becomes 2, 3 and then 2, 1, 3. With `before` none, or not in the list, the id
// goes to the end.
std::vector<int64_t> dropBefore(std::vector<int64_t> ids, int64_t dragged, std::optional<int64_t> before) {
  std::erase(ids, dragged);
  auto at = before ? std::find(ids.begin(), ids.end(), *before) : ids.end();
  ids.insert(at, dragged);
  return ids;
}

// Owns the widgets of one folder as plain members, not managed ones. `drag` is declared last and
// so destroyed first, while the holder it was made on still exists.
struct FolderRail::Item {
  int64_t id = 0;
  bool cut = false;  // the title does not fit: the tip shows it whole
  Gtk::EventBox holder;  // takes the drag before the button sees the press move
  Gtk::Box column{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box dropLine;
  Gtk::Button button;
  Gtk::Box face{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Overlay slot;
  Gtk::Box iconBox;
  UnreadBadge badge;
  Gtk::Label title;
  std::unique_ptr<toolkit::DragHelper> drag;
};

FolderRail::FolderRail(AppState& state, MenuGuard* guard)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _state(state), _guard(guard), _tipTimer(state.environment().clock()) {
  useHomeListStyle();
  // A rail given no guard makes its own, so `_guard` is never null after this point.
  if (_guard == nullptr) {
    _ownGuard = std::make_unique<MenuGuard>(state.environment().clock());
    _guard = _ownGuard.get();
  }
  get_style_context()->add_class("folder-rail");
  toolkit::setControlKey(*this, "folder-rail");
  set_size_request(kWidth, -1);

  flatButton(_settingsButton);
  _settingsButton.add(*glyph("menu", 24));
  _settingsButton.get_style_context()->add_class("plimo-fg-muted");
  _settingsButton.set_tooltip_text(std::string(tr("Cài đặt")));
  _settingsButton.get_accessible()->set_name(std::string(tr("Cài đặt")));
  _settingsButton.set_halign(Gtk::ALIGN_CENTER);
  _settingsButton.set_size_request(48, 44);
  _settingsButton.set_margin_top(8);
  _settingsButton.set_margin_bottom(4);
  toolkit::setControlKey(_settingsButton, "rail-settings");
  _settingsButton.signal_clicked().connect(_guard->unlessOpen([this] { _settings.emit(); }));
  _top.pack_start(_settingsButton, Gtk::PACK_SHRINK);
  for (HomeTab tab : {HomeTab::bot, HomeTab::people, HomeTab::calls}) {
    _top.pack_start(*_sectionItem(tab), Gtk::PACK_SHRINK);
  }
  pack_start(_top, Gtk::PACK_SHRINK);

  _divider.get_style_context()->add_class("folder-rail-divider");
  // Kept out of show_all(), since update() decides whether it shows: it is hidden while no folder
  // is listed.
  _divider.set_no_show_all(true);
  pack_start(_divider, Gtk::PACK_SHRINK);

  _list.set_margin_top(4);
  _list.set_margin_bottom(4);
  _endLine.get_style_context()->add_class("folder-rail-drop-line");
  _endLine.set_halign(Gtk::ALIGN_CENTER);
  _endLine.set_valign(Gtk::ALIGN_START);
  _endLine.set_no_show_all(true);
  toolkit::setControlKey(_endLine, "folder-rail-drop-line");
  _end.set_size_request(-1, 32);
  _end.pack_start(_endLine, Gtk::PACK_SHRINK);
  // Packed from the end, so it stays below the items that _build() later packs from the start. Its
  // 32 px are the target for a drop after the last folder.
  _list.pack_end(_end, Gtk::PACK_SHRINK);
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // The pane itself is no stop for Tab: with no folder in it, it would take the focus unseen.
  _scroll.set_can_focus(false);
  _scroll.add(_list);
  pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);

  flatButton(_editButton);
  auto* editColumn = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  editColumn->pack_start(*glyph("tune", 24), Gtk::PACK_SHRINK);
  auto* editText = Gtk::manage(new Gtk::Label(std::string(tr("Sửa"))));
  editText->get_style_context()->add_class("folder-rail-title");
  editColumn->pack_start(*editText, Gtk::PACK_SHRINK);
  editColumn->get_style_context()->add_class("plimo-fg-muted");
  _editButton.add(*editColumn);
  _editButton.set_size_request(kWidth, -1);
  _editButton.set_margin_top(10);
  _editButton.set_margin_bottom(10);
  _editButton.get_accessible()->set_name(std::string(tr("Sửa thư mục chat")));
  toolkit::setControlKey(_editButton, "folder-rail-edit");
  // Hidden from the rail's show_all, so its content is shown here: showing the button later shows only
  // the button.
  editColumn->show_all();
  _editButton.set_no_show_all(true);
  _editButton.signal_clicked().connect(_guard->unlessOpen([this] { _manage.emit(); }));
  pack_end(_editButton, Gtk::PACK_SHRINK);

  _tip.get_style_context()->add_class("folder-rail-tip");
  _tip.set_line_wrap(true);
  _tip.set_max_width_chars(30);
  _tip.set_xalign(0);
  toolkit::setControlKey(_tip, "folder-rail-tip");
  // Not read by assistive tools: the item's own name is the whole title.
  atk_object_set_role(_tip.get_accessible()->gobj(), ATK_ROLE_REDUNDANT_OBJECT);

  show_all();
  // Whichever source wakes it, the rail reads its state again as a whole. The direct update()
  // after the watches fills the rail before any change has come.
  auto woken = [this] {
    ++_wakes;
    update();
  };
  _listening.watch(state.coreChanges(), woken);
  _listening.watch(state.sections().changes(), woken);
  _listening.watch(state.folderState().changes(), woken);
  _listening.watch(state.accountPrefs().changes(), woken);
  _listening.watch(state.calls().changes(), woken);
  update();
}

FolderRail::~FolderRail() {
  // Listening stops first, so that no change can start an update while the parts below are taken
  // down.
  _listening.stop();
  _drop();
  _hideTip();
  // The guard may belong to the caller and outlive the rail, so it has to forget the controllers
  // before they are destroyed with the maps.
  for (auto& [id, menu] : _menus) {
    menu->close();
    _guard->forget(*menu);
  }
  for (auto& [tab, menu] : _sectionMenus) {
    menu->close();
    _guard->forget(*menu);
  }
  for (auto& item : _items) _list.remove(item->holder);
  _items.clear();
}

Gtk::Widget* FolderRail::_sectionItem(HomeTab tab) {
  // The tab bar's face in its rail form.
  auto* face = Gtk::manage(new HomeTabFace(
      HomeTabFace::Inputs{.tab = tab, .compact = true},
      [this, tab] {
        // With a menu open, the tap is spent on closing it and does not switch the section.
        if (_guard->menuOpen()) {
          _guard->closeAll();
          return;
        }
        _sectionTap(tab);
      },
      [this, tab] { _sectionMenu(tab); }));
  face->set_margin_start(4);
  face->set_margin_end(4);
  face->set_margin_top(2);
  face->set_margin_bottom(2);
  // update() finds the face here to set its selection and badge; the anchor returned below merely
  // wraps it.
  _sections[tab] = face;
  if (tab == HomeTab::calls) return face;  // shows no folders, so it has no menu
  auto& controller = _sectionMenus[tab];
  controller = std::make_unique<toolkit::MenuController>();
  auto menu = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  menu->pack_start(*menuEntry(*controller, "folder-menu-manage", "tune", std::string(tr("Sửa thư mục chat")), false,
                              [this] { _manage.emit(); }),
                   Gtk::PACK_SHRINK);
  menu->show_all();
  toolkit::MenuAnchor* anchor = _guard->anchor(*controller, std::move(menu), *face);
  toolkit::setControlKey(*anchor, "home-tab-anchor-" + std::string(homeTabName(tab)));
  return anchor;
}

// The calls tab has no entry in `_sectionMenus`, so the lookup fails for it and nothing opens.
void FolderRail::_sectionMenu(HomeTab tab) {
  auto found = _sectionMenus.find(tab);
  if (found == _sectionMenus.end() || _guard->menuOpen()) return;
  // Only a section that shows folders offers to edit them.
  if (_state.folderState().foldersShownIn(tab).empty()) return;
  found->second->open();
}

// A tap on the current section leaves its folder: with the people tab open on folder 7, tapping
// people selects no folder, and tapping it once more takes the ordinary path below.
void FolderRail::_sectionTap(HomeTab tab) {
  if (tab == _state.sections().tab() && _state.sections().selectedFolder()) {
    _state.folderState().selectFolder(std::nullopt);
    return;
  }
  // With a listener connected, the rail just reports the tap and the listener has to switch the
  // tab; without one the rail switches it itself.
  if (_selectTab.empty()) {
    _state.sections().selectTab(tab);
  } else {
    _selectTab.emit(tab);
  }
}

std::vector<int64_t> FolderRail::shownFolders() const { return _shown; }

// Returns the button rather than the holder, so the opacity set during a drag dims the face and
// leaves the drop line alone. Null when the folder has no item now.
Gtk::Widget* FolderRail::itemOf(int64_t folderId) const {
  for (const auto& item : _items) {
    if (item->id == folderId) return &item->button;
  }
  return nullptr;
}

void FolderRail::update() {
  const HomeTab tab = _state.sections().tab();
  for (auto& [section, face] : _sections) {
    face->setSelected(section == tab);
    const TabBadge badge = _state.sections().tabBadge(section);
    // A count of zero becomes none, so the face gets no badge instead of one reading 0.
    face->setBadge(badge.count > 0 ? std::optional(badge) : std::nullopt);
  }
  std::vector<int64_t> ids;
  if (tab != HomeTab::calls) {
    for (const ChatFolder& folder : _state.folderState().foldersShownIn(tab)) ids.push_back(folder.id);
  }
  // The vectors compare in order, so 1, 2 turning into 2, 1 counts as a change. The tab counts
  // too: two sections may show the same folders.
  if (ids != _shown || tab != _builtTab) {
    _shown = ids;
    _builtTab = tab;
    if (!_dragged) _build();
  }
  const std::optional<int64_t> selected = _state.sections().selectedFolder();
  for (auto& item : _items) {
    const ChatFolder* folder = _state.folderState().folderById(item->id);
    if (folder == nullptr) continue;
    // _build() leaves titles empty, so the first pass after it lands here and fills them.
    // Measuring makes a text layout, hence it is done just when the text changed.
    if (item->title.get_text() != folder->title) {
      item->title.set_text(folder->title);
      item->cut = titleCut(item->title);
    }
    const TabBadge badge = _state.folderState().folderUnreadIn(tab, item->id);
    item->badge.set_visible(badge.count > 0);
    if (badge.count > 0) {
      item->badge.set(badge.count, badge.muted);
      toolkit::setControlKey(item->badge, "folder-rail-unread-" + std::to_string(item->id));
    }
    // An empty `selected` equals no id, so with no folder selected the class is taken off all
    // items.
    if (selected == item->id) {
      item->face.get_style_context()->add_class("selected");
    } else {
      item->face.get_style_context()->remove_class("selected");
    }
    item->button.get_accessible()->set_name(folder->title);
  }
  _divider.set_visible(!_shown.empty());
  _editButton.set_visible(!_shown.empty());
}

void FolderRail::_build() {
  _hideTip();
  // The holders leave the list before clear() destroys the items that own them.
  for (auto& item : _items) _list.remove(item->holder);
  _items.clear();
  // Menus of folders no longer shown go.
  for (auto it = _menus.begin(); it != _menus.end();) {
    // Controllers of folders still shown survive the rebuild. When 1, 2 becomes 2, 3, the one for
    // 1 is forgotten by the guard and erased, 2 keeps its own and 3 gets a new one below.
    if (std::find(_shown.begin(), _shown.end(), it->first) == _shown.end()) {
      _guard->forget(*it->second);
      it = _menus.erase(it);
    } else {
      ++it;
    }
  }
  int position = 0;
  for (int64_t id : _shown) {
    const ChatFolder* folder = _state.folderState().folderById(id);
    auto item = std::make_unique<Item>();
    item->id = id;
    item->dropLine.get_style_context()->add_class("folder-rail-drop-line");
    item->dropLine.set_halign(Gtk::ALIGN_CENTER);
    item->dropLine.set_margin_bottom(2);
    // Stays hidden through the holder's show_all() below; _hover() shows it. The badge is kept
    // back in the same way for update().
    item->dropLine.set_no_show_all(true);
    toolkit::setControlKey(item->dropLine, "folder-rail-drop-line");

    item->iconBox.set_size_request(56, 34);
    Gtk::Label* icon = folderIcon(folder, 24);
    icon->get_style_context()->add_class("folder-rail-icon");
    icon->set_halign(Gtk::ALIGN_CENTER);
    item->iconBox.pack_start(*icon, Gtk::PACK_EXPAND_WIDGET);
    item->slot.add(item->iconBox);
    item->badge.set_halign(Gtk::ALIGN_END);
    item->badge.set_valign(Gtk::ALIGN_START);
    item->badge.setScale(0.8);
    item->badge.set_no_show_all(true);
    item->slot.add_overlay(item->badge);
    item->title.get_style_context()->add_class("folder-rail-title");
    item->title.set_ellipsize(Pango::ELLIPSIZE_END);
    item->title.set_max_width_chars(8);
    item->title.set_size_request(kTitleWidth, -1);
    item->face.get_style_context()->add_class("folder-rail-face");
    item->face.set_size_request(68, -1);
    item->face.pack_start(item->slot, Gtk::PACK_SHRINK);
    item->face.pack_start(item->title, Gtk::PACK_SHRINK);
    flatButton(item->button);
    item->button.add(item->face);
    toolkit::setControlKey(item->button, "folder-rail-" + std::to_string(id));
    item->button.signal_clicked().connect([this, id] {
      if (_guard->menuOpen()) {
        _guard->closeAll();
        return;
      }
      _state.folderState().selectFolder(id);
    });

    // The controller may be an old one, but the menu content and the anchor are made anew, because
    // the anchor wraps the new button.
    auto& controller = _menus[id];
    if (!controller) controller = std::make_unique<toolkit::MenuController>();
    auto menu = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    menu->pack_start(*menuEntry(*controller, "folder-menu-edit", "edit", std::string(tr("Sửa thư mục")), false,
                                [this, id] { _edit.emit(id); }),
                     Gtk::PACK_SHRINK);
    menu->pack_start(*Gtk::manage(new Gtk::Separator()), Gtk::PACK_SHRINK);
    menu->pack_start(*menuEntry(*controller, "folder-menu-delete", "delete", std::string(tr("Xoá thư mục")), true,
                                [this, id] { _delete.emit(id); }),
                     Gtk::PACK_SHRINK);
    menu->show_all();
    toolkit::MenuAnchor* anchor = _guard->anchor(*controller, std::move(menu), item->button);
    toolkit::setControlKey(*anchor, "folder-rail-anchor-" + std::to_string(id));
    item->button.add_events(Gdk::BUTTON_RELEASE_MASK | Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
    // The pointer has to rest for kTipDelay before the tip comes, while keyboard focus brings it
    // at once. These handlers return false so that the button still gets the events for its own
    // hover and focus look.
    item->button.signal_enter_notify_event().connect([this, id](GdkEventCrossing*) {
      _tipTimer.start(kTipDelay, [this, id] { _showTip(id); });
      return false;
    });
    item->button.signal_leave_notify_event().connect([this](GdkEventCrossing*) {
      _hideTip();
      return false;
    });
    item->button.signal_focus_in_event().connect([this, id](GdkEventFocus*) {
      _showTip(id);
      return false;
    });
    item->button.signal_focus_out_event().connect([this](GdkEventFocus*) {
      _hideTip();
      return false;
    });
    toolkit::MenuController* menuController = controller.get();
    // Connected to run before the button's own release handler. Returning true for button 3 ends
    // the event here; other buttons pass on and make the normal click.
    item->button.signal_button_release_event().connect(
        [this, menuController, button = &item->button](GdkEventButton* event) {
          if (event->button != 3) return false;
          // A right click opens the menu where the pointer is.
          if (!_guard->menuOpen()) menuController->openAt(*button, event->x, event->y);
          return true;
        },
        false);

    item->column.pack_start(item->dropLine, Gtk::PACK_SHRINK);
    item->column.pack_start(*anchor, Gtk::PACK_SHRINK);
    item->column.set_margin_start(4);
    item->column.set_margin_end(4);
    item->holder.set_visible_window(false);
    item->holder.add(item->column);
    // The handlers may keep this bare pointer because the DragHelper that holds them is part of
    // the same Item and goes with it.
    Item* raw = item.get();
    item->drag = std::make_unique<toolkit::DragHelper>(
        item->holder, toolkit::DragPointers::Any,
        toolkit::DragHelper::Handlers{
            .start = [this, raw](double, double y) {
              int lx = 0, ly = 0;
              // The press comes in holder coordinates and is turned into those of `_list`, where
              // _dragMove compares it with the items.
              raw->holder.translate_coordinates(_list, 0, int(y), lx, ly);
              return _dragStart(raw->id, double(ly));
            },
            .update = [this, raw](double, double dy) {
              // Claiming waits for the first vertical movement, so a press without one stays a
              // click for the button. It must come before _dragMove, which sets `_moved`.
              if (!_moved && dy != 0) raw->drag->gesture().set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
              _dragMove(dy);
            },
            .end = [this](toolkit::VelocityTracker::Velocity) { _dragEnd(true); },
            .cancel = [this] { _dragEnd(false); }});
    // In the capture phase the events reach the holder's gesture on the way down, ahead of the
    // button inside it.
    item->drag->gesture().set_propagation_phase(Gtk::PHASE_CAPTURE);
    _list.pack_start(item->holder, Gtk::PACK_SHRINK);
    // `_end` is already a child of the list, so a newly packed item would stand behind it in the
    // child order; counting up from 0 puts the items in front, in the order of `_shown`.
    _list.reorder_child(item->holder, position++);
    item->holder.show_all();
    _items.push_back(std::move(item));
  }
}

// Returning false refuses the drag while a menu is open. `_dragY` then follows the pointer while
// `_dragStartY` stays, and their difference is how far the lifted face has moved.
bool FolderRail::_dragStart(int64_t folderId, double y) {
  if (_guard->menuOpen()) return false;
  _dragged = folderId;
  _dragY = y;
  _dragStartY = y;
  _moved = false;
  _target.reset();
  return true;
}

void FolderRail::_dragMove(double dy) {
  if (!_dragged) return;
  // `dy` is a step since the last call, not the whole way: from 130, steps of 10 and 15 lead to
  // 155.
  _dragY += dy;
  if (!_moved && dy != 0) {
    _moved = true;
    if (auto* item = itemOf(*_dragged)) item->set_opacity(0.3);
    _lift(*_dragged);
  }
  // Makes the host ask the placement function from _lift() again, which reads the new `_dragY`.
  if (auto* host = toolkit::OverlayHost::of(*this)) host->relayout();
  if (!_moved) return;
  // The item under the pointer takes the drop before it; below the last one, the end target.
  std::optional<std::optional<int64_t>> target;
  // With items 60 px high from the top, a pointer at 150 is over the third one and the drop goes
  // before it. Over the dragged item itself the search ends without a target, and letting go there
  // changes nothing.
  for (const auto& item : _items) {
    const Gtk::Allocation box = item->holder.get_allocation();
    const Gtk::Allocation list = _list.get_allocation();
    // Allocations are not relative to the list, so its own offset is taken off to match `_dragY`.
    const double top = box.get_y() - list.get_y();
    if (_dragY >= top && _dragY < top + box.get_height()) {
      if (item->id != *_dragged) target = std::optional<int64_t>(item->id);
      break;
    }
  }
  if (!target) {
    const Gtk::Allocation end = _end.get_allocation();
    const Gtk::Allocation list = _list.get_allocation();
    // The outer optional says whether there is a target, the inner one before which folder. This
    // sets the outer with an empty inner, meaning the end; std::nullopt would mean no target at
    // all.
    if (_dragY >= end.get_y() - list.get_y()) target = std::optional<int64_t>();
  }
  _hover(target);
}

void FolderRail::_hover(std::optional<std::optional<int64_t>> target) {
  _target = target;
  // At most one line shows at a time: the inner value matches one item, or is empty and shows
  // `_endLine`, or there is no target and all are hidden.
  for (const auto& item : _items) item->dropLine.set_visible(target && *target == item->id);
  _endLine.set_visible(target && !*target);
}

void FolderRail::_dragEnd(bool drop) {
  if (!_dragged) return;
  const int64_t dragged = *_dragged;
  // Copied before the reset, because _hover(std::nullopt) clears `_target`.
  const auto target = _target;
  const bool moved = _moved;
  _dragged.reset();
  _moved = false;
  _hover(std::nullopt);
  _drop();
  if (auto* item = itemOf(dragged)) item->set_opacity(1);
  // A cancelled drag, a press that never moved and a release over no target all leave the order as
  // it was.
  if (drop && moved && target) {
    // Every drop saves at once; the state writes nothing when the order stays. After this turn: the
    // state shows the order at once and the rail rebuilds its items, the dragged one's gesture too.
    std::vector<int64_t> order = dropBefore(_shown, dragged, *target);
    // track_obj drops the pending call if the rail is destroyed before the idle turn, and the
    // order is captured by value because `_shown` may change until then.
    Glib::signal_idle().connect_once(sigc::track_obj(
        [this, order] { async::spawn(_state.owned(_state.folderState().orderShownFolders(order)), "home"); }, *this));
    return;
  }
  Glib::signal_idle().connect_once(sigc::track_obj([this] { update(); }, *this));
}

void FolderRail::_lift(int64_t folderId) {
  toolkit::OverlayHost* host = toolkit::OverlayHost::of(*this);
  Gtk::Widget* item = itemOf(folderId);
  if (host == nullptr || item == nullptr || host->holds(_lifted)) return;
  // The same box serves one drag after another, so the icon and title of the last one are cleared
  // first.
  toolkit::dropChildren(_lifted);
  const ChatFolder* folder = _state.folderState().folderById(folderId);
  Gtk::Label* icon = folderIcon(folder, 24);
  _lifted.pack_start(*icon, Gtk::PACK_SHRINK);
  auto* title = Gtk::manage(new Gtk::Label(folder != nullptr ? folder->title : ""));
  title->get_style_context()->add_class("folder-rail-title");
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  title->set_max_width_chars(8);
  _lifted.pack_start(*title, Gtk::PACK_SHRINK);
  _lifted.get_style_context()->add_class("folder-rail-face");
  _lifted.get_style_context()->add_class("lifted");
  _lifted.set_size_request(68, -1);
  toolkit::setControlKey(_lifted, "folder-rail-lifted");
  // Taken once, at the first movement: the item's place in the host is the base to which the
  // pointer's way is added.
  item->translate_coordinates(*host, 0, 0, _liftX, _liftY);
  _lifted.show_all();
  // The face keeps its x and follows the pointer in y alone: lifted at y 200 with the pointer 25
  // px further down, it is placed at 225.
  host->insert(
      toolkit::OverlayLayer::menus, _lifted,
      [this](int, int, Gtk::Widget& entry) {
        int min = 0, width = 0, height = 0;
        entry.get_preferred_width(min, width);
        entry.get_preferred_height_for_width(width, min, height);
        return Gdk::Rectangle(_liftX + kBesideFinger, _liftY + int(_dragY - _dragStartY), width, height);
      },
      /*passThrough=*/true);
}

void FolderRail::_drop() {
  // With the face in no host this does nothing, so _dragEnd and the destructor can call it whether
  // or not anything was lifted.
  if (toolkit::OverlayHost* host = toolkit::OverlayHost::of(_lifted)) host->remove(_lifted);
}

void FolderRail::_showTip(int64_t folderId) {
  // Focus can ask for the tip while the pointer's delay still runs; stopping the timer keeps it
  // from asking a second time.
  _tipTimer.stop();
  const auto item = std::find_if(_items.begin(), _items.end(), [&](const auto& it) { return it->id == folderId; });
  toolkit::OverlayHost* host = toolkit::OverlayHost::of(*this);
  if (item == _items.end() || !(*item)->cut || host == nullptr || _dragged) return;
  // One label serves all folders, so it leaves the host before it gets new text and a new place.
  // This also resets `_tipFolder`, which is why that is set last.
  _hideTip();
  _tip.set_text((*item)->title.get_text());
  int x = 0, y = 0;
  (*item)->button.translate_coordinates(*host, 0, 0, x, y);
  // The place is copied into the function below, so a later layout does not touch the item, which
  // a rebuild may have destroyed.
  const Gdk::Rectangle box(x, y, (*item)->button.get_allocated_width(), (*item)->button.get_allocated_height());
  _tip.show();
  host->insert(
      toolkit::OverlayLayer::menus, _tip,
      [box](int, int height, Gtk::Widget& entry) {
        int min = 0, width = 0, tall = 0;
        entry.get_preferred_width(min, width);
        // The width is capped before the height is asked for, so a title 400 px wide is laid out
        // at 280 and gets the height of its wrapped lines.
        width = std::min(width, 280);
        entry.get_preferred_height_for_width(width, min, tall);
        return besideRail(box, width, tall, height);
      },
      /*passThrough=*/true);
  _tipFolder = folderId;
}

void FolderRail::_hideTip() {
  // Stops a tip still waiting for its delay too, so a pointer that leaves early brings none up.
  _tipTimer.stop();
  _tipFolder.reset();
  if (toolkit::OverlayHost* host = toolkit::OverlayHost::of(_tip)) host->remove(_tip);
}

}  // namespace plimo
