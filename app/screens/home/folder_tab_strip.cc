#include "app/screens/home/folder_tab_strip.h"

#include <glibmm/main.h>
#include <gtkmm/overlay.h>

#include <algorithm>
#include <cmath>

#include "app/app_state.h"
#include "app/appearance/plimo_palette.h"
#include "app/controls/menu_guard.h"
#include "app/controls/theme_css.h"
#include "app/localisation.h"
#include "app/screens/home/folder_pages.h"
#include "app/screens/home/home_list_style.h"
#include "app/screens/home/tile_subtitle.h"
#include "toolkit/control_key.h"

namespace toolkit {
// From toolkit/implicit_animation.h, whose Curve class collides with the motion's curve type.
bool animationsAllowed(const Gtk::Widget& widget);
}  // namespace toolkit

namespace plimo {
namespace {

constexpr int kHeight = 44;

// The folder strip's own colours, one set per brightness (the theme names them @plimo_folder_*).
Argb stripColour(Argb dark, Argb light) { return palette::tone(dark, light); }
Argb thumbFill() { return stripColour(0xFF243058, 0xFFE2F0ED); }
Argb thumbEdge() { return stripColour(0xFF33407A, 0xFFE3E5E8); }
Argb selectedText() { return stripColour(0xFFFFFFFF, 0xFF1B1E22); }
Argb tabText() { return stripColour(0xFF93A0C4, 0xFF5D636C); }

void paintLabel(Gtk::Label& label, Argb colour) {
  Pango::AttrList attrs;
  auto fg = Pango::Attribute::create_attr_foreground(guint16(((colour >> 16) & 0xFF) * 257),
                                                     guint16(((colour >> 8) & 0xFF) * 257),
                                                     guint16((colour & 0xFF) * 257));
  attrs.insert(fg);
  label.set_attributes(attrs);
}

std::string idKey(std::optional<int64_t> id) { return id ? std::to_string(*id) : "all"; }

void pill(const Cairo::RefPtr<Cairo::Context>& cr, const TabBox& box) {
  const double r = box.height / 2;
  cr->begin_new_sub_path();
  cr->arc(box.x + r, box.y + r, r, M_PI / 2, 3 * M_PI / 2);
  cr->arc(box.x + box.width - r, box.y + r, r, -M_PI / 2, M_PI / 2);
  cr->close_path();
}

}  // namespace

std::optional<TabBox> thumbBox(const std::vector<std::optional<TabBox>>& tabs, double position) {
  if (tabs.empty()) return std::nullopt;
  const double q = std::clamp(position, 0.0, double(tabs.size() - 1));
  const size_t low = size_t(std::floor(q));
  const size_t high = size_t(std::ceil(q));
  if (!tabs[low]) return std::nullopt;
  const TabBox a = *tabs[low];
  const TabBox b = high < tabs.size() && tabs[high] ? *tabs[high] : a;
  const double t = q - double(low);
  return TabBox{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.width + (b.width - a.width) * t,
                a.height + (b.height - a.height) * t};
}

FolderCount::FolderCount() {
  get_style_context()->add_class("folder-count");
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

// The row of tabs; the thumb is painted behind them, inside the scrolled content, so that it scrolls
// with them.
class FolderTabStrip::Row : public Gtk::Box {
 public:
  explicit Row(FolderTabStrip& strip) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 2), _strip(strip) {
    set_margin_start(4);
    set_margin_end(4);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    if (auto box = _strip.thumb()) {
      pill(cr, *box);
      setSourceColour(cr, thumbFill());
      cr->fill();
      pill(cr, TabBox{box->x + 0.5, box->y + 0.5, box->width - 1, box->height - 1});
      cr->set_line_width(1);
      setSourceColour(cr, thumbEdge());
      cr->stroke();
    }
    return Gtk::Box::on_draw(cr);
  }

 private:
  FolderTabStrip& _strip;
};

FolderTabStrip::FolderTabStrip(AppState& state, HomeTab tab, MenuGuard& guard, FolderPages& pages,
                               async::Clock& clock)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL),
      _state(state),
      _tab(tab),
      _guard(guard),
      _pages(pages),
      _row(std::make_unique<Row>(*this)),
      _centring(clock, kCentring) {
  useHomeListStyle();
  get_style_context()->add_class("folder-strip");
  toolkit::setControlKey(*this, "folder-strip");
  set_size_request(-1, kHeight);
  _scroll.set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_NEVER);
  _scroll.set_overlay_scrolling(true);
  _scroll.add(*_row);
  pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);
  _scroll.add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK | Gdk::BUTTON_PRESS_MASK);
  _scroll.signal_scroll_event().connect(sigc::mem_fun(*this, &FolderTabStrip::_wheel), false);
  // A press on the strip stops a running centring where it is.
  _scroll.signal_button_press_event().connect(
      [this](GdkEventButton*) {
        _centring.stop();
        return false;
      },
      false);
  _centring.signalStatus().connect([this](toolkit::MotionStatus status) {
    if (status != toolkit::MotionStatus::completed) return;
    auto adjustment = _scroll.get_hadjustment();
    adjustment->set_value(std::clamp(_centreTo, adjustment->get_lower(),
                                     adjustment->get_upper() - adjustment->get_page_size()));
  });
  _moved = _pages.signalMoved().connect(sigc::mem_fun(*this, &FolderTabStrip::_follow));
  show_all();
  update();
}

