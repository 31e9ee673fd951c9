// The picture viewer: the pictures of an album over the whole window, one per page, zoomable, paged by
// arrows, keys and drags of any pointer while not zoomed, with a toolbar to open the web link,
// download or cancel, and close. It stands on a popup route: Escape, the mouse's Back button and a tap
// beside the picture close it.

#include <atk/atk.h>
#include <gdk/gdkkeysyms.h>
#include <gtkmm/button.h>

#include <cmath>
#include <memory>
#include <set>
#include <tuple>

#include "app/controls/download_button.h"
#include "app/controls/opacity_fade.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/picture_album.h"
#include "app/screens/chat/rows/picture_download_mark.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"
#include "toolkit/implicit_animation.h"
#include "toolkit/navigator.h"
#include "toolkit/popup_route.h"

namespace plimo::chat {

namespace {

// Gives a widget its control key, accessible role and accessible name in one go. An empty key or
// name is skipped, not set, while the role is set whenever the widget has an accessible object.
void named(Gtk::Widget& widget, AtkRole role, const std::string& key, const std::string& name) {
  if (!key.empty()) toolkit::setControlKey(widget, key);
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(widget.gobj()))) {
    atk_object_set_role(atk, role);
    if (!name.empty()) atk_object_set_name(atk, name.c_str());
  }
}

Gtk::Button* toolButton(const std::string& text, const std::string& key, const std::string& name) {
  auto* button = Gtk::make_managed<Gtk::Button>(text);
  button->get_style_context()->add_class("plimo-viewer-tool");
  stylePictureControl(*button);
  // A click leaves the keyboard focus where it was. The toolbar's buttons are replaced on each
  // page change, so a button focused by a click would take the focus away with it.
  button->set_focus_on_click(false);
  named(*button, ATK_ROLE_PUSH_BUTTON, key, name);
  button->set_tooltip_text(name);
  return button;
}

// Holds one pager page per picture, and _at is the index that the controls, the caption and the
// toolbar follow. Arrows and keys only ask the pager to move; _at changes when the pager reports
// the new page through _pageChanged(). After construction the owner calls watchZooms(), pushes the
// viewer on a route and then hands that route to setRoute(), without which close() does nothing.
class PictureViewer : public Gtk::Overlay {
 public:
  static constexpr std::chrono::milliseconds kControlsFade{120};

