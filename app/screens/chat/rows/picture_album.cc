#include "app/screens/chat/rows/picture_album.h"

#include <atk/atk.h>
#include <gdkmm/general.h>
#include <glib.h>
#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/gesturemultipress.h>
#include <gtkmm/image.h>
#include <gtkmm/scrolledwindow.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>

#include "app/api/api_exception.h"
#include "app/api/picture_decode.h"
#include "app/appearance/plimo_palette.h"
#include "app/appearance/text_size.h"
#include "app/controls/download_button.h"
#include "app/controls/rounded_rect.h"
#include "app/controls/target_copy.h"
#include "app/async/deferred.h"
#include "app/async/off_loop.h"
#include "app/async/shared_loads.h"
#include "app/kit/log.h"
#include "app/screens/chat/rows/link_picture.h"
#include "toolkit/control_key.h"
#include "toolkit/curves.h"
#include "toolkit/implicit_animation.h"

namespace plimo::chat {

namespace {

// One fetcher for every picture view: a session without cookies that keeps headers to their origin.
LinkPictureFetcher& fetcher() {
  static LinkPictureFetcher* shared = new LinkPictureFetcher();
  return *shared;
}

// A picture's load may hold its whole body (up to 20 MiB) and, while it decodes on a worker, what the
// decoder holds (bounded by picture_decode.h): only this many run at once, the others wait their turn.
constexpr int kLoadsAtOnce = 3;
// Decoded pictures kept for every view that shows them (a page, its thumbnail, a storage tile), at the
// shown width, within kKeptBytes. Pictures wider than kKeptWidth (the viewer's, up to tens of MB each)
// are kept apart, only the picture shown and its neighbours, within kKeptLargeBytes. Both outlive
// every chat: what they keep stays after it closes.
constexpr size_t kKeptPictures = 48;
constexpr size_t kKeptBytes = size_t{32} << 20;
constexpr int kKeptWidth = 1024;
constexpr size_t kKeptLargePictures = 3;
constexpr size_t kKeptLargeBytes = size_t{48} << 20;

class LoadTurns {
 public:
  async::Task<void> take() {
    if (_running < kLoadsAtOnce) {
      ++_running;
      co_return;
    }
    async::Deferred<void> turn;
    _waiting.push_back(turn);
    co_await turn.wait();  // the turn is handed over with the running count unchanged
  }
  void give() {
    if (_waiting.empty()) {
      --_running;
      return;
    }
    async::Deferred<void> next = _waiting.front();
    _waiting.pop_front();
    next.resolve();
  }

 private:
  int _running = 0;
  std::deque<async::Deferred<void>> _waiting;
};

LoadTurns& turns() {
  static LoadTurns* shared = new LoadTurns();
  return *shared;
}

struct LoadedPicture {
  Glib::RefPtr<Gdk::Pixbuf> picture;
  std::exception_ptr error;
  explicit operator bool() const { return bool(picture); }
};

size_t weighed(const LoadedPicture& loaded) { return loaded.picture ? pictureBytes(loaded.picture->gobj()) : 0; }

async::SharedLoads<LoadedPicture>& loads(int decodeWidth) {
  static auto* shown = new async::SharedLoads<LoadedPicture>(kKeptPictures, "pictures", kKeptBytes, weighed);
  static auto* large = new async::SharedLoads<LoadedPicture>(kKeptLargePictures, "pictures", kKeptLargeBytes, weighed);
  return decodeWidth <= 0 || decodeWidth > kKeptWidth ? *large : *shown;
}

async::Task<LoadedPicture> fetchAndDecode(std::string url, HeaderList headers, int decodeWidth) {
  co_await turns().take();
  struct Turn {
    ~Turn() { turns().give(); }
  } turn;
  LoadedPicture out;
  try {
    std::string bytes = co_await fetcher().fetch(LinkPictureRequest{std::move(url), std::move(headers)});
    // The pixel count is checked from the header before anything is decoded; the decoder is told the
    // width shown (and keeps to the bytes of that), and runs on a worker.
    async::Task<Picture> decoding =
        decodePictureOffLoop(std::move(bytes), LinkPictureLoader::kMostPixels, 0, std::max(0, decodeWidth));
    Picture decoded = co_await std::move(decoding);
    if (!decoded) throw std::runtime_error("not a picture, or too large");
    out.picture = Glib::wrap(decoded.release(), false);
  } catch (...) {
    out.error = std::current_exception();
  }
  co_return out;
}

void setAtk(Gtk::Widget& widget, AtkRole role, const std::string& name) {
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(widget.gobj()))) {
    atk_object_set_role(atk, role);
    if (!name.empty()) atk_object_set_name(atk, name.c_str());
  }
}

void handCursor(Gtk::Widget& widget) {
  widget.signal_realize().connect([&widget] {
    if (auto window = widget.get_window()) window->set_cursor(Gdk::Cursor::create(widget.get_display(), "pointer"));
  });
}

