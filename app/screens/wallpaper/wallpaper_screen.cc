/*
 * Lets the user pick the chat wallpaper from a grid of tiles and shows the pick behind sample
 * messages. A tap runs one way only: the tile undoes its own toggle and calls back, and the
 * callback spawns the change in the theme sync. The answer comes back as a notification, on which
 * _refresh reads the active wallpaper and hands it to the preview and to every tile. Layout has
 * its own path: on_size_allocate measures, an idle turn calls _arrange to re-parent the preview
 * and the grid, and _showArrangement shows the holder in use.
 */
#include "app/screens/wallpaper/wallpaper_screen.h"

#include <glibmm/main.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/togglebutton.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "app/appearance/text_size.h"
#include "app/controls/glass_surface.h"
#include "app/controls/theme_css.h"
#include "app/controls/wallpaper.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/state/theme/theme_sync.h"
#include "toolkit/control_key.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

// Colours other than transparent come in by name, so the sheet follows whatever the @plimo_ names
// are defined as. The mine and their classes are set once by SampleBubble, while on comes and goes
// with a tile's highlight. The 4px corner at the bottom is the bubble's tail, on the sender's
// side.
const std::string kStyle =
    "#wallpaper-screen { background-color: @plimo_ink; }"
    ".wallpaper-bubble { border-radius: 16px; padding: 7px 12px; }"
    ".wallpaper-bubble.their { background-color: @plimo_their_bubble; color: @plimo_text;"
    " border-bottom-left-radius: 4px; }"
    ".wallpaper-bubble.mine { background-color: @plimo_mine_bubble; color: @plimo_mine_text;"
    " border-bottom-right-radius: 4px; }"
    ".wallpaper-bubble .wallpaper-time { font-size: " + cssFontSize(11) + "; color: @plimo_bubble_meta; }"
    ".wallpaper-bubble.mine .wallpaper-time { color: @plimo_mine_muted; }"
    "button.wallpaper-option { border: none; background-image: none; background-color: transparent;"
    " box-shadow: none; padding: 0; }"
    ".wallpaper-option .wallpaper-name { color: @plimo_muted; font-size: " + cssFontSize(12.5) + "; }"
    ".wallpaper-option .wallpaper-name.on { color: @plimo_text; font-weight: 600; }"
    ".wallpaper-picked { background-color: @plimo_teal; color: @plimo_on_fill; border-radius: 11px;"
    " font-size: " + cssFontSize(16) + "; min-width: 22px; min-height: 22px; }";

constexpr double kPreviewRadius = 18;
constexpr double kThumbRadius = 14;
constexpr double kThumbRatio = 1.3;

// A rectangle whose four corners take their own radii (a bubble's tail corner is sharp).
void roundedPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double tl, double tr,
                 double br, double bl) {
  // Starts a fresh sub-path, as cairo would otherwise draw a line from the current point to the
  // first arc. With y pointing down the angles run clockwise: top right, bottom right, bottom
  // left, top left. Cairo joins the arcs by straight lines, which become the sides.
  cr->begin_new_sub_path();
  cr->arc(x + w - tr, y + tr, tr, -M_PI / 2, 0);
  cr->arc(x + w - br, y + h - br, br, 0, M_PI / 2);
  cr->arc(x + bl, y + h - bl, bl, M_PI / 2, M_PI);
  cr->arc(x + tl, y + tl, tl, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

// The id as control keys write it.
std::string keyOf(const std::string& id) { return id.empty() ? "default" : id; }

// A sample message drawn over the preview: its text and time, on the side and in the colours of its
// sender. Plain text only.
class SampleBubble : public Gtk::Box {
 public:
  SampleBubble(const std::string& text, const std::string& time, bool mine) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2) {
    get_style_context()->add_class("wallpaper-bubble");
    get_style_context()->add_class(mine ? "mine" : "their");
    // Aligning to one side gives the bubble its natural width instead of the full row. The 60
    // margin on the far side makes a long text wrap before it reaches the other edge.
    set_halign(mine ? Gtk::ALIGN_END : Gtk::ALIGN_START);
    set_margin_start(mine ? 60 : 12);
    set_margin_end(mine ? 12 : 60);
    _text.set_text(text);
    _text.set_xalign(0);
    _text.set_line_wrap(true);
    _text.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    _time.set_text(time);
    _time.set_xalign(1);
    _time.get_style_context()->add_class("wallpaper-time");
    pack_start(_text, Gtk::PACK_SHRINK);
    pack_start(_time, Gtk::PACK_SHRINK);
  }
  void setText(const std::string& text) { _text.set_text(text); }

 private:
  Gtk::Label _text;
  Gtk::Label _time;
};

}  // namespace

