/*
 * Builds the row of tabs and keeps it in step with the folders, the pages and the selection.
 * update() compares the wanted folders with the tabs at hand, rebuilds them if they differ, then
 * refreshes counts, spoken names and menus. When the pages move, _follow repaints the thumb and
 * fades the labels, both from position(). Menu controllers are kept apart from the tabs, so they
 * survive a rebuild and are let go after the tabs whose anchors name them. The wheel and the
 * centring of a newly selected tab both work through the scroll adjustment, whose changes recheck
 * what is hidden.
 */
#include "app/screens/home/folder_tab_strip.h"

#include <glibmm/main.h>
#include <gtkmm/overlay.h>

#include <algorithm>
#include <cmath>

#include "app/appearance/plimo_palette.h"
#include "app/appearance/text_size.h"
#include "app/async/task.h"
#include "app/controls/home_list_style.h"
#include "app/controls/menu_guard.h"
#include "app/controls/text_scale.h"
#include "app/controls/theme_css.h"
#include "app/controls/tile_subtitle.h"
#include "app/localisation/localisation.h"
#include "app/screens/folders/folder_pieces.h"
#include "app/screens/home/folder_pages.h"
#include "app/screens/home/folder_sheet.h"
#include "app/screens/home/folder_strip_rules.h"
#include "app/screens/home/folder_strip_shared.h"
#include "app/state/app_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/folders/folders_state.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"
#include "toolkit/overlay_host.h"
#include "toolkit/pass_through.h"
#include "toolkit/screen_style.h"

namespace toolkit {
// From toolkit/implicit_animation.h, whose Curve class collides with the motion's curve type.
bool animationsAllowed(const Gtk::Widget& widget);
}  // namespace toolkit

