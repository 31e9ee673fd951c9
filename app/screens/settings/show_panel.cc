#include "app/screens/settings/show_panel.h"

#include <glibmm/main.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <any>
#include <cmath>
#include <memory>
#include <utility>

#include "app/controls/glass_surface.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"
#include "toolkit/popup_route.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

constexpr const char* kStyle =
    ".plimo-panel-frame { background-color: @plimo_ink; border: 1px solid @plimo_line; border-radius: 20px; }";

constexpr int kSideInset = 24;
constexpr int kEndInset = 32;
constexpr double kRadius = 20;
constexpr std::chrono::milliseconds kGrowth{200};

// The window's width as the form is chosen by: the toplevel's, or none when the context is not in a
// window yet.
std::optional<int> windowWidth(Gtk::Widget& context) {
  Gtk::Widget* top = context.get_toplevel();
  if (top == nullptr || !top->get_is_toplevel()) return std::nullopt;
  return top->get_allocated_width();
}

}  // namespace

PanelFrame::PanelFrame(std::unique_ptr<Gtk::Widget> content, PanelLimit limit)
    : _content(std::move(content)), _limit(limit), _ownLimit(limit), _fromLimit(limit) {
  toolkit::addScreenStyle(kStyle);
  get_style_context()->add_class("plimo-panel-frame");
  set_name("panel-frame");
  add(*_content);
  show_all();
}

PanelFrame::~PanelFrame() {
  // The route goes with the frame: its entry is not taken back, only told to do nothing.
  *_alive = false;
}

// Keys go to the focused widget first and reach the dialog's route only through its parents: when the
// shown page takes the place of the one that held the focus, the focus moves into the new page, or
// Escape would find no way to the route.
void PanelFrame::_focusInto(Gtk::Widget& page, GtkWidget* preferred) {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (window == nullptr || !window->get_is_toplevel()) return;
  if (Gtk::Widget* focus = window->get_focus(); focus != nullptr && (focus == &page || focus->is_ancestor(page))) return;
  if (preferred != nullptr && gtk_widget_is_ancestor(preferred, GTK_WIDGET(page.gobj())) &&
      gtk_widget_is_sensitive(preferred) && gtk_widget_get_mapped(preferred)) {
    gtk_widget_grab_focus(preferred);
    return;
  }
  if (!page.child_focus(Gtk::DIR_TAB_FORWARD)) window->unset_focus();
}

void PanelFrame::openInPlace(std::unique_ptr<Gtk::Widget> page) {
  if (_pages.empty()) {
    // The settings row that opened the first page gets the focus back when the pages go.
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    Gtk::Widget* focus = window != nullptr ? window->get_focus() : nullptr;
    _returnFocus.set(focus != nullptr && focus->is_ancestor(*_content) ? focus->gobj() : nullptr);
  }
  // Each page is one step of the route's Back: taking its entry away shows what it covered.
  std::shared_ptr<toolkit::LocalHistoryEntry> entry;
  _route = toolkit::Route::of(*this);
  if (_route != nullptr) {
    entry = std::make_shared<toolkit::LocalHistoryEntry>();
    std::weak_ptr<toolkit::LocalHistoryEntry> weak = entry;
    std::weak_ptr<bool> alive = _alive;
    entry->onRemove = [this, weak, alive] {
      if (alive.expired()) return;
      if (auto removed = weak.lock()) _closeFrom(removed);
    };
    _route->addLocalHistoryEntry(entry);
  }
  remove();
  _pages.push_back({std::move(page), std::move(entry)});
  Gtk::Widget& shown = *_pages.back().page;
  add(shown);
  shown.show();
  _focusInto(shown, nullptr);
  _growTo(kLargePanelLimit);
}

void PanelFrame::_closeFrom(const std::shared_ptr<toolkit::LocalHistoryEntry>& entry) {
  auto from = std::find_if(_pages.begin(), _pages.end(), [&](const InPlacePage& p) { return p.entry == entry; });
  if (from == _pages.end()) return;
  remove();
  // Dropped after this turn: the Back that took them away may have come from one of their own buttons.
  std::vector<std::shared_ptr<Gtk::Widget>> old;
  std::vector<std::shared_ptr<toolkit::LocalHistoryEntry>> above;
  for (auto it = from; it != _pages.end(); ++it) {
    old.emplace_back(std::move(it->page));
    if (it != from && it->entry) above.push_back(it->entry);
  }
  _pages.erase(from, _pages.end());
  Glib::signal_idle().connect_once([old] {});
  // Pages that lay over the one taken away go with it, and so do their steps of Back.
  if (_route != nullptr) {
    for (const auto& e : above) _route->removeLocalHistoryEntry(e);
  }
  Gtk::Widget& shown = _pages.empty() ? *_content : *_pages.back().page;
  add(shown);
  shown.show();
  if (!_pages.empty()) {
    _focusInto(shown, nullptr);
    return;
  }
  _focusInto(shown, _returnFocus.get());
  _returnFocus.set(nullptr);
  _growTo(_ownLimit);
}