  // `clock` times the controls' fade and must outlive the viewer.
  PictureViewer(async::Clock& clock, std::vector<AlbumPicture> pictures, int index, std::string keyPrefix,
                std::string viewerKeyPrefix, int width, int height)
      : _clock(clock),
        _pictures(std::move(pictures)),
        _at(index),
        _keyPrefix(std::move(keyPrefix)),
        _viewer(std::move(viewerKeyPrefix)) {
    set_size_request(width, height);
    set_can_focus(true);
    named(*this, ATK_ROLE_DIALOG, _keyPrefix + "-viewer", tr("Ảnh").data());
    add(_pager);
    // Twice the window's width in device pixels, so a zoomed picture has detail to spare: a width
    // of 1000 at scale factor 2 gives 4000.
    const int decode = static_cast<int>(std::lround(width * get_scale_factor() * 2));
    for (size_t i = 0; i < _pictures.size(); ++i) {
      auto* page = Gtk::make_managed<Gtk::EventBox>();
      page->set_visible_window(true);
      named(*page, ATK_ROLE_PANEL, _viewer + "-backdrop", "");
      // The view gets a control key of its own below, so it is built from a copy without the album
      // picture's key. _pictures[i] keeps its key.
      AlbumPicture unnamed = _pictures[i];
      unnamed.key.clear();
      // With onRequest set, loading is left to want(), which _wantAround() calls. onGone leads to
      // _closeGone(), so a picture that goes away can close the whole viewer.
      auto* view = Gtk::make_managed<PictureView>(
          unnamed, PictureView::Options{.decodeWidth = decode, .zoomable = true, .onRequest = true,
                                        .errorSize = std::pair(320, 220), .site = pictureSite(_pictures[i]),
                                        .onGone = [this] { _closeGone(); }});
      toolkit::setControlKey(*view, _viewer + "-shield");
      // The picture's own size may change its caption, and it is known only after loading. Pages
      // that are not shown are skipped here, as _update() asks for their caption when they are
      // paged to.
      view->signalLoaded().connect([this, i] {
        if (int(i) == _at) _caption.set_text(_captionOf(i));
      });
      _views.push_back(view);
      page->add(*view);
      // A tap beside the picture closes the viewer; on the picture it does nothing.
      page->signal_button_release_event().connect([this, view](GdkEventButton* event) {
        // Other mouse buttons and the release that ends a page drag are passed on, so letting go
        // after a drag does not close the viewer.
        if (event->button != 1 || _pager.dragging()) return false;
        if (toolkit::ZoomView* zoom = view->zoom()) {
          int x = 0, y = 0;
          view->translate_coordinates(*view, int(event->x), int(event->y), x, y);
          const Gdk::Rectangle r = zoom->pictureRect();
          if (event->x >= r.get_x() && event->x < r.get_x() + r.get_width() && event->y >= r.get_y() &&
              event->y < r.get_y() + r.get_height()) {
            return true;
          }
        }
        close();
        return true;
      });
      _pager.addPage(*page);
    }
    // The jump comes before pageChanged is connected: _pageChanged() ends in _update(), which uses
    // arrows that _buildControls() has yet to create.
    _pager.jumpTo(index);
    _pager.pageChanged().connect([this](int page) { _pageChanged(page); });
    // _update() needs the controls to exist and _views to be filled. It also decides the
    // visibility of the arrows, caption and counter, which show_all() leaves alone because they
    // are marked no-show-all.
    _buildControls();
    show_all();
    _update();
    _wantAround();
  }

  // The progress of a picture outlives the viewer: its listener must go with the viewer.
  ~PictureViewer() override { _progress.disconnect(); }

  // Closes the viewer when it is the current layer; whatever stands over it is not the viewer's to
  // close.
  void close() {
    if (_current()) _route->navigator()->pop();
  }
  void setRoute(toolkit::Route* route) { _route = route; }
  void go(int i) {
    // Steps past either end are dropped here, so the arrows and keys can pass _at - 1 or _at + 1
    // unchecked.
    if (i < 0 || i >= static_cast<int>(_pictures.size())) return;
    _pager.animateTo(i, std::chrono::milliseconds(240));
  }

 protected:
  bool on_key_press_event(GdkEventKey* event) override {
    if (event->keyval == GDK_KEY_Left) {
      go(_at - 1);
      // Handled even on the first picture, where go() does nothing; otherwise the key would travel
      // on and could move the keyboard focus instead.
      return true;
    }
    if (event->keyval == GDK_KEY_Right) {
      go(_at + 1);
      return true;
    }
    if (event->keyval == GDK_KEY_Escape) {
      close();
      return true;
    }
    return Gtk::Overlay::on_key_press_event(event);
  }