namespace plimo {
namespace {

// The strip's height at the text size of the moment: 44 px at normal size, growing with the labels'
// 14.5 px (s(14.5) × 1.25 + 25); the tabs are 10 px less.
int stripHeight() { return int(std::ceil(std::max(44.0, scaledText(14.5) * 1.25 + 25))); }

using namespace strip_paint;

}  // namespace

namespace strip_paint {

// Two half circles, the left one from bottom to top and the right one from top to bottom, joined
// by the straight lines cairo adds. The new sub-path keeps cairo from drawing a line from an
// earlier shape, which matters to the scrim, where a rectangle is already in the path. The box
// should be at least as wide as it is high, or the arcs cross.
void pill(const Cairo::RefPtr<Cairo::Context>& cr, const TabBox& box) {
  const double r = box.height / 2;
  cr->begin_new_sub_path();
  cr->arc(box.x + r, box.y + r, r, M_PI / 2, 3 * M_PI / 2);
  cr->arc(box.x + box.width - r, box.y + r, r, -M_PI / 2, M_PI / 2);
  cr->close_path();
}

Gtk::Label* glyph(const char* name, int size) { return folderGlyph(name, nullptr, size); }

// The strip's looks beyond the home list's style: the tab labels, the lifted tab, the divider, the
// chevron, "Xong", the menus' counts and the folder sheet.
const std::string kStripStyle =
    ".folder-tab-text { color: @plimo_folder_tab_text; }"
    ".folder-tab-selected-text { color: @plimo_folder_selected_text; }"
    ".folder-tab.lifted { background-color: @plimo_folder_thumb; border: 1.5px solid @plimo_folder_lifted_edge;"
    " box-shadow: 0 4px 12px rgba(0,0,0,0.4); }"
    ".folder-strip-divider { background-color: @plimo_line; min-width: 1px; }"
    ".folder-more { padding: 0; border-radius: 17px; background-image: none; background-color: transparent;"
    " border: none; box-shadow: none; min-width: 36px; }"
    ".folder-more:hover { background-color: alpha(@plimo_muted, 0.12); }"
    ".folder-arrange-done { background-image: none; background-color: @plimo_teal_fill; border: none;"
    " box-shadow: none; border-radius: 15px; padding: 2px 14px; min-height: 26px; }"
    ".folder-arrange-done label { color: @plimo_on_teal_fill; font-weight: bold; }"
    ".folder-tab-lifted { background-color: @plimo_folder_thumb; border: 1.5px solid @plimo_folder_lifted_edge;"
    " border-radius: 17px; box-shadow: 0 4px 12px rgba(0,0,0,0.4); font-size: " + cssFontSize(14.5) + "; font-weight: 600; }"
    ".folder-menu-trailing { font-size: " + cssFontSize(13) + "; color: @plimo_muted; }"
    ".folder-sheet { background-color: @plimo_panel_high; border-radius: 22px 22px 0 0; padding-top: 8px; }"
    ".folder-sheet-handle { background-color: alpha(@plimo_muted, 0.5); border-radius: 2px; min-height: 4px;"
    " min-width: 36px; margin-bottom: 10px; }"
    ".folder-sheet-title { font-size: " + cssFontSize(17) + "; font-weight: 700; color: @plimo_text; }"
    ".folder-sheet-edit { background-image: none; background-color: transparent; border: none; box-shadow: none; }"
    ".folder-sheet-edit label { font-size: " + cssFontSize(15) + "; font-weight: 600; color: @plimo_teal_text; }"
    ".folder-sheet-row { min-height: 52px; padding: 8px 20px; border-radius: 0; background-image: none;"
    " background-color: transparent; border: none; box-shadow: none; }"
    ".folder-sheet-row.selected { background-color: @plimo_folder_selected_row; }"
    ".folder-sheet-name { font-size: " + cssFontSize(16) + "; font-weight: 600; color: @plimo_text; }";

void useStripStyle() {
  toolkit::addScreenStyle(kStripStyle);
  // Each strip calls this from its constructor; the flag keeps the text-scaled rules from being
  // registered again.
  static bool scaled = false;
  if (scaled) return;
  scaled = true;
  // The tabs' pills and the count chips grow with the text they hold; the chip is s(18) across.
  addTextScaledScreenStyle([] {
    // At normal size the strip is 44 px, so a tab is 34 px high with a radius of 17, and an 18 px
    // chip gets a radius of 9 and 5.04 px of side padding, 3.54 when muted. Where 14.5 px text
    // scales to 20 px, the strip is 20 × 1.25 + 25 = 50 px and a tab 40.
    const double tab = stripHeight() - 10;
    const double d = scaledText(18);
    const std::string side = cssNumber(0.28 * d);
    return ".folder-strip .folder-tab { min-height: " + cssNumber(tab) + "px; border-radius: " + cssNumber(tab / 2) +
           "px; }"
           "label.folder-count { min-height: " + cssNumber(d) + "px; min-width: " + cssNumber(d) +
           "px; border-radius: " + cssNumber(d / 2) + "px; padding: 0 " + side + "px; }"
           "label.folder-count.muted { padding: 0 " + cssNumber(std::max(0.0, 0.28 * d - 1.5)) + "px; }";
  });
}

}  // namespace strip_paint

// Places the thumb for a position counted in tabs, where a fraction lies between two neighbours.
// At 1.25, with tab 1 60 px wide and tab 2 100 px, the thumb is 60 + 40 × 0.25 = 70 px wide.
// Positions outside the row are clamped to its first or last tab.
std::optional<TabBox> thumbBox(const std::vector<std::optional<TabBox>>& tabs, double position) {
  // Must come first: with no tabs, size() − 1 would wrap round to a huge number.
  if (tabs.empty()) return std::nullopt;
  const double q = std::clamp(position, 0.0, double(tabs.size() - 1));
  const size_t low = size_t(std::floor(q));
  const size_t high = size_t(std::ceil(q));
  if (!tabs[low]) return std::nullopt;
  const TabBox a = *tabs[low];
  // At a whole position both indexes name the same tab. A right neighbour that is not laid out
  // leaves the thumb on the left one, while a missing left one gives no thumb at all.
  const TabBox b = high < tabs.size() && tabs[high] ? *tabs[high] : a;
  const double t = q - double(low);
  return TabBox{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.width + (b.width - a.width) * t,
                a.height + (b.height - a.height) * t};
}

FolderCount::FolderCount() {
  get_style_context()->add_class("folder-count");
  // Each new tab is shown with show_all, which would also show a chip whose count is 0; this
  // leaves the choice to set().
  set_no_show_all(true);
  set_valign(Gtk::ALIGN_CENTER);
}

void FolderCount::set(int64_t count, bool muted) {
  _count = count;
  set_visible(count >= 1);
  set_text(unreadBadgeText(count));
  if (muted) {
    get_style_context()->add_class("muted");
  } else {
    get_style_context()->remove_class("muted");
  }
  get_accessible()->set_name(trf("{n} tin chưa đọc", {{"n", count}}));
}

FolderTabStrip::Row::Row(FolderTabStrip& strip) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 2), _strip(strip) {
  set_margin_start(4);
  set_margin_end(4);
}