// The preview: the wallpaper with the three sample messages stacked from the bottom, in a rounded
// frame with a thin border; it does not react to the pointer.
class WallpaperPreview : public Gtk::Overlay {
 public:
  explicit WallpaperPreview(ThemeController& themes)
      : _themes(themes),
        _layer(""),
        _first("", "09:42", false),
        _second(std::string(tr("Đẹp quá, dùng nền này nhé")), "09:43", true),
        _third(std::string(tr("Mọi cuộc trò chuyện sẽ dùng nền này, trên mọi thiết bị.")), "09:44", false) {
    toolkit::setControlKey(*this, "wallpaper-preview");
    get_accessible()->set_role(Atk::ROLE_IMAGE);
    get_accessible()->set_name(std::string(tr("Xem trước")));
    add(_layer);
    _messages.set_valign(Gtk::ALIGN_END);
    _messages.set_margin_bottom(14);
    _messages.pack_start(_first, Gtk::PACK_SHRINK);
    _messages.pack_start(_second, Gtk::PACK_SHRINK);
    _messages.pack_start(_third, Gtk::PACK_SHRINK);
    add_overlay(_messages);
    // The messages lie over the wallpaper layer, so pointer events on them are let through to what
    // is below.
    set_overlay_pass_through(_messages, true);
    show_all();
  }

  // Only the first message names the wallpaper, so it alone is rewritten; the other two keep the
  // text they got at construction.
  void setWallpaper(const Wallpaper& wallpaper) {
    _layer.setWallpaper(wallpaper.name);
    _first.setText(trf("Xin chào! Đây là nền “{name}”.", {{"name", wallpaperName(wallpaper)}}));
  }
  const WallpaperLayer& layer() const { return _layer; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    // The rounded clip holds only while the wallpaper and the messages are drawn. It must be gone
    // before the border, or the clip's edge would cut into the line.
    cr->save();
    addRoundedRect(cr, 0, 0, w, h, kPreviewRadius);
    cr->clip();
    Gtk::Overlay::on_draw(cr);
    cr->restore();
    // A stroke lies half on each side of its path, so the path is inset by half the line. At a
    // width of 300 it runs from 0.5 to 299.5 and the border covers exactly the first and the last
    // pixel column.
    addRoundedRect(cr, 0.5, 0.5, w - 1, h - 1, kPreviewRadius);
    setSourceColour(cr, _themes.palette().line);
    cr->set_line_width(1);
    cr->stroke();
    return true;
  }
  // Nothing inside reacts to the pointer.
  bool on_button_press_event(GdkEventButton*) override { return true; }

 private:
  ThemeController& _themes;
  WallpaperLayer _layer;
  Gtk::Box _messages{Gtk::ORIENTATION_VERTICAL, 6};
  SampleBubble _first;
  SampleBubble _second;
  SampleBubble _third;
};

namespace {

// A tile's thumbnail: the wallpaper with three small bubble bars over it, rounded and clipped, 1.3
// times as high as wide, with the highlight's border.
class Thumb : public WallpaperLayer {
 public:
  Thumb(ThemeController& themes, const std::string& id) : WallpaperLayer(id), _themes(themes) {}
  void setHighlighted(bool on) {
    // _refresh calls this on every tile at each notification, so a tile whose state stays the same
    // must not redraw.
    if (_on == on) return;
    _on = on;
    queue_draw();
  }