// The ring that turns while a picture loads: 22 x 22 with a stroke of 2, drawn by hand. A toolkit
// spinner is styled anew and draws a recoloured icon at every frame; an album's strip holds dozens.
// It turns only while it is on screen, and has no window of its own.
class LoadingRing : public Gtk::Widget {
 public:
  explicit LoadingRing(uint32_t argb) : _argb(argb), _tick(*this, [this] { return get_mapped(); }, _spin) {
    set_has_window(false);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    signal_map().connect([this] { _tick.follow(); }, true);
    signal_unmap().connect([this] { _tick.follow(); });
  }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override { minimum = natural = kEdge; }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override { minimum = natural = kEdge; }
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // The ring is drawn once and then only turned: an arc cut into pieces at every frame costs more
    // than copying a small picture.
    const int factor = get_scale_factor();
    if (!_ring || _ringFactor != factor) {
      _ring = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, kEdge * factor, kEdge * factor);
      cairo_surface_set_device_scale(_ring->cobj(), factor, factor);
      auto ring = Cairo::Context::create(_ring);
      ring->set_line_width(2);
      ring->set_line_cap(Cairo::LINE_CAP_ROUND);
      ring->set_source_rgba(((_argb >> 16) & 255) / 255.0, ((_argb >> 8) & 255) / 255.0, (_argb & 255) / 255.0, 1);
      ring->arc(kEdge / 2.0, kEdge / 2.0, kEdge / 2.0 - 1, 0, 1.5 * M_PI);
      ring->stroke();
      _ringFactor = factor;
    }
    cr->translate(get_allocated_width() / 2.0, get_allocated_height() / 2.0);
    cr->rotate(_spin * 2 * M_PI);
    cr->set_source(_onTarget.of(cr, _ring), -kEdge / 2.0, -kEdge / 2.0);
    cr->paint();
    return true;
  }

 private:
  static constexpr int kEdge = 22;
  uint32_t _argb;
  double _spin = 0;
  SpinTick _tick;
  Cairo::RefPtr<Cairo::ImageSurface> _ring;
  TargetCopy _onTarget;
  int _ringFactor = 0;
};

// An empty ARGB surface whose pixels are mapped apart from the heap (mapPixels): the copies a chat's
// pictures are drawn from go back to the system when the chat closes.
Cairo::RefPtr<Cairo::ImageSurface> mappedSurface(int width, int height) {
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  const size_t bytes = size_t(stride) * size_t(height);
  void* pixels = stride > 0 ? mapPixels(bytes) : nullptr;
  if (pixels == nullptr) return Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(static_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32, width, height, stride);
  struct Mapped {
    void* pixels;
    size_t bytes;
  };
  static const cairo_user_data_key_t kMapped{};
  cairo_surface_set_user_data(surface, &kMapped, new Mapped{pixels, bytes}, [](void* data) {
    auto* mapped = static_cast<Mapped*>(data);
    unmapPixels(mapped->pixels, mapped->bytes);
    delete mapped;
  });
  return Cairo::RefPtr<Cairo::ImageSurface>(new Cairo::ImageSurface(surface, true));
}

// A picture covering its box: scaled so that it fills it, the middle kept. An image underneath, so
// what it shows can be read back. What it draws is made for the size shown, in device pixels, on a
// worker, and then only copied: scaling a picture ten times the size of a thumbnail takes
// milliseconds, and an album draws its pages at each frame of a page turn. Until that copy is made
// for the size shown, the one made for the size before is stretched, or nothing is drawn.
class CoverPicture : public Gtk::Image {
 public:
  explicit CoverPicture(Glib::RefPtr<Gdk::Pixbuf> picture) { set(picture); }
  ~CoverPicture() override { *_alive = false; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override { minimum = natural = 1; }
  void get_preferred_height_vfunc(int& minimum, int& natural) const override { minimum = natural = 1; }
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    Glib::RefPtr<Gdk::Pixbuf> picture = get_pixbuf();
    if (!picture) return false;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cr->get_clip_extents(x1, y1, x2, y2);
    if (x2 <= x1 || y2 <= y1) return true;  // nothing of it is to be drawn
    const Size wanted{get_allocated_width(), get_allocated_height(), get_scale_factor()};
    if (_drawnOf != picture || !(_drawnSize == wanted)) _make(picture, wanted);
    if (!_drawn) return true;
    cr->save();
    if (!(_drawnSize == wanted)) {
      cr->scale(double(wanted.width) / std::max(1, _drawnSize.width), double(wanted.height) / std::max(1, _drawnSize.height));
    }
    cr->set_source(_onTarget.of(cr, _drawn), 0, 0);
    cr->paint();
    cr->restore();
    return true;
  }

 private:
  struct Size {
    int width = 0;
    int height = 0;
    int factor = 0;
    bool operator==(const Size& other) const {
      return width == other.width && height == other.height && factor == other.factor;
    }
  };

  // Starts making the copy of `picture` for `size` (one at a time; the latest size asked wins).
  void _make(const Glib::RefPtr<Gdk::Pixbuf>& picture, Size size) {
    if (_making && _makingOf == picture && _makingSize == size) return;
    _makingOf = picture;
    _makingSize = size;
    if (_making) return;  // asked again for the newest once the running one is done
    _making = true;
    async::spawn(_makeOffLoop(), "pictures");
  }

  async::Task<void> _makeOffLoop() {
    std::weak_ptr<bool> alive = _alive;
    for (;;) {
      const Glib::RefPtr<Gdk::Pixbuf> picture = _makingOf;
      const Size size = _makingSize;
      std::function<Cairo::RefPtr<Cairo::ImageSurface>()> job = [picture, size] {
        auto out = covered(picture, size.width * size.factor, size.height * size.factor);
        cairo_surface_set_device_scale(out->cobj(), size.factor, size.factor);
        return out;
      };
      Cairo::RefPtr<Cairo::ImageSurface> made = co_await async::runOffLoop<Cairo::RefPtr<Cairo::ImageSurface>>(std::move(job));
      auto live = alive.lock();
      if (!live || !*live) co_return;
      _drawn = std::move(made);
      _drawnOf = picture;
      _drawnSize = size;
      if (_makingOf == picture && _makingSize == size) break;
    }
    _making = false;
    _makingOf.reset();
    queue_draw();
  }