FolderTabStrip::~FolderTabStrip() {
  _moved.disconnect();
  if (_centreTick != 0) remove_tick_callback(_centreTick);
}

void FolderTabStrip::update() {
  const std::vector<ChatFolder> folders = _state.foldersShownIn(_tab);
  bool same = folders.size() + 1 == _tabs.size();
  for (size_t i = 0; same && i < folders.size(); ++i) {
    same = _tabs[i + 1].id == folders[i].id && _tabs[i + 1].title == folders[i].title;
  }
  if (!same) _build(folders);
  const size_t n = _tabs.size();
  for (size_t i = 0; i < n; ++i) {
    Tab& tab = _tabs[i];
    const TabBadge badge = tab.id ? _state.folderUnreadIn(_tab, *tab.id) : _state.tabUnread(_state.chatsInTab(_tab));
    tab.count->set(badge.count, badge.muted);
    std::string name = tab.title + ", " + trf("thư mục {i} trên {n}", {{"i", i + 1}, {"n", n}});
    if (badge.count > 0) name += ", " + trf("{n} tin chưa đọc", {{"n", badge.count}});
    tab.button->get_accessible()->set_name(name);
  }
  _follow();
  const std::optional<int64_t> selected = _state.selectedFolder();
  if (_lastCentred != selected) {
    _lastCentred = selected;
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &FolderTabStrip::_centreSelected));
  }
}

void FolderTabStrip::_build(const std::vector<ChatFolder>& folders) {
  for (Tab& tab : _tabs) _row->remove(*tab.button);
  _tabs.clear();
  std::vector<std::pair<std::optional<int64_t>, std::string>> entries = {{std::nullopt, std::string(tr("Tất cả"))}};
  for (const ChatFolder& folder : folders) entries.emplace_back(folder.id, folder.title);
  for (auto& [id, title] : entries) {
    Tab tab{.id = id, .title = title};
    tab.button = Gtk::manage(new Gtk::Button());
    tab.button->get_style_context()->add_class("folder-tab");
    tab.button->set_relief(Gtk::RELIEF_NONE);
    tab.button->set_valign(Gtk::ALIGN_CENTER);
    toolkit::setControlKey(*tab.button, "folder-tab-" + idKey(id));
    auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    auto* labels = Gtk::manage(new Gtk::Overlay());
    // The label is drawn twice: below in the tab colour, above in the selected colour, faded by how
    // far the pages are from this tab.
    auto* lower = Gtk::manage(new Gtk::Label(title));
    paintLabel(*lower, tabText());
    tab.upper = Gtk::manage(new Gtk::Label(title));
    paintLabel(*tab.upper, selectedText());
    labels->add(*lower);
    labels->add_overlay(*tab.upper);
    content->pack_start(*labels, Gtk::PACK_SHRINK);
    tab.count = Gtk::manage(new FolderCount());
    toolkit::setControlKey(*tab.count, "folder-unread-" + idKey(id));
    content->pack_start(*tab.count, Gtk::PACK_SHRINK);
    tab.button->add(*content);
    tab.button->signal_clicked().connect(_guard.unlessOpen([this, id = id] { _state.selectFolder(id); }));
    _row->pack_start(*tab.button, Gtk::PACK_SHRINK);
    tab.button->show_all();
    _tabs.push_back(tab);
  }
}