 private:
  void _buildControls() {
    _left = Gtk::make_managed<Gtk::Button>("‹");
    _right = Gtk::make_managed<Gtk::Button>("›");
    // The step also picks the side: -1 puts the button at the start edge, 1 at the end edge.
    for (auto [button, name, step] : {std::tuple{_left, "Ảnh trước", -1}, std::tuple{_right, "Ảnh sau", 1}}) {
      button->set_size_request(48, 48);
      button->get_style_context()->add_class("plimo-album-arrow");
      stylePictureControl(*button);
      button->set_valign(Gtk::ALIGN_CENTER);
      button->set_halign(step < 0 ? Gtk::ALIGN_START : Gtk::ALIGN_END);
      button->set_margin_start(9);
      button->set_margin_end(9);
      button->set_focus_on_click(false);
      button->set_no_show_all(true);
      named(*button, ATK_ROLE_PUSH_BUTTON, "", name);
      // _at is read at the click, not when the button is built, so one handler serves every page.
      button->signal_clicked().connect([this, step = step] { go(_at + step); });
      add_overlay(*button);
    }
    _toolbar.set_halign(Gtk::ALIGN_END);
    _toolbar.set_valign(Gtk::ALIGN_START);
    _toolbar.set_margin_top(12);
    _toolbar.set_margin_end(12);
    add_overlay(_toolbar);
    _caption.set_ellipsize(Pango::ELLIPSIZE_END);
    _caption.set_valign(Gtk::ALIGN_END);
    _caption.set_margin_bottom(14);
    _caption.set_margin_start(16);
    _caption.set_margin_end(16);
    _caption.get_style_context()->add_class("plimo-viewer-caption");
    stylePictureControl(_caption);
    _caption.set_no_show_all(true);
    add_overlay(_caption);
    _counter.set_valign(Gtk::ALIGN_END);
    _counter.set_halign(Gtk::ALIGN_CENTER);
    _counter.get_style_context()->add_class("plimo-viewer-count");
    stylePictureControl(_counter);
    toolkit::setControlKey(_counter, _viewer + "-count");
    _counter.set_no_show_all(true);
    add_overlay(_counter);
    _controlsFade = std::make_unique<OpacityFade>(*this, _clock, kControlsFade, kControlsFade, [this](double value) {
      for (Gtk::Widget* control : _controls()) control->set_opacity(value);
    });
  }

  // The arrows, the toolbar, the caption and the counter: shown, or faded out and out of the
  // pointer's way while the viewer closes itself.
  std::vector<Gtk::Widget*> _controls() { return {_left, _right, &_toolbar, &_caption, &_counter}; }
  void _showControls(bool shown) {
    // The pointer is cut off at once while the opacity takes its time, so a control that is fading
    // out can no longer be clicked.
    for (Gtk::Widget* control : _controls()) overlayIgnoresPointer(*this, *control, !shown);
    _controlsFade->setShown(shown, toolkit::platformAnimationsOn());
  }

  bool _current() const {
    // Before setRoute(), or once the route has no navigator, the viewer does not count as current
    // and nothing is popped.
    toolkit::Navigator* navigator = _route != nullptr ? _route->navigator() : nullptr;
    return navigator != nullptr && navigator->top() == _route;
  }

  // The toolbar of the shown picture.
  void _tools() {
    toolkit::dropChildren(_toolbar);
    // The listener holds a bare pointer to the cancel button that has just been dropped; left
    // connected, it would touch that button at the next progress change.
    _progress.disconnect();
    const AlbumPicture& p = _pictures[size_t(_at)];
    if (p.link) {
      Gtk::Button* open = toolButton("↗ " + std::string(tr("Mở liên kết")), "", std::string(tr("Mở liên kết")));
      open->signal_clicked().connect([link = *p.link] {
        GError* error = nullptr;
        // A failure is only logged, and the viewer stays open. The error belongs to the caller
        // here and has to be freed.
        if (!gtk_show_uri_on_window(nullptr, link.c_str(), GDK_CURRENT_TIME, &error)) {
          g_warning("plimochat: pictures: the link did not open: %s", error ? error->message : "");
          if (error) g_error_free(error);
        }
      });
      _toolbar.pack_start(*open, Gtk::PACK_SHRINK);
    }
    // Both are needed: the callback does the cancelling, and the progress decides when the button
    // is seen.
    if (p.onCancelDownload && p.progress) {
      Gtk::Button* cancel = toolButton("✕ " + std::string(tr("Huỷ tải")), _keyPrefix + "-viewer-cancel-download",
                                       std::string(tr("Huỷ tải")));
      cancel->signal_clicked().connect(p.onCancelDownload);
      _toolbar.pack_start(*cancel, Gtk::PACK_SHRINK);
      auto running = [cancel](const DownloadProgress& v) {
        cancel->set_visible(v.phase == DownloadPhase::waiting || v.phase == DownloadPhase::running);
      };
      // The signal tells only of later changes, so the present state is applied by hand first.
      running(p.progress->value());
      _progress = p.progress->changed().connect(running);
      // Keeps the show_all() at the end from bringing back a cancel button that was just hidden
      // because no download is under way.
      cancel->set_no_show_all(true);
    }
    if (p.onDownload) {
      Gtk::Button* download = toolButton("", _keyPrefix + "-viewer-download", std::string(tr("Tải xuống")));
      // A button holds a single child, so the label it was built with must go before the mark can
      // be added.
      download->remove();
      download->add(*Gtk::make_managed<PictureDownloadMark>(p.progress));
      download->signal_clicked().connect(p.onDownload);
      _toolbar.pack_start(*download, Gtk::PACK_SHRINK);
    }
    Gtk::Button* close = toolButton("✕", _viewer + "-close", std::string(tr("Đóng")));
    close->set_margin_start(8);
    // The local button hides the method of the same name, hence the explicit `this->`.
    close->signal_clicked().connect([this] { this->close(); });
    _toolbar.pack_start(*close, Gtk::PACK_SHRINK);
    _toolbar.show_all();
  }