bool FolderTabStrip::Row::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (_strip.arranging()) {
    const bool drawn = Gtk::Box::on_draw(cr);
    _strip._paintDropBar(cr, *this);
    return drawn;
  }
  if (auto box = _strip.thumb()) {
    pill(cr, *box);
    setSourceColour(cr, thumbFill());
    cr->fill();
    // Drawn half a pixel inside the fill, so that the 1 px line covers whole pixels instead of
    // straddling the edge.
    pill(cr, TabBox{box->x + 0.5, box->y + 0.5, box->width - 1, box->height - 1});
    cr->set_line_width(1);
    setSourceColour(cr, thumbEdge());
    cr->stroke();
  }
  return Gtk::Box::on_draw(cr);
}

// The first update() comes last because it builds the tabs and needs the styles, the scroller and
// the end widgets in place. Row is given the strip before the strip is complete, but its
// constructor only keeps the reference.
FolderTabStrip::FolderTabStrip(AppState& state, HomeTab tab, MenuGuard& guard, FolderPages& pages,
                               async::Clock& clock, Actions actions)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL),
      _state(state),
      _tab(tab),
      _guard(guard),
      _pages(pages),
      _clock(clock),
      _actions(std::move(actions)),
      _row(std::make_unique<Row>(*this)),
      _edgeTimer(clock),
      _holdTimer(clock),
      _centring(clock, kCentring) {
  useHomeListStyle();
  useStripStyle();
  get_style_context()->add_class("folder-strip");
  toolkit::setControlKey(*this, "folder-strip");
  // The external policy lets the tabs be wider than the strip without showing a scrollbar;
  // vertically the strip takes the height of its content.
  _scroll.set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_NEVER);
  _scroll.set_overlay_scrolling(true);
  _scroll.add(*_row);
  pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);
  _buildEnds();
  _fitHeight();
  connectTextScaleChanged(sigc::track_obj([this] { _fitHeight(); }, *this));
  _scroll.add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK | Gdk::BUTTON_PRESS_MASK);
  // Connected before the default handler, so that _wheel can turn a vertical wheel sideways before
  // the scroller handles the event.
  _scroll.signal_scroll_event().connect(sigc::mem_fun(*this, &FolderTabStrip::_wheel), false);
  // A press on the strip stops a running centring where it is.
  _scroll.signal_button_press_event().connect(
      [this](GdkEventButton*) {
        _centring.stop();
        return false;
      },
      false);
  _centring.signalStatus().connect([this](toolkit::MotionStatus status) {
    // The tick callback stops as soon as the motion no longer animates, perhaps before it applied
    // the last value, so the exact end is set here. With any other status the offset stays where
    // it is.
    if (status != toolkit::MotionStatus::completed) return;
    auto adjustment = _scroll.get_hadjustment();
    adjustment->set_value(std::clamp(_centreTo, adjustment->get_lower(),
                                     adjustment->get_upper() - adjustment->get_page_size()));
  });
  _moved = _pages.signalMoved().connect(sigc::mem_fun(*this, &FolderTabStrip::_follow));
  _scroll.get_hadjustment()->signal_value_changed().connect(sigc::mem_fun(*this, &FolderTabStrip::updateHidden));
  show_all();
  update();
}

FolderTabStrip::~FolderTabStrip() {
  *_alive = false;
  _moved.disconnect();
  // The tick ids are 0 when nothing runs; both callbacks use this strip and must not fire again.
  if (_centreTick != 0) remove_tick_callback(_centreTick);
  if (_liftTick != 0) remove_tick_callback(_liftTick);
  // Gone while arranging: the arranged order is dropped unsaved.
  _stopEdge();
  _holdTimer.stop();
  _unlift();
  _wobbleStop();
  _showShield(false);
  _sheet.reset();
  _dragHelpers.clear();
  _longPresses.clear();
  // The tabs go after this turn; their anchors name the menus' controllers, which go after them.
  for (Tab& tab : _tabs) toolkit::dropChild(*tab.root);
  _tabs.clear();
  // The end target is a member of the strip, not one of the dropped tabs, so it is taken out of
  // the row by hand.
  if (_endTarget.get_parent() != nullptr) _row->remove(_endTarget);
  for (auto& [id, menu] : _menus) {
    menu->close();
    _guard.forget(*menu);
    toolkit::releaseAfterDropped(std::move(menu));
  }
  if (_scrim) {
    // The strip owns the scrim, so the host has to let go of it before it is destroyed.
    if (toolkit::OverlayHost* host = toolkit::OverlayHost::of(*_scrim)) host->remove(*_scrim);
  }
}