  // `picture` scaled to cover `width` x `height` pixels, its middle cut out. Safe on a worker: it only
  // reads the picture.
  static Cairo::RefPtr<Cairo::ImageSurface> covered(const Glib::RefPtr<Gdk::Pixbuf>& picture, int width, int height) {
    auto out = mappedSurface(std::max(1, width), std::max(1, height));
    auto cr = Cairo::Context::create(out);
    cairo_surface_t* whole = gdk_cairo_surface_create_from_pixbuf(picture->gobj(), 1, nullptr);
    const double scale = std::max(double(width) / picture->get_width(), double(height) / picture->get_height());
    cr->translate((width - picture->get_width() * scale) / 2, (height - picture->get_height() * scale) / 2);
    cr->scale(scale, scale);
    cairo_set_source_surface(cr->cobj(), whole, 0, 0);
    cr->paint();
    cairo_surface_destroy(whole);
    return out;
  }

  Cairo::RefPtr<Cairo::ImageSurface> _drawn;
  TargetCopy _onTarget;
  Glib::RefPtr<Gdk::Pixbuf> _drawnOf;
  Size _drawnSize;
  bool _making = false;
  Glib::RefPtr<Gdk::Pixbuf> _makingOf;
  Size _makingSize;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace

void stylePictureControl(Gtk::Widget& widget) {
  static const std::string kCss =
      ".plimo-album-count { color: white; font-weight: bold; font-size: " + cssFontSize(12) + "; background-color: rgba(0,0,0,0.55);"
      " border-radius: 999px; padding: 2px 8px; }"
      ".plimo-album-arrow { color: white; font-size: 22px; background-image: none; background-color: rgba(7,11,24,0.7);"
      " border: 1px solid rgba(255,255,255,0.2); border-radius: 999px; min-width: 34px; min-height: 34px; padding: 0;"
      " margin: 7px; box-shadow: none; }"
      ".plimo-viewer-tool { color: white; background-image: none; background-color: rgba(255,255,255,0.14);"
      " border: none; border-radius: 999px; padding: 6px 12px; box-shadow: none; }"
      ".plimo-viewer-caption { color: rgba(255,255,255,0.8); font-size: " + cssFontSize(13) + "; }"
      ".plimo-viewer-count { color: rgba(255,255,255,0.8); font-size: " + cssFontSize(14) + "; font-weight: 600; }";
  // One sheet for the whole screen, not one per widget: a provider added to a widget costs a style
  // lookup of its own, and an album has a frame per picture.
  static const bool installed = [] {
    auto css = Gtk::CssProvider::create();
    css->load_from_data(kCss);
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    return true;
  }();
  (void)installed;
  (void)widget;
}

std::optional<std::string> pictureSite(const AlbumPicture& picture) {
  if (!picture.link) return std::nullopt;
  gchar* host = nullptr;
  if (g_uri_split(picture.link->c_str(), G_URI_FLAGS_NONE, nullptr, nullptr, &host, nullptr, nullptr, nullptr, nullptr,
                  nullptr) &&
      host != nullptr && *host != '\0') {
    std::string out(host);
    g_free(host);
    return out;
  }
  g_free(host);
  return *picture.link;
}

async::Task<Glib::RefPtr<Gdk::Pixbuf>> loadPicture(std::string url, HeaderList headers, int decodeWidth) {
  std::string key = url + "\n" + std::to_string(decodeWidth);
  std::function<async::Task<LoadedPicture>()> load = [url = std::move(url), headers = std::move(headers),
                                                      decodeWidth] { return fetchAndDecode(url, headers, decodeWidth); };
  async::Task<LoadedPicture> loading = loads(decodeWidth).get(std::move(key), std::move(load));
  LoadedPicture loaded = co_await std::move(loading);
  if (loaded.error) std::rethrow_exception(loaded.error);
  if (!loaded.picture) throw std::runtime_error("not a picture, or too large");
  co_return loaded.picture;
}

std::pair<uint32_t, uint32_t> rowPictureColours() {
  const PlimoPalette& palette = PlimoPalette::current();
  if (palette.brightness == Brightness::dark) return {0xFF0B1226, 0xFF93A0C4};
  return {palette.panelHigh, palette.muted};
}

// ---- PictureView ----

PictureView::PictureView(AlbumPicture picture, Options options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _picture(std::move(picture)), _options(std::move(options)) {
  if (!_picture.key.empty()) toolkit::setControlKey(*this, _picture.key);
  // Nothing inside until the load starts, and then only what shows (the spinner, the picture or the
  // error look): an album and its strip hold many views, and every widget in them is styled, laid out
  // and drawn. The fill behind the error look: the box of the given size with rounded corners, else the whole
  // space.
  signal_draw().connect(
      [this](const Cairo::RefPtr<Cairo::Context>& cr) {
        if (!_error || _shownChild != _error.get()) return false;
        const Argb fill = _options.empty;
        cr->set_source_rgba(((fill >> 16) & 255) / 255.0, ((fill >> 8) & 255) / 255.0, (fill & 255) / 255.0,
                            ((fill >> 24) & 255) / 255.0);
        if (_options.errorSize) {
          const Gtk::Allocation own = get_allocation(), box = _error->get_allocation();
          addRoundedRect(cr, box.get_x() - own.get_x(), box.get_y() - own.get_y(), box.get_width(), box.get_height(), 14);
        } else {
          cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
        }
        cr->fill();
        return false;
      },
      false);
  if (!_options.onRequest) signal_map().connect(sigc::mem_fun(*this, &PictureView::want));
}

PictureView::~PictureView() { *_alive = false; }

void PictureView::_showOnly(Gtk::Widget& child) {
  if (_shownChild == &child) return;
  if (_shownChild != nullptr) remove(*_shownChild);
  _shownChild = &child;
  pack_start(child, Gtk::PACK_EXPAND_WIDGET);
  child.show();
}

void PictureView::want() {
  if (_started) return;
  _started = true;
  // It turns only while the load runs: a mapped spinner animates at every frame.
  _spinner = std::make_unique<LoadingRing>(_options.mark);
  _showOnly(*_spinner);
  async::spawn(_load(), "pictures");
}

void PictureView::_stopSpinner() {
  if (!_spinner) return;
  if (_shownChild == _spinner.get()) {
    remove(*_spinner);
    _shownChild = nullptr;
  }
  _spinner.reset();
}

namespace {

// What a service gives for a thumbnail it does not have: a picture of a pixel or none.
bool emptyPicture(const Glib::RefPtr<Gdk::Pixbuf>& picture) {
  return !picture || (picture->get_width() <= 1 && picture->get_height() <= 1);
}

}  // namespace

async::Task<Glib::RefPtr<Gdk::Pixbuf>> PictureView::_fetch(int width, bool thumb) {
  if (_picture.imageFor) {
    if (Glib::RefPtr<Gdk::Pixbuf> cached = _picture.imageFor(width, thumb)) co_return cached;
  }
  const std::string url = thumb && _picture.thumbUrl ? *_picture.thumbUrl : _picture.url;
  std::weak_ptr<bool> alive = _alive;
  Glib::RefPtr<Gdk::Pixbuf> loaded = co_await loadPicture(url, _picture.headers, width);
  auto live = alive.lock();
  if (live && *live && _picture.keep) _picture.keep(width, thumb, loaded);
  co_return loaded;
}

async::Task<void> PictureView::_load() {
  std::weak_ptr<bool> alive = _alive;
  const auto gone = [&alive] {
    auto live = alive.lock();
    return !live || !*live;
  };
  const int width =
      _options.shownWidth > 0 ? static_cast<int>(std::lround(_options.shownWidth * get_scale_factor())) : _options.decodeWidth;
  const bool thumb = _options.thumb && _picture.thumbUrl.has_value();
  // The picture itself when it is at hand: no thumbnail needed before it.
  if (thumb && _options.sharpen && _picture.imageFor) {
    if (Glib::RefPtr<Gdk::Pixbuf> whole = _picture.imageFor(width, false)) {
      _show(std::move(whole));
      co_return;
    }
  }
  Glib::RefPtr<Gdk::Pixbuf> first;
  std::exception_ptr failure;
  try {
    first = co_await _fetch(width, thumb);
  } catch (...) {
    failure = std::current_exception();
  }
  if (gone()) co_return;
  bool whole = !thumb;
  if (thumb && (failure || emptyPicture(first))) {
    // An empty or broken thumbnail: the picture stands for it.
    failure = nullptr;
    whole = true;
    try {
      first = co_await _fetch(width, false);
    } catch (...) {
      failure = std::current_exception();
    }
    if (gone()) co_return;
  }
  if (failure) {
    _fail(failure);
    co_return;
  }
  _show(first);
  if (whole || !_options.sharpen || first->get_width() >= width) co_return;
  // Then the picture at the size it is drawn; the thumbnail stays when it does not come.
  try {
    Glib::RefPtr<Gdk::Pixbuf> sharp = co_await _fetch(width, false);
    if (gone()) co_return;
    _show(std::move(sharp));
  } catch (const std::exception& e) {
    logLine("pictures", std::string("the picture behind a thumbnail did not load: ") + e.what());
  }
}

std::optional<std::pair<int, int>> PictureView::sentSize() const {
  return _shown ? sentPictureSize(_shown->gobj()) : std::nullopt;
}

void PictureView::_show(Glib::RefPtr<Gdk::Pixbuf> picture) {
  _shown = picture;
  _loaded = true;
  _stopSpinner();
  // A sharper picture takes the place of the one shown, in the same view: no flash between them.
  if (_options.zoomable) {
    if (!_zoom) _zoom = std::make_unique<toolkit::ZoomView>();
    _zoom->setPicture(std::move(picture));
    _showOnly(*_zoom);
  } else if (_cover) {
    static_cast<Gtk::Image&>(*_cover).set(picture);
    _showOnly(*_cover);
  } else {
    _cover = std::make_unique<CoverPicture>(std::move(picture));
    _showOnly(*_cover);
  }
  _loadedSignal.emit();
}

void PictureView::_buildError() {
  _error = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  const Argb mark = _options.mark;
  _error->set_halign(Gtk::ALIGN_CENTER);
  _error->set_valign(Gtk::ALIGN_CENTER);
  auto* icon = Gtk::make_managed<Gtk::Label>("broken_image");
  icon->get_style_context()->add_class("plimo-icon");
  Pango::AttrList attrs;
  // A small box (a thumbnail) gets the small sign and no site.
  const bool small = _options.small || (!_options.errorSize && _options.decodeWidth < 90 * get_scale_factor());
  Pango::Attribute size = Pango::Attribute::create_attr_size((small ? 18 : 30) * PANGO_SCALE);
  attrs.insert(size);
  Pango::Attribute ink =
      Pango::Attribute::create_attr_foreground(((mark >> 16) & 255) * 257, ((mark >> 8) & 255) * 257, (mark & 255) * 257);
  attrs.insert(ink);
  icon->set_attributes(attrs);
  _error->pack_start(*icon, Gtk::PACK_SHRINK);
  if (_options.site && !small) {
    auto* site = Gtk::make_managed<Gtk::Label>(*_options.site);  // plain text
    site->set_ellipsize(Pango::ELLIPSIZE_END);
    site->set_max_width_chars(30);
    Pango::AttrList siteAttrs;
    Pango::Attribute siteSize = Pango::Attribute::create_attr_size(12 * PANGO_SCALE);
    siteAttrs.insert(siteSize);
    Pango::Attribute siteInk = Pango::Attribute::create_attr_foreground(((mark >> 16) & 255) * 257,
                                                                        ((mark >> 8) & 255) * 257, (mark & 255) * 257);
    siteAttrs.insert(siteInk);
    site->set_attributes(siteAttrs);
    _error->pack_start(*site, Gtk::PACK_SHRINK);
  }
  if (_options.errorSize) _error->set_size_request(_options.errorSize->first, _options.errorSize->second);
  setAtk(*_error, ATK_ROLE_IMAGE, "Không tải được ảnh");
  _error->show_all();
}

void PictureView::_fail(std::exception_ptr error) {
  _failed = true;
  _stopSpinner();
  if (!_error) _buildError();
  _showOnly(*_error);
  if (_askedGone || !_picture.isGoneError) return;
  _askedGone = true;
  // Asked after the current frame, and only while the view is still shown.
  std::weak_ptr<bool> alive = _alive;
  Glib::signal_idle().connect_once([this, alive, error] {
    auto live = alive.lock();
    if (!live || !*live || !get_mapped()) return;
    if (_picture.isGoneError(error) && _options.onGone) _options.onGone();
  });
}

// ---- PictureAlbum ----

int PictureAlbum::boxHeight(int width) { return std::clamp(static_cast<int>(std::lround(width * 0.68)), 170, 300); }

namespace {

// The round arrow of albums and the viewer: a 48 x 48 target around a dark disc.
Gtk::Button* arrow(const std::string& glyph, const std::string& name, std::function<void()> tap) {
  auto* button = Gtk::make_managed<Gtk::Button>(glyph);
  button->set_size_request(48, 48);
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_focus_on_click(false);
  button->get_style_context()->add_class("plimo-album-arrow");
  stylePictureControl(*button);
  setAtk(*button, ATK_ROLE_PUSH_BUTTON, name);
  handCursor(*button);
  button->signal_clicked().connect(std::move(tap));
  return button;
}

}  // namespace

// ---- AlbumDots ----

AlbumDots::AlbumDots(int count, toolkit::TickSource* ticks)
    : _widths(size_t(std::max(0, count)), kNarrow),
      _from(_widths),
      _change(std::make_unique<toolkit::ImplicitAnimation>(ticks != nullptr ? *ticks : _ownTicks(), kChange,
                                                           toolkit::Curve::easeOut(), 1.0,
                                                           [this](double t) { _step(t); })) {
  _change->guard(*this);
  // A change still travelling ends where it was going once the dots leave the screen: the frame
  // clock's callback goes with the window, before the dots are destroyed.
  signal_unrealize().connect([this] { _change->jumpTo(1.0); }, false);
  if (!_widths.empty()) _widths[0] = kWide;
  set_size_request(count * 12 + 12, 6);
}

AlbumDots::~AlbumDots() = default;

toolkit::TickSource& AlbumDots::_ownTicks() {
  _frames = std::make_unique<toolkit::FrameClockTicks>(*this);
  return *_frames;
}

void AlbumDots::setCurrent(int page) {
  if (page == _current || page < 0 || page >= static_cast<int>(_widths.size())) return;
  _current = page;
  // From the widths shown now, so a change in the middle of one never jumps.
  _from = _widths;
  _change->jumpTo(0.0);
  _change->animateTo(1.0);
}

void AlbumDots::_step(double t) {
  for (size_t i = 0; i < _widths.size(); ++i) {
    const double target = int(i) == _current ? kWide : kNarrow;
    _widths[i] = _from[i] + (target - _from[i]) * t;
  }
  queue_draw();
}

bool AlbumDots::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Drawn into an image of their own once for each set of widths, then copied: the display server
  // would cut each rounded end into many pieces at every frame of a page turn.
  const int width = get_allocated_width(), factor = get_scale_factor();
  if (!_drawn || _drawnWidths != _widths || _drawnWidth != width || _drawnFactor != factor) {
    _drawn = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, std::max(1, width * factor), 6 * factor);
    cairo_surface_set_device_scale(_drawn->cobj(), factor, factor);
    auto dots = Cairo::Context::create(_drawn);
    // Each dot is a bar between two halves of one disc drawn beforehand: cutting arcs into pieces
    // for forty dots at every frame of their change costs more than the rest of the frame.
    auto disc = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 6 * factor, 6 * factor);
    cairo_surface_set_device_scale(disc->cobj(), factor, factor);
    {
      auto round = Cairo::Context::create(disc);
      round->arc(3, 3, 3, 0, 2 * M_PI);
      round->set_source_rgb(1, 1, 1);
      round->fill();
    }
    double total = 0;
    for (size_t i = 0; i < _widths.size(); ++i) total += std::round(_widths[i]) + (i ? 4 : 0);
    double x = std::round((width - total) / 2);
    for (size_t i = 0; i < _widths.size(); ++i) {
      const double w = std::round(_widths[i]);
      const double alpha = int(i) == _current ? 1.0 : 0.5;
      if (w <= kNarrow) {  // the disc alone
        dots->set_source(disc, x, 0);
        dots->paint_with_alpha(alpha);
        x += w + 4;
        continue;
      }
      for (const auto& [left, from] : {std::pair(x, x), std::pair(x + w - 3, x + w - 6)}) {
        dots->save();
        dots->rectangle(left, 0, 3, 6);
        dots->clip();
        dots->set_source(disc, from, 0);
        dots->paint_with_alpha(alpha);
        dots->restore();
      }
      dots->rectangle(x + 3, 0, w - 6, 6);
      dots->set_source_rgba(1, 1, 1, alpha);
      dots->fill();
      x += w + 4;
    }
    _drawnWidths = _widths;
    _drawnWidth = width;
    _drawnFactor = factor;
  }
  cr->set_source(_onTarget.of(cr, _drawn), 0, 0);
  cr->paint();
  return true;
}