  void _update() {
    const int count = static_cast<int>(_pictures.size());
    // With three pictures, the first shows only the right arrow, the second both and the third
    // only the left; a single picture shows neither.
    _left->set_visible(_at > 0);
    _right->set_visible(_at < count - 1);
    const AlbumPicture& p = _pictures[size_t(_at)];
    _caption.set_text(_captionOf(size_t(_at)));
    _caption.set_visible(p.caption.has_value());
    _counter.set_text(std::to_string(_at + 1) + " / " + std::to_string(count));
    // The counter sits on the same bottom edge as the caption, so it is lifted from 16 to 40 to
    // clear the caption's line.
    _counter.set_margin_bottom(p.caption ? 40 : 16);
    _counter.set_visible(count > 1);
    _tools();
  }

  // The picture's caption; with its own size once that is known, when none was given ahead.
  std::string _captionOf(size_t i) const {
    const AlbumPicture& p = _pictures[i];
    // Until the size is known, the caption given ahead is used, or an empty text when there is
    // none.
    if (p.captionOfSize) {
      if (std::optional<std::pair<int, int>> size = _views[i]->sentSize()) return p.captionOfSize(size->first, size->second);
    }
    return p.caption.value_or("");
  }

  // The picture shown and its neighbours load; the others wait until paged to.
  void _wantAround() {
    // The bounds are cut to the album: of five pictures, index 0 asks for 0 and 1, and index 4 for
    // 3 and 4. A view can be asked several times as the user pages back and forth.
    for (int i = std::max(0, _at - 1); i <= std::min(int(_views.size()) - 1, _at + 1); ++i) _views[size_t(i)]->want();
  }

  void _pageChanged(int page) {
    // Set first, because all the steps below read it.
    _at = page;
    _wantAround();
    for (size_t i = 0; i < _views.size(); ++i) {
      // A page left behind loses its zoom, so coming back to it starts with the whole picture.
      // Views whose picture has not loaded have no zoom view yet.
      if (int(i) != _at && _views[i]->zoom() != nullptr) _views[i]->zoom()->reset();
    }
    // The shown page has changed, so drag paging must follow the zoom of the new page even if no
    // zoom signal fires.
    _zoomChanged();
    _update();
  }

  void _zoomChanged() {
    toolkit::ZoomView* zoom = _views[size_t(_at)]->zoom();
    const bool zoomed = zoom != nullptr && zoom->zoomed();
    // Zoom signals come for every small change, but the pager is told only when the answer flips.
    // While zoomed, a drag has to move the picture and not the page.
    if (zoomed == _zoomed) return;
    _zoomed = zoomed;
    _pager.setDragPaging(!zoomed);
  }

  void _closeGone() {
    // Only the current layer closes itself: under another layer the viewer stays as it is.
    if (!get_mapped() || _closing || !_current()) return;
    // Set before anything else, so that a second picture going away during the closing does not
    // start it again.
    _closing = true;
    _showControls(false);
    close();
  }