void FolderTabStrip::_buildEnds() {
  // Arranging shows "Xong" where the divider and the chevron stand otherwise.
  _divider.get_style_context()->add_class("folder-strip-divider");
  _divider.set_valign(Gtk::ALIGN_CENTER);
  pack_start(_divider, Gtk::PACK_SHRINK);
  _more.set_relief(Gtk::RELIEF_NONE);
  _more.get_style_context()->add_class("folder-more");
  _more.set_valign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(_more, "folder-more");
  _more.get_accessible()->set_name(std::string(tr("Tất cả thư mục")));
  _moreFace = Gtk::manage(new Gtk::Overlay());
  auto* chevron = glyph("expand_more", 22);
  chevron->get_style_context()->add_class(kTabText);
  _moreFace->add(*chevron);
  auto* dot = Gtk::manage(new HiddenDot());
  toolkit::setControlKey(*dot, "folder-more-dot");
  dot->set_halign(Gtk::ALIGN_END);
  dot->set_valign(Gtk::ALIGN_START);
  // Keeps show_all in the constructor from showing the dot before anything is known to be hidden.
  dot->set_no_show_all(true);
  toolkit::addPassThroughLayer(*_moreFace, *dot);
  _dot = dot;
  _more.add(*_moreFace);
  _more.signal_clicked().connect(_guard.unlessOpen([this] { openSheet(); }));
  pack_start(_more, Gtk::PACK_SHRINK);
  _doneButton.get_style_context()->add_class("folder-arrange-done");
  _doneButton.set_label(std::string(tr("Xong")));
  _doneButton.set_valign(Gtk::ALIGN_CENTER);
  _doneButton.set_margin_start(4);
  _doneButton.set_margin_end(4);
  toolkit::setControlKey(_doneButton, "folder-arrange-done");
  _doneButton.set_no_show_all(true);
  _doneButton.signal_clicked().connect([this] { done(); });
  pack_start(_doneButton, Gtk::PACK_SHRINK);
  // Only set up here: _build packs it after the last tab, and only while arranging.
  _endTarget.set_size_request(16, 32);
  _endTarget.set_valign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(_endTarget, "folder-drop-end");
}

// Called once the ends are built and again whenever the text size changes. At a height of 44 the
// divider is 24 px, the chevron button 34 px and the dot's top margin 34 / 2 − 12 = 5 px.
void FolderTabStrip::_fitHeight() {
  const int h = stripHeight();
  set_size_request(-1, h);
  _divider.set_size_request(1, int(0.55 * h));
  _more.set_size_request(36, h - 10);
  // The hidden-tabs dot by the chevron's upper right: (h − 10) / 2 − 12 px below the button's top.
  if (_dot != nullptr) _dot->set_margin_top((h - 10) / 2 - 12);
}