bool RoundedOverlay::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Everything in the box, the pages' own windows too, is drawn inside the rounded shape.
  addRoundedRect(cr, 0, 0, get_allocated_width(), get_allocated_height(), PictureAlbum::kBoxRadius);
  cr->clip();
  return Gtk::Overlay::on_draw(cr);
}

PictureAlbum::PictureAlbum(std::vector<AlbumPicture> pictures, int width, std::string keyPrefix,
                           std::string viewerKeyPrefix)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6),
      _pictures(std::move(pictures)),
      _width(width),
      _keyPrefix(std::move(keyPrefix)),
      _viewerKeyPrefix(std::move(viewerKeyPrefix)) {
  if (_pictures.size() > kMostPictures) _pictures.resize(kMostPictures);
  set_halign(Gtk::ALIGN_START);
  // The album is as wide as it is told: the pager's wish to grow stops here, or the row it stands in
  // would give the bubble the row's spare width.
  set_hexpand(false);
  const int height = boxHeight(width);
  const int count = static_cast<int>(_pictures.size());
  const auto [empty, mark] = rowPictureColours();
  _box.set_size_request(width, height);
  _box.add(_pager);
  toolkit::setControlKey(_box, _keyPrefix);
  setAtk(_box, ATK_ROLE_PANEL, "");
  const int decode = static_cast<int>(std::lround(width * get_scale_factor()));
  for (int i = 0; i < count; ++i) {
    const AlbumPicture& picture = _pictures[size_t(i)];
    auto* page = Gtk::make_managed<Gtk::EventBox>();
    page->set_visible_window(true);
    toolkit::setControlKey(*page, _keyPrefix + "-page-" + std::to_string(i));
    const bool gone = picture.isGone && picture.isGone();
    setAtk(*page, gone ? ATK_ROLE_IMAGE : ATK_ROLE_PUSH_BUTTON, picture.caption.value_or(picture.link.value_or("")));
    auto* view = Gtk::make_managed<PictureView>(
        picture, PictureView::Options{.decodeWidth = decode, .shownWidth = width, .thumb = true, .sharpen = true,
                                      .onRequest = true, .site = pictureSite(picture), .empty = empty, .mark = mark});
    _pageViews.push_back(view);
    page->add(*view);
    view->show();
    // Only the pages within kShownAround of the current one are shown (see _updateControls); a shown
    // page costs its move at each frame of a turn, and styling and layout on the album's first frame.
    page->set_no_show_all(true);
    _pageBoxes.push_back(page);
    if (!gone) {
      handCursor(*page);
      page->add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::TOUCH_MASK);
      auto tap = Gtk::GestureMultiPress::create(*page);
      tap->signal_released().connect([this, i](int, double, double) {
        if (_pager.dragging()) return;
        async::spawn(open(i), "pictures");
      });
      _taps.push_back(tap);
    }
    _pager.addPage(*page);
  }
  _pager.pageChanged().connect(sigc::mem_fun(*this, &PictureAlbum::_pageChanged));
  // Hover over the box shows the arrows.
  _hoverArea.set_visible_window(true);
  _hoverArea.add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  _hoverArea.add(_box);
  _hoverArea.signal_enter_notify_event().connect([this](GdkEventCrossing*) {
    _hover = true;
    _updateControls();
    return false;
  });
  _hoverArea.signal_leave_notify_event().connect([this](GdkEventCrossing* event) {
    if (event->detail == GDK_NOTIFY_INFERIOR) return false;
    _hover = false;
    _updateControls();
    return false;
  });
  pack_start(_hoverArea, Gtk::PACK_SHRINK);
  if (count > 1) {
    _count = Gtk::make_managed<Gtk::Label>();
    _count->get_style_context()->add_class("plimo-album-count");
    stylePictureControl(*_count);
    toolkit::setControlKey(*_count, _keyPrefix + "-count");
    _count->set_halign(Gtk::ALIGN_END);
    _count->set_valign(Gtk::ALIGN_START);
    _count->set_margin_top(8);
    _count->set_margin_end(8);
    _box.add_overlay(*_count);
    _left = arrow("‹", "Ảnh trước", [this] { go(_at - 1); });
    _left->set_halign(Gtk::ALIGN_START);
    _left->set_no_show_all(true);
    _left->set_valign(Gtk::ALIGN_CENTER);
    _box.add_overlay(*_left);
    _right = arrow("›", "Ảnh sau", [this] { go(_at + 1); });
    _right->set_halign(Gtk::ALIGN_END);
    _right->set_no_show_all(true);
    _right->set_valign(Gtk::ALIGN_CENTER);
    _box.add_overlay(*_right);
    _dots = Gtk::make_managed<AlbumDots>(count);
    toolkit::setControlKey(*_dots, _keyPrefix + "-dots");
    _dots->set_halign(Gtk::ALIGN_CENTER);
    _dots->set_valign(Gtk::ALIGN_END);
    _dots->set_margin_bottom(8);
    _box.add_overlay(*_dots);
    // The strip of thumbnails under the box.
    auto* strip = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    strip->set_size_request(-1, 46);
    for (int i = 0; i < count; ++i) {
      auto* ring = Gtk::make_managed<Gtk::EventBox>();
      toolkit::setControlKey(*ring, _keyPrefix + "-thumb-ring-" + std::to_string(i));
      ring->set_size_request(46, 46);
      AlbumPicture unnamed = _pictures[size_t(i)];
      unnamed.key.clear();
      // The page's own decoded copy, drawn smaller: one fetch and one decode for both.
      auto* thumb = Gtk::make_managed<PictureView>(
          unnamed, PictureView::Options{.decodeWidth = decode, .thumb = true, .onRequest = true, .small = true,
                                        .empty = empty, .mark = mark});
      _thumbViews.push_back(thumb);
      toolkit::setControlKey(*thumb, _keyPrefix + "-thumb-" + std::to_string(i));
      thumb->set_margin_top(2);
      thumb->set_margin_bottom(2);
      thumb->set_margin_start(2);
      thumb->set_margin_end(2);
      ring->add(*thumb);
      // Its frame, and for all but the current one a translucent cover drawn over it (a translucent
      // widget would be drawn apart and then blended, at every redraw of the strip).
      ring->signal_draw().connect(
          [this, i](const Cairo::RefPtr<Cairo::Context>& cr) {
            _drawFrame(cr, i);
            return false;
          },
          true);
      setAtk(*ring, ATK_ROLE_PUSH_BUTTON, std::to_string(i + 1));
      handCursor(*ring);
      ring->signal_button_release_event().connect([this, i](GdkEventButton*) {
        go(i);
        return true;
      });
      strip->pack_start(*ring, Gtk::PACK_SHRINK);
      _rings.push_back(ring);
    }
    // As wide as the album, whatever the number of thumbnails: it scrolls to keep the current one in
    // view (else an album of many pictures would be as wide as all of them).
    _strip = Gtk::make_managed<Gtk::ScrolledWindow>();
    _strip->set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_NEVER);
    _strip->set_shadow_type(Gtk::SHADOW_NONE);
    _strip->set_size_request(width, 46);
    _strip->set_propagate_natural_width(false);
    _strip->add(*strip);
    pack_start(*_strip, Gtk::PACK_SHRINK);
    _frameShown.assign(size_t(count), 0.0);
    _frameShown[0] = 1.0;
    _frameFrom = _frameShown;
    _frameTicks = std::make_unique<toolkit::FrameClockTicks>(*this);
    _frameChange = std::make_unique<toolkit::ImplicitAnimation>(*_frameTicks, kFrameChange, toolkit::Curve::easeOut(),
                                                                1.0, [this](double t) { _frameStep(t); });
    _frameChange->guard(*this);
    // A fade still running ends where it was going once the album leaves the screen.
    signal_unrealize().connect([this] { _frameChange->jumpTo(1.0); }, false);
  }
  show_all();
  _updateControls();
  // Nothing loads before the album is on screen.
  signal_map().connect(sigc::mem_fun(*this, &PictureAlbum::_wantAround));
}