 protected:
  // The height follows the width the grid gives, so GTK has to ask for the width first. A tile 120
  // wide asks for 156 in height, as minimum and natural alike, which keeps the ratio fixed.
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    minimum = 60;
    natural = 120;
  }
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
    minimum = natural = int(std::lround(width * kThumbRatio));
  }
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    const PlimoPalette& palette = _themes.palette();
    cr->save();
    addRoundedRect(cr, 0, 0, w, h, kThumbRadius);
    cr->clip();
    WallpaperLayer::on_draw(cr);
    // Three bars from the top: theirs at 55 %, own at 45 %, theirs at 38 % of the tile's width.
    const struct {
      double share;
      bool mine;
    } bars[] = {{0.55, false}, {0.45, true}, {0.38, false}};
    // Each bar takes 3 above, 15 of its own and 3 below, so the bars start at 13, 34 and 55 and
    // the last ends at 70. That still fits the smallest tile, 60 wide and 78 high. On a tile 120
    // wide they are 66, 54 and 45.6 wide, and the own bar starts at 120 - 8 - 54 = 58.
    double y = 10;
    for (const auto& bar : bars) {
      y += 3;
      const double bw = w * bar.share;
      const double x = bar.mine ? w - 8 - bw : 8;
      if (bar.mine) {
        roundedPath(cr, x, y, bw, 15, 8, 8, 2, 8);
        setSourceColour(cr, palette.mineBubble);
      } else {
        roundedPath(cr, x, y, bw, 15, 8, 8, 8, 2);
        setSourceColour(cr, palette.theirBubble);
      }
      cr->fill();
      y += 15 + 3;
    }
    cr->restore();
    // The inset grows with the line, so the thicker highlight border also stays wholly inside the
    // tile.
    const double line = _on ? 2 : 1;
    addRoundedRect(cr, line / 2, line / 2, w - line, h - line, kThumbRadius);
    setSourceColour(cr, _on ? palette.teal : palette.line);
    cr->set_line_width(line);
    cr->stroke();
    return true;
  }

 private:
  ThemeController& _themes;
  bool _on = false;
};

}  // namespace

// One tile of the grid: the thumbnail with its check badge when highlighted and the name below. For
// assistive tools it is a radio button labelled with the name, checked when highlighted.
class WallpaperOption : public Gtk::ToggleButton {
 public:
  WallpaperOption(ThemeController& themes, const Wallpaper& wallpaper, std::function<void()> onTap)
      : _id(wallpaper.name), _onTap(std::move(onTap)), _thumb(themes, wallpaper.name) {
    get_style_context()->add_class("wallpaper-option");
    set_relief(Gtk::RELIEF_NONE);
    toolkit::setControlKey(*this, "wallpaper-option-" + keyOf(_id));
    get_accessible()->set_role(Atk::ROLE_RADIO_BUTTON);
    get_accessible()->set_name(wallpaperName(wallpaper));
    _badge.set_text("check");
    _badge.get_style_context()->add_class("plimo-icon");
    _badge.get_style_context()->add_class("wallpaper-picked");
    _badge.set_name("wallpaper-picked-" + keyOf(_id));
    _badge.set_halign(Gtk::ALIGN_END);
    _badge.set_valign(Gtk::ALIGN_END);
    _badge.set_margin_end(6);
    _badge.set_margin_bottom(6);
    // The badge's visibility is the tile's record of its highlight, which on_toggled reads back. A
    // show_all from the constructor or from _showArrangement must therefore not turn it on.
    _badge.set_no_show_all(true);
    _overlay.add(_thumb);
    _overlay.add_overlay(_badge);
    _name.set_text(wallpaperName(wallpaper));
    _name.set_ellipsize(Pango::ELLIPSIZE_END);
    _name.set_lines(1);
    _name.get_style_context()->add_class("wallpaper-name");
    // The name stays 6 below the thumbnail whatever height the grid's row gives the tile.
    _name.set_valign(Gtk::ALIGN_START);
    _box.set_valign(Gtk::ALIGN_START);
    _box.pack_start(_overlay, Gtk::PACK_SHRINK);
    _box.pack_start(_name, Gtk::PACK_SHRINK);
    add(_box);
    show_all();
  }

  const std::string& id() const { return _id; }
  void setHighlighted(bool on) {
    _thumb.setHighlighted(on);
    _badge.set_visible(on);
    auto style = _name.get_style_context();
    if (on) {
      style->add_class("on");
    } else {
      style->remove_class("on");
    }
    // set_active emits toggled at once when the state changes. Without the flag each refresh that
    // moves the highlight would count as a tap and ask for a wallpaper again.
    _applying = true;
    set_active(on);
    _applying = false;
  }