double FolderTabStrip::position() const {
  if (auto page = _pages.page()) return *page;
  const std::optional<int64_t> selected = _state.selectedFolder();
  for (size_t i = 0; i < _tabs.size(); ++i) {
    if (_tabs[i].id == selected) return double(i);
  }
  return 0;
}

double FolderTabStrip::labelWeight(size_t index) const {
  return std::clamp(1.0 - std::abs(position() - double(index)), 0.0, 1.0);
}

Gtk::Button* FolderTabStrip::tabOf(std::optional<int64_t> folderId) const {
  for (const Tab& tab : _tabs) {
    if (tab.id == folderId) return tab.button;
  }
  return nullptr;
}

std::optional<TabBox> FolderTabStrip::thumb() const {
  std::vector<std::optional<TabBox>> boxes;
  const Gtk::Allocation row = _row->get_allocation();
  for (const Tab& tab : _tabs) {
    const Gtk::Allocation a = tab.button->get_allocation();
    if (!tab.button->get_realized() || a.get_width() <= 1) {
      boxes.push_back(std::nullopt);
      continue;
    }
    boxes.push_back(TabBox{double(a.get_x() - row.get_x()), double(a.get_y() - row.get_y()), double(a.get_width()),
                           double(a.get_height())});
  }
  return thumbBox(boxes, position());
}

void FolderTabStrip::_follow() {
  for (size_t i = 0; i < _tabs.size(); ++i) _tabs[i].upper->set_opacity(labelWeight(i));
  _row->queue_draw();
}

void FolderTabStrip::_centreSelected() {
  Gtk::Button* tab = tabOf(_state.selectedFolder());
  if (tab == nullptr || !tab->get_realized() || !_scroll.get_realized()) return;
  auto adjustment = _scroll.get_hadjustment();
  int x = 0, y = 0;
  if (!tab->translate_coordinates(_scroll, 0, 0, x, y)) return;
  const double offset = adjustment->get_value();
  const double maxOffset = std::max(adjustment->get_lower(), adjustment->get_upper() - adjustment->get_page_size());
  const double target = std::clamp(offset + x + tab->get_allocated_width() / 2.0 - _scroll.get_allocated_width() / 2.0,
                                   adjustment->get_lower(), maxOffset);
  if (std::abs(target - offset) < 0.5) return;
  if (!toolkit::animationsAllowed(*this)) {
    adjustment->set_value(target);
    return;
  }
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
    const double value = _centreFrom + (_centreTo - _centreFrom) * _centring.value();
    adjustment->set_value(
        std::clamp(value, adjustment->get_lower(), adjustment->get_upper() - adjustment->get_page_size()));
    return true;
  });
}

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
  if (dx != 0 || dy == 0) return false;
  auto adjustment = _scroll.get_hadjustment();
  const double maxOffset = std::max(adjustment->get_lower(), adjustment->get_upper() - adjustment->get_page_size());
  const double next = std::clamp(adjustment->get_value() + dy, adjustment->get_lower(), maxOffset);
  if (next != adjustment->get_value()) adjustment->set_value(next);
  return true;
}

}  // namespace plimo