PictureAlbum::~PictureAlbum() { *_alive = false; }

void PictureAlbum::_wantAround() {
  if (!get_mapped()) return;
  const int count = static_cast<int>(_pageViews.size());
  // The page shown and its neighbours, and the thumbnails a strip this wide shows around it.
  for (int i = std::max(0, _at - 1); i <= std::min(count - 1, _at + 1); ++i) _pageViews[size_t(i)]->want();
  const int strip = std::max(1, _width / 52);
  const int first = std::clamp(_at - strip / 2, 0, std::max(0, count - strip));
  if (_strip != nullptr) _strip->get_hadjustment()->set_value(first * 52);
  for (int i = first; i < std::min(count, first + strip) && i < static_cast<int>(_thumbViews.size()); ++i) {
    _thumbViews[size_t(i)]->want();
  }
}

std::optional<int> AlbumPages::find(const std::string& album) const {
  for (const auto& [name, page] : _pages) {
    if (name == album) return page;
  }
  return std::nullopt;
}

void AlbumPages::keep(const std::string& album, int page) {
  _pages.remove_if([&](const auto& entry) { return entry.first == album; });
  _pages.emplace_front(album, page);
  while (_pages.size() > kMostAlbums) _pages.pop_back();
}

void PictureAlbum::keepPageIn(AlbumPages& pages, std::string album) {
  _pages = &pages;
  _name = std::move(album);
  const int count = static_cast<int>(_pictures.size());
  const std::optional<int> kept = pages.find(_name);
  if (!kept || count == 0) return;
  const int page = std::clamp(*kept, 0, count - 1);
  if (page == _at) return;
  // Shown at once, without the turn's animation.
  _pager.jumpTo(page);
  if (_at != page) _pageChanged(page);
  if (_frameChange) _frameChange->jumpTo(1.0);
}