 public:
  void watchZooms() {
    for (PictureView* view : _views) {
      // The zoom view exists once its picture has loaded; watch it from then on.
      view->signal_add().connect([this](Gtk::Widget*) { _connectZooms(); });
    }
    // Catches zoom views that already exist, for which the add signal will not fire any more.
    _connectZooms();
  }
  bool zoomedNow() const { return _zoomed; }
  toolkit::Pager& pager() { return _pager; }

 private:
  void _connectZooms() {
    for (PictureView* view : _views) {
      toolkit::ZoomView* zoom = view->zoom();
      // Each call walks all the views, so without this check a zoom view would be connected again
      // whenever another picture loads.
      if (zoom == nullptr || _watched.contains(zoom)) continue;
      _watched.insert(zoom);
      // The new zoom value is ignored: the signal may come from a page that is not shown, and
      // _zoomChanged() looks at the shown one.
      zoom->zoomChanged().connect([this](double) { _zoomChanged(); });
    }
  }

  async::Clock& _clock;
  std::vector<AlbumPicture> _pictures;
  int _at;
  std::string _keyPrefix;
  std::string _viewer;
  toolkit::Pager _pager;
  // Not owned; the pages hold the views. Index i is the same picture here, in _pictures and in the
  // pager.
  std::vector<PictureView*> _views;
  // Used only to tell which zoom views are connected; the pointers are never followed through this
  // set.
  std::set<toolkit::ZoomView*> _watched;
  Gtk::Button* _left = nullptr;
  Gtk::Button* _right = nullptr;
  Gtk::Box _toolbar{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Label _caption;
  Gtk::Label _counter;
  sigc::connection _progress;
  // Not owned, and null until setRoute().
  toolkit::Route* _route = nullptr;
  bool _zoomed = false;
  bool _closing = false;
  // Declared last so that it is destroyed first: its callback reaches the toolbar, the caption and
  // the counter above.
  std::unique_ptr<OpacityFade> _controlsFade;
};

}  // namespace

async::Task<void> showPictureViewer(Gtk::Widget& context, std::vector<AlbumPicture> pictures, int index,
                                    std::string keyPrefix, std::string viewerKeyPrefix) {
  toolkit::Navigator* navigator = toolkit::Navigator::near(context);
  // The index is checked here because the viewer uses it to reach into its pictures unchecked.
  // With no navigator, no pictures or an index out of range, the task ends at once and nothing is
  // shown.
  if (navigator == nullptr || pictures.empty() || index < 0 || index >= static_cast<int>(pictures.size())) co_return;
  auto viewer = std::make_unique<PictureViewer>(navigator->clock(), std::move(pictures), index, std::move(keyPrefix),
                                                std::move(viewerKeyPrefix), navigator->get_allocated_width(),
                                                navigator->get_allocated_height());
  // Ownership moves to the popup route below, so a reference is kept for the calls that follow. It
  // is not used after the wait, when the viewer may be gone.
  PictureViewer& raw = *viewer;
  raw.watchZooms();
  async::Deferred<void> closed;
  auto popup = std::make_unique<toolkit::PopupRoute>(std::move(viewer), /*barrierDismissible=*/true, 240.0 / 255);
  // With the desktop asking for less motion the viewer comes and goes at once.
  if (!toolkit::platformAnimationsOn()) popup->setTransitions(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
  toolkit::Route& route = navigator->push(std::move(popup));
  raw.setRoute(&route);
  route.onPopped([closed](const std::any&) mutable { closed.resolve(); });
  // Only a widget that stands in a window can take the focus, so this follows the push. From here
  // the arrow keys and Escape reach the viewer.
  raw.grab_focus();
  // The task finishes when the route is popped, whichever way that happens, so a caller that
  // awaits it carries on after the viewer closes.
  co_await closed.wait();
}

}  // namespace plimo::chat