// Can be called after any change of state. Tabs whose ids, titles and mode are unchanged are kept,
// along with their gestures and open menus, so a new message touches only the counts, the names
// and the menu entries.
void FolderTabStrip::update() {
  std::vector<ChatFolder> folders;
  if (_arranging) {
    // The arranged order, less folders gone meanwhile; folders made meanwhile wait for the end.
    for (int64_t id : _order) {
      if (const ChatFolder* folder = _state.folderState().folderById(id)) folders.push_back(*folder);
    }
  } else {
    folders = _state.folderState().foldersShownIn(_tab);
  }
  // The extra one is the "all" tab, which stands at index 0 and is not in `folders`; folder i is
  // therefore tab i + 1. A change of mode forces a rebuild even with the same folders, because
  // arranging uses other widgets.
  bool same = folders.size() + 1 == _tabs.size() && _builtArranging == _arranging;
  for (size_t i = 0; same && i < folders.size(); ++i) {
    same = _tabs[i + 1].id == folders[i].id && _tabs[i + 1].title == folders[i].title;
  }
  if (!same) _build(folders);
  const size_t n = _tabs.size();
  for (size_t i = 0; i < n; ++i) {
    Tab& tab = _tabs[i];
    const TabBadge badge = tab.id ? _state.folderState().folderUnreadIn(_tab, *tab.id) : _state.sections().tabUnread(_state.sections().chatsInTab(_tab));
    tab.count->set(badge.count, badge.muted);
    // Read out by assistive technology. The "all" tab counts too, so the first of three folders is
    // number 2 of 4.
    std::string name = tab.title + ", " + trf("thư mục {i} trên {n}", {{"i", i + 1}, {"n", n}});
    if (badge.count > 0) name += ", " + trf("{n} tin chưa đọc", {{"n", badge.count}});
    (tab.button != nullptr ? static_cast<Gtk::Widget*>(tab.button) : tab.root)->get_accessible()->set_name(name);
    if (!_arranging) _fillMenu(tab);
  }
  _divider.set_visible(!_arranging);
  _more.set_visible(!_arranging);
  _doneButton.set_visible(_arranging);
  _follow();
  const std::optional<int64_t> selected = _state.sections().selectedFolder();
  // Centres only when the selection has changed, so that other updates do not pull the strip away
  // from where it was scrolled. It waits for an idle turn, since tabs built just now have no
  // allocation yet.
  if (_lastCentred != selected) {
    _lastCentred = selected;
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &FolderTabStrip::_centreSelected));
  }
  _checkHidden();
}

// Replaces all the tabs. `folders` holds the folders alone; the "all" tab is put in front of them
// here, as the entry without an id.
void FolderTabStrip::_build(const std::vector<ChatFolder>& folders) {
  _unlift();
  // The gestures first: they hang on the tabs.
  _dragHelpers.clear();
  _longPresses.clear();
  for (Tab& tab : _tabs) toolkit::dropChild(*tab.root);
  // Taken out first because the same widget is packed again after the new tabs, and a widget can
  // have only one parent.
  if (_endTarget.get_parent() != nullptr) _row->remove(_endTarget);
  _tabs.clear();
  _builtArranging = _arranging;
  // Comes after the old tabs are dropped, since their anchors name the controllers released here,
  // and before new tabs ask _menuOf for theirs.
  _forgetStaleMenus();
  std::vector<std::pair<std::optional<int64_t>, std::string>> entries = {{std::nullopt, std::string(tr("Tất cả"))}};
  for (const ChatFolder& folder : folders) entries.emplace_back(folder.id, folder.title);
  for (size_t i = 0; i < entries.size(); ++i) {
    auto& [id, title] = entries[i];
    Tab tab{.id = id, .title = title};
    if (_arranging && id) {
      // Entry 0 has no id and never comes here, so i − 1 stays within `folders`.
      _buildMovable(tab, folders[i - 1]);
    } else {
      auto* button = Gtk::manage(new TabButton());
      tab.button = button;
      tab.root = button;
      tab.button->get_style_context()->add_class("folder-tab");
      tab.button->set_relief(Gtk::RELIEF_NONE);
      tab.button->set_valign(Gtk::ALIGN_CENTER);
      toolkit::setControlKey(*tab.button, "folder-tab-" + idKey(id));
      tab.button->signal_clicked().connect(_guard.unlessOpen([this, id = id] { _state.folderState().selectFolder(id); }));
      Gtk::Widget* face = _face(tab);
      if (_arranging) {
        // The "all" tab still selects all chats while arranging, and offers no menu.
        tab.button->add(*face);
      } else {
        // The menu hangs from the face, inside the tab, so that the tab stays the row's child.
        toolkit::MenuController& controller = _menuOf(id);
        auto menu = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
        menu->set_size_request(240, -1);
        tab.anchor = _guard.anchor(controller, std::move(menu), *face);
        toolkit::setControlKey(*tab.anchor, "folder-anchor-" + idKey(id));
        tab.anchor->signalOpened().connect(sigc::mem_fun(*this, &FolderTabStrip::_menusChanged));
        tab.anchor->signalClosed().connect(sigc::mem_fun(*this, &FolderTabStrip::_menusChanged));
        tab.button->add(*tab.anchor);
        // On the press: while another menu is open the press lands on its barrier, which only closes it.
        tab.button->add_events(Gdk::BUTTON_PRESS_MASK);
        tab.button->signal_button_press_event().connect(
            [this, id = id, button = tab.button](GdkEventButton* event) {
              // A double click also sends an event of its own type; only the plain press of the
              // right button counts.
              if (event->button != 3 || event->type != GDK_BUTTON_PRESS) return false;
              // A right click opens the menu where the pointer is.
              if (!_guard.menuOpen()) _openMenu(id, button, event->x, event->y);
              return true;
            },
            false);
        _longPresses.push_back(std::make_unique<toolkit::LongPressHelper>(
            *tab.button, toolkit::LongPressHelper::Handlers{.pressed = [this, id = id](double, double) {
              // The guarded call is made and run on the spot, so the guard is asked when the hold
              // completes, not when the tab was built.
              _guard.unlessOpen([this, id] { _openMenu(id); })();
            }}));
      }
    }
    _row->pack_start(*tab.root, Gtk::PACK_SHRINK);
    tab.root->show_all();
    // A copy is stored, so this waits until the button, anchor, labels and count have all been
    // filled in. The pointers do not own the widgets, which are managed by their containers.
    _tabs.push_back(tab);
  }
  if (_arranging) {
    _row->pack_start(_endTarget, Gtk::PACK_SHRINK);
    _endTarget.show();
  }
}