void PictureAlbum::go(int page) {
  if (page < 0 || page >= static_cast<int>(_pictures.size())) return;
  _pager.animateTo(page, std::chrono::milliseconds(260));
}

void PictureAlbum::_pageChanged(int page) {
  _at = page;
  if (_pages != nullptr) _pages->keep(_name, page);
  _updateControls();
  _wantAround();
}

void PictureAlbum::_updateControls() {
  const int count = static_cast<int>(_pictures.size());
  if (_count != nullptr) _count->set_text(std::to_string(_at + 1) + "/" + std::to_string(count));
  if (_left != nullptr) _left->set_visible(_hover && _at > 0);
  if (_right != nullptr) _right->set_visible(_hover && _at < count - 1);
  if (_dots != nullptr) _dots->setCurrent(_at);
  for (size_t i = 0; i < _pageBoxes.size(); ++i) _pageBoxes[i]->set_visible(std::abs(int(i) - _at) <= kShownAround);
  if (_frameChange && _framed != _at) {
    // The cover moves at once, from the thumbnail now current to the one before.
    _rings[size_t(_framed)]->queue_draw();
    _rings[size_t(_at)]->queue_draw();
    // From the frames shown now, so a turn in the middle of a fade never jumps.
    _framed = _at;
    _frameFrom = _frameShown;
    _frameChange->jumpTo(0.0);
    _frameChange->animateTo(1.0);
  }
}