void PanelFrame::_growTo(PanelLimit limit) {
  if (limit.width == _limit.width && limit.height == _limit.height) return;
  _fromLimit = shownLimit();
  _limit = limit;
  if (!_growth) {
    // The navigator's clock is the application's, the one its beat runs on.
    toolkit::Navigator* navigator = toolkit::Navigator::of(*this);
    if (navigator == nullptr) {
      queue_resize();
      return;
    }
    _growth = std::make_unique<PacedTravel>(navigator->clock(), kGrowth, 1.0, [this](double) { queue_resize(); });
  }
  _growth->jumpTo(0);
  _growth->travelTo(1);
}

PanelLimit PanelFrame::shownLimit() const {
  const double t = _growth ? _growth->value() : 1.0;
  auto between = [t](int from, int to) { return static_cast<int>(std::lround(from + (to - from) * t)); };
  return {between(_fromLimit.width, _limit.width), between(_fromLimit.height, _limit.height)};
}

int PanelFrame::_room(bool horizontal) const {
  auto* self = const_cast<PanelFrame*>(this);
  toolkit::Navigator* navigator = toolkit::Navigator::of(*self);
  const PanelLimit limit = shownLimit();
  if (navigator == nullptr) return horizontal ? limit.width : limit.height;
  const int whole = horizontal ? navigator->get_allocated_width() : navigator->get_allocated_height();
  const int room = whole - 2 * (horizontal ? kSideInset : kEndInset);
  return std::max(0, std::min(room, horizontal ? limit.width : limit.height));
}

// The dialog is as large as its limit and the window allow, whatever its content would take.
void PanelFrame::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = 0;
  natural = _room(true);
}

void PanelFrame::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = 0;
  natural = _room(false);
}

void PanelFrame::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  get_preferred_height_vfunc(minimum, natural);
}

void PanelFrame::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  get_preferred_width_vfunc(minimum, natural);
}

void PanelFrame::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  if (Gtk::Widget* child = get_child(); child != nullptr && child->get_visible()) {
    // The content lies inside the one-pixel outline.
    int min = 0, nat = 0;
    child->get_preferred_width(min, nat);
    child->get_preferred_height_for_width(std::max(0, allocation.get_width() - 2), min, nat);
    Gtk::Allocation inner(allocation.get_x() + 1, allocation.get_y() + 1, std::max(1, allocation.get_width() - 2),
                          std::max(1, allocation.get_height() - 2));
    child->size_allocate(inner);
  }
}

bool PanelFrame::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  auto style = get_style_context();
  style->render_background(cr, 0, 0, w, h);
  cr->save();
  addRoundedRect(cr, 0, 0, w, h, kRadius);
  cr->clip();
  Gtk::Bin::on_draw(cr);
  cr->restore();
  style->render_frame(cr, 0, 0, w, h);
  return true;
}

PanelFrame* panelFrameOf(Gtk::Widget& context) {
  for (Gtk::Widget* w = &context; w != nullptr; w = w->get_parent()) {
    if (auto* frame = dynamic_cast<PanelFrame*>(w)) return frame;
  }
  return nullptr;
}

async::Deferred<void> showPanel(Gtk::Widget& context, const PanelBuilder& builder) {
  async::Deferred<void> closed;
  toolkit::Navigator* navigator = toolkit::Navigator::near(context);
  if (navigator == nullptr) {
    closed.resolve();
    return closed;
  }
  const std::optional<int> width = windowWidth(context);
  std::unique_ptr<Gtk::Widget> screen = builder(true);
  std::unique_ptr<toolkit::Route> route;
  if (!width || *width >= kPanelDialogWidth) {
    const PanelLimit limit = dynamic_cast<LargePanel*>(screen.get()) != nullptr ? kLargePanelLimit : kPanelLimit;
    route = std::make_unique<toolkit::PopupRoute>(std::make_unique<PanelFrame>(std::move(screen), limit));
  } else {
    route = std::make_unique<toolkit::PageRoute>(std::move(screen), /*swipeBack=*/true);
  }
  toolkit::Route& pushed = navigator->push(std::move(route));
  // Gone is gone: popped, or dropped with the other pages (the root's change of account), which ends
  // the route and the callback it holds without a pop.
  struct SettleWhenGone {
    explicit SettleWhenGone(async::Deferred<void> d) : closed(std::move(d)) {}
    ~SettleWhenGone() { closed.resolve(); }
    async::Deferred<void> closed;
  };
  auto gone = std::make_shared<SettleWhenGone>(closed);
  pushed.onPopped([gone](const std::any&) { gone->closed.resolve(); });
  return closed;
}

}  // namespace plimo