// Makes the label and count and records them in `tab`; the caller puts the returned box into a
// parent. A plain face leaves `upper` unset, which _follow checks for.
Gtk::Widget* FolderTabStrip::_face(Tab& tab, bool plain) {
  auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  auto* lower = Gtk::manage(new Gtk::Label(tab.title));
  lower->get_style_context()->add_class(kTabText);
  if (plain) {
    // A movable tab keeps the tab colour whatever the page; no overlay, whose windows would take
    // the presses meant for the drag.
    content->pack_start(*lower, Gtk::PACK_SHRINK);
  } else {
    // The label is drawn twice: below in the tab colour, above in the selected colour, faded by how
    // far the pages are from this tab.
    auto* labels = Gtk::manage(new Gtk::Overlay());
    tab.upper = Gtk::manage(new Gtk::Label(tab.title));
    tab.upper->get_style_context()->add_class(kSelectedText);
    labels->add(*lower);
    // A click on the name reaches the tab's button beneath.
    toolkit::addPassThroughLayer(*labels, *tab.upper);
    content->pack_start(*labels, Gtk::PACK_SHRINK);
  }
  tab.count = Gtk::manage(new FolderCount());
  toolkit::setControlKey(*tab.count, "folder-unread-" + idKey(tab.id));
  content->pack_start(*tab.count, Gtk::PACK_SHRINK);
  tab.face = content;
  return content;
}

// The pages' own position wins while they report one, and it may lie between two tabs. Otherwise
// it is the index of the selected folder, or 0, the "all" tab, when that folder has no tab here.
double FolderTabStrip::position() const {
  if (auto page = _pages.page()) return *page;
  const std::optional<int64_t> selected = _state.sections().selectedFolder();
  for (size_t i = 0; i < _tabs.size(); ++i) {
    if (_tabs[i].id == selected) return double(i);
  }
  return 0;
}

// At position 1.25 tab 1 gets 0.75, tab 2 gets 0.25 and the others 0, so the colour passes from
// one label to the next as the pages move.
double FolderTabStrip::labelWeight(size_t index) const {
  return std::clamp(1.0 - std::abs(position() - double(index)), 0.0, 1.0);
}

Gtk::Button* FolderTabStrip::tabOf(std::optional<int64_t> folderId) const {
  for (const Tab& tab : _tabs) {
    if (tab.id == folderId) return tab.button;
  }
  return nullptr;
}

// Falls back to the root for a tab that has no button, where tabOf returns null.
Gtk::Widget* FolderTabStrip::tabWidget(std::optional<int64_t> folderId) const {
  for (const Tab& tab : _tabs) {
    if (tab.id == folderId) return tab.button != nullptr ? static_cast<Gtk::Widget*>(tab.button) : tab.root;
  }
  return nullptr;
}