void PictureAlbum::_frameStep(double t) {
  for (size_t i = 0; i < _frameShown.size(); ++i) {
    const double target = int(i) == _framed ? 1.0 : 0.0;
    const double shown = _frameFrom[i] + (target - _frameFrom[i]) * t;
    if (shown == _frameShown[i]) continue;
    _frameShown[i] = shown;
    _rings[i]->queue_draw();
  }
}

// Thumbnail i's frame, 2 pixels wide with corners rounded by 8: white on the dark palette, the accent on
// the light one; then the cover over every thumbnail but the current one.
void PictureAlbum::_drawFrame(const Cairo::RefPtr<Cairo::Context>& cr, int i) {
  const Gtk::Widget& ring = *_rings[size_t(i)];
  const int width = ring.get_allocated_width(), height = ring.get_allocated_height(), factor = get_scale_factor();
  const uint32_t ink =
      PlimoPalette::current().brightness == Brightness::light ? PlimoPalette::current().teal : 0xFFFFFFFFu;
  FrameImages& images = _frameImages;
  if (!images.frame || images.width != width || images.height != height || images.factor != factor ||
      images.ink != ink) {
    const auto image = [&](const std::function<void(const Cairo::RefPtr<Cairo::Context>&)>& paint) {
      auto out = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, std::max(1, width * factor), std::max(1, height * factor));
      cairo_surface_set_device_scale(out->cobj(), factor, factor);
      paint(Cairo::Context::create(out));
      return out;
    };
    images = FrameImages{width, height, factor, ink, {}, {}, image([&](const Cairo::RefPtr<Cairo::Context>& frame) {
                           addRoundedRect(frame, 1, 1, width - 2, height - 2, 7);
                           frame->set_line_width(2);
                           frame->set_source_rgb(((ink >> 16) & 255) / 255.0, ((ink >> 8) & 255) / 255.0,
                                                 (ink & 255) / 255.0);
                           frame->stroke();
                         }),
                         image([&](const Cairo::RefPtr<Cairo::Context>& cover) {
                           addRoundedRect(cover, 0, 0, width, height, 8);
                           cover->set_source_rgba(0, 0, 0, 0.4);
                           cover->fill();
                         })};
  }
  if (const double shown = _frameShown[size_t(i)]; shown > 0) {
    cr->set_source(images.frameOnTarget.of(cr, images.frame), 0, 0);
    cr->paint_with_alpha(shown);
  }
  if (i == _at) return;
  cr->set_source(images.coverOnTarget.of(cr, images.cover), 0, 0);
  cr->paint();
}