 protected:
  void on_toggled() override {
    // Returns for changes made by the tile itself, here or in setHighlighted; only the user's own
    // toggle goes on.
    if (_applying) return;
    // The highlight follows the state: put the button back, then ask for the choice.
    const bool shown = _badge.get_visible();
    _applying = true;
    set_active(shown);
    _applying = false;
    if (_onTap) _onTap();
  }

 private:
  std::string _id;
  std::function<void()> _onTap;
  bool _applying = false;
  Gtk::Box _box{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Overlay _overlay;
  Thumb _thumb;
  Gtk::Label _badge;
  Gtk::Label _name;
};

int WallpaperScreen::previewHeight(int bodyHeight) {
  // Takes 42 % of the body, held between the two limits: a body of 700 gives 294, one of 500 would
  // give 210 and gets 250, one of 1000 would give 420 and gets 360. A body of 0, as before the
  // first layout, gives 250.
  return std::clamp(int(std::lround(bodyHeight * 0.42)), kPreviewMin, kPreviewMax);
}

WallpaperScreen::WallpaperScreen(AppState& state, ThemeController& themes)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      _state(state),
      _themes(themes),
      _bar(std::string(tr("Nền trò chuyện")), "wallpaper", false),
      _preview(std::make_unique<WallpaperPreview>(themes)) {
  toolkit::addScreenStyle(kStyle);
  set_name("wallpaper-screen");
  pack_start(_bar, Gtk::PACK_SHRINK);

  _grid.set_column_spacing(12);
  _grid.set_row_spacing(14);
  // Equal columns give all thumbnails the same width and, since their height comes from it, the
  // same height.
  _grid.set_column_homogeneous(true);
  // At its own height: a taller column would spread its rows apart.
  _grid.set_valign(Gtk::ALIGN_START);
  _grid.set_name("wallpaper-grid");
  const std::vector<Wallpaper> all = wallpapers();
  for (size_t i = 0; i < all.size(); ++i) {
    // The id is copied into the callback because the list of wallpapers ends with the constructor.
    auto option = std::make_unique<WallpaperOption>(_themes, all[i], [this, id = all[i].name] {
      async::spawn(_state.themeSync().setWallpaper(id), "wallpaper");
    });
    // Fills three columns row by row: index 4 lands in column 1, row 1.
    _grid.attach(*option, int(i % 3), int(i / 3));
    _options.push_back(std::move(option));
  }
  _gridScroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _gridScroll.set_size_request(kGridColumn, -1);
  _gridScroll.set_hexpand(false);
  _columnScroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _columnScroll.add(_column);
  _column.set_margin_start(16);
  _column.set_margin_end(16);
  _column.set_margin_top(16);
  _column.set_margin_bottom(20);
  _wide.set_no_show_all(true);
  _columnScroll.set_no_show_all(true);
  pack_start(_wide, Gtk::PACK_EXPAND_WIDGET);
  pack_start(_columnScroll, Gtk::PACK_EXPAND_WIDGET);
  // Starts in the single column, as no width is known yet; the first allocation switches if there
  // is room.
  _arrange(false);
  show_all();
  _showArrangement();

  // Both end with the screen.
  auto refresh = [this] {
    // An exception is logged and ends here, so a failed refresh does not break out into the code
    // that sends the notification.
    try {
      _refresh();
    } catch (const std::exception& e) {
      logError("wallpaper", e);
    }
  };
  auto woken = [this, refresh] {
    // Counted before the refresh, so a wake whose refresh fails still counts. The theme's own
    // signal calls refresh directly and is not counted.
    ++_wakes;
    refresh();
  };
  _stateChanged.watch(_state.coreChanges(), woken);
  _stateChanged.watch(_state.themeSync().changes(), woken);
  // sigc cannot see the `this` inside a lambda. track_obj ties the connection to the screen, which
  // matters because `themes` lives longer.
  _themes.signalChanged().connect(sigc::track_obj(refresh, *this));
  // The signals report later changes only, so the first state is read here.
  _refresh();
}

// The idle callback holds a bare `this` and is not tracked, so a turn still waiting would run on a
// destroyed screen.
WallpaperScreen::~WallpaperScreen() { _rearrange.disconnect(); }

void WallpaperScreen::_refresh() {
  const Wallpaper shown = wallpaperFor(_state.themeSync().activeWallpaper());
  // The name that wallpaperFor returns is used throughout, not the stored value, so highlighted(),
  // the preview and the tiles agree.
  _highlighted = shown.name;
  _preview->setWallpaper(shown);
  for (auto& option : _options) option->setHighlighted(option->id() == _highlighted);
}

void WallpaperScreen::_arrange(bool sideBySide) {
  // _sideBySide starts out false, so without _arranged the constructor's first call would return
  // with nothing placed.
  if (_arranged && sideBySide == _sideBySide) return;
  _arranged = true;
  _sideBySide = sideBySide;
  // A GTK widget has one parent at a time, so both leave their holder before they are packed
  // again. Both belong to the screen's members, so leaving a container does not destroy them.
  if (Gtk::Container* parent = _preview->get_parent()) parent->remove(*_preview);
  if (Gtk::Container* parent = _grid.get_parent()) parent->remove(_grid);
  if (sideBySide) {
    _preview->set_margin_start(20);
    _preview->set_margin_top(16);
    _preview->set_margin_end(10);
    _preview->set_margin_bottom(20);
    _preview->set_size_request(-1, -1);
    _wide.pack_start(*_preview, Gtk::PACK_EXPAND_WIDGET);
    // The space goes around the scrolled column, not the grid: the grid is measured for the width
    // the column really gives it.
    _grid.set_margin_start(0);
    _grid.set_margin_end(0);
    _grid.set_margin_top(0);
    _grid.set_margin_bottom(0);
    _gridScroll.set_margin_start(10);
    _gridScroll.set_margin_end(20);
    _gridScroll.set_margin_top(16);
    _gridScroll.set_margin_bottom(20);
    _gridScroll.add(_grid);
    if (_gridScroll.get_parent() == nullptr) _wide.pack_start(_gridScroll, Gtk::PACK_SHRINK);
  } else {
    _preview->set_margin_start(0);
    _preview->set_margin_top(0);
    _preview->set_margin_end(0);
    _preview->set_margin_bottom(0);
    _preview->set_size_request(-1, previewHeight(_bodyHeight));
    _grid.set_margin_start(0);
    _grid.set_margin_end(0);
    _grid.set_margin_top(0);
    _grid.set_margin_bottom(0);
    _column.pack_start(*_preview, Gtk::PACK_SHRINK);
    _column.pack_start(_grid, Gtk::PACK_SHRINK);
  }
  _showArrangement();
}

// The two holders show only what their arrangement asks: a page's show_all never reaches inside.
void WallpaperScreen::_showArrangement() {
  _preview->show();
  _grid.show();
  if (_sideBySide) {
    _columnScroll.hide();
    _gridScroll.show_all();
    _wide.show();
  } else {
    _wide.hide();
    // show_all stops at a holder that opts out of it: its insides are shown one level down.
    _columnScroll.show();
    if (Gtk::Widget* inside = _columnScroll.get_child()) inside->show_all();
  }
}

void WallpaperScreen::on_size_allocate(Gtk::Allocation& allocation) {
  // The base class lays out the children first; only then does the bar have the height that is
  // subtracted below.
  Gtk::Box::on_size_allocate(allocation);
  const int body = std::max(0, allocation.get_height() - _bar.get_allocated_height());
  const bool wide = allocation.get_width() >= kSideBySideWidth;
  // The height matters only in the single column, where the preview's height is derived from it.
  // It is stored in both cases, so a later switch to the column starts from the current value.
  const bool heightChanged = !wide && body != _bodyHeight;
  _bodyHeight = body;
  // Also ends the cycle: the size request set in the idle turn brings a new layout, which stops
  // here once width and body height ask for nothing new.
  if (wide == _sideBySide && !heightChanged) return;
  // Not while GTK lays out: the arrangement changes on the next idle turn.
  _rearrange.disconnect();
  _rearrange = Glib::signal_idle().connect([this, wide] {
    _arrange(wide);
    // When only the height changed, _arrange returns early, so the preview gets its new height
    // here. Returning false afterwards makes the idle callback run once.
    if (!wide) _preview->set_size_request(-1, previewHeight(_bodyHeight));
    return false;
  });
}

}  // namespace plimo