std::optional<TabBox> FolderTabStrip::thumb() const {
  std::vector<std::optional<TabBox>> boxes;
  const Gtk::Allocation row = _row->get_allocation();
  for (const Tab& tab : _tabs) {
    const Gtk::Allocation a = tab.root->get_allocation();
    if (!tab.root->get_realized() || a.get_width() <= 1) {
      // The empty place keeps the list's indexes the same as the tabs', which position() counts
      // in.
      boxes.push_back(std::nullopt);
      continue;
    }
    // Both allocations are measured from the same origin, so the difference is the tab's place
    // within the row, the coordinates in which Row::on_draw paints.
    boxes.push_back(TabBox{double(a.get_x() - row.get_x()), double(a.get_y() - row.get_y()), double(a.get_width()),
                           double(a.get_height())});
  }
  return thumbBox(boxes, position());
}

// Runs on each move of the pages, so it changes only opacities and asks for a repaint, with no new
// layout.
void FolderTabStrip::_follow() {
  const std::optional<size_t> held = heldIndex();
  for (size_t i = 0; i < _tabs.size(); ++i) {
    // A held tab is lifted: its label in the selected colour whatever the page.
    if (_tabs[i].upper != nullptr) _tabs[i].upper->set_opacity(held == i ? 1.0 : labelWeight(i));
  }
  _row->queue_draw();
}

void FolderTabStrip::_centreSelected() {
  Gtk::Button* tab = tabOf(_state.sections().selectedFolder());
  // Gives up quietly when the selected folder has no tab or nothing is realized yet.
  if (tab == nullptr || !tab->get_realized() || !_scroll.get_realized()) return;
  auto adjustment = _scroll.get_hadjustment();
  int x = 0, y = 0;
  if (!tab->translate_coordinates(_scroll, 0, 0, x, y)) return;
  const double offset = adjustment->get_value();
  const double maxOffset = std::max(adjustment->get_lower(), adjustment->get_upper() - adjustment->get_page_size());
  // x is measured from the visible left edge, so the current offset is added back. With an offset
  // of 100, a tab 80 px wide at x = 250 and a 300 px viewport, the target is 100 + 250 + 40 − 150
  // = 240, then kept within the scroll range.
  const double target = std::clamp(offset + x + tab->get_allocated_width() / 2.0 - _scroll.get_allocated_width() / 2.0,
                                   adjustment->get_lower(), maxOffset);
  if (std::abs(target - offset) < 0.5) return;
  if (!toolkit::animationsAllowed(*this)) {
    adjustment->set_value(target);
    return;
  }
  // The motion itself runs from 0 to 1 and the callback below maps it onto these two offsets. A
  // new selection halfway starts from the offset reached, and a callback already running simply
  // follows the new pair.
  _centreFrom = offset;
  _centreTo = target;
  _centring.setValue(0);
  _centring.animateTo(1, kCentring, toolkit::easeOutCubic);
  if (_centreTick != 0) return;
  _centreTick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
    if (!_centring.animating()) {
      _centreTick = 0;
      return false;
    }
    auto adjustment = _scroll.get_hadjustment();
    // The limits are read anew on each frame, since a rebuild during the motion can change the
    // width of the content.
    const double value = _centreFrom + (_centreTo - _centreFrom) * _centring.value();
    adjustment->set_value(
        std::clamp(value, adjustment->get_lower(), adjustment->get_upper() - adjustment->get_page_size()));
    return true;
  });
}

// Turns a vertical wheel into sideways scrolling, where down moves towards the later tabs. A plain
// notch is 50 px, and smooth deltas are multiplied by 50 to match.
bool FolderTabStrip::_wheel(GdkEventScroll* event) {
  double dx = 0, dy = 0;
  if (event->direction == GDK_SCROLL_SMOOTH) {
    dx = event->delta_x * 50;
    dy = event->delta_y * 50;
  } else if (event->direction == GDK_SCROLL_UP || event->direction == GDK_SCROLL_DOWN) {
    dy = event->direction == GDK_SCROLL_UP ? -50 : 50;
  } else {
    return false;
  }
  // An event with a sideways part is left to the scroller's own handling.
  if (dx != 0 || dy == 0) return false;
  auto adjustment = _scroll.get_hadjustment();
  const double maxOffset = std::max(adjustment->get_lower(), adjustment->get_upper() - adjustment->get_page_size());
  const double next = std::clamp(adjustment->get_value() + dy, adjustment->get_lower(), maxOffset);
  if (next != adjustment->get_value()) adjustment->set_value(next);
  // Taken even at the end of the strip, so that the wheel does not go on to scroll something
  // around it.
  return true;
}

}  // namespace plimo