async::Task<void> PictureAlbum::open(int index) {
  if (index < 0 || index >= static_cast<int>(_pictures.size())) co_return;
  const AlbumPicture picture = _pictures[size_t(index)];
  if (picture.isGone && picture.isGone()) co_return;
  std::weak_ptr<bool> alive = _alive;
  if (picture.beforeOpen) {
    const bool go = co_await picture.beforeOpen();
    if (!go) co_return;
  }
  auto live = alive.lock();
  if (!live || !*live || !get_mapped() || (picture.isGone && picture.isGone())) co_return;
  co_await showPictureViewer(*this, _pictures, index, _keyPrefix, _viewerKeyPrefix);
}

std::unique_ptr<PictureAlbum> linkAlbum(const std::vector<std::string>& links, int width, const LinkImageFor& imageFor,
                                        const std::function<void(AlbumPicture&)>& remember, AlbumPages* pages) {
  std::vector<AlbumPicture> pictures;
  for (const std::string& link : links) {
    if (pictures.size() >= PictureAlbum::kMostPictures) break;
    auto [headers, url] = imageFor(link);
    AlbumPicture picture;
    picture.url = std::move(url);
    picture.headers = std::move(headers);
    picture.link = link;
    picture.key = "link-picture-" + std::to_string(pictures.size());
    if (remember) remember(picture);
    pictures.push_back(std::move(picture));
  }
  auto album = std::make_unique<PictureAlbum>(std::move(pictures), width, "link-album", "link-viewer");
  if (pages != nullptr) {
    std::string name = "link-album";
    for (const std::string& link : links) name += "\n" + link;
    album->keepPageIn(*pages, std::move(name));
  }
  return album;
}

}  // namespace plimo::chat
