#pragma once

// Pictures in messages: one picture with its loading and error looks (PictureView), the swipeable
// album of a message group or of a text's picture links (PictureAlbum, LinkAlbum), and the picture
// viewer over the whole window (showPictureViewer). A picture is an AlbumPicture: addresses and the
// callbacks its creator fills; the views only call what it holds.
//
// Pictures load through the link-picture fetcher: the headers go only to the picture's own origin (a
// redirect elsewhere is followed without them) and the pixel count is checked before decoding.

#include <chrono>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gdkmm/pixbuf.h>
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/gesture.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include "app/api/api.h"
#include "app/async/task.h"
#include "app/controls/target_copy.h"
#include "app/transfers/download_progress.h"
#include "toolkit/implicit_animation.h"
#include "toolkit/pager.h"
#include "toolkit/tick_source.h"
#include "toolkit/zoom_view.h"

namespace plimo::chat {

struct AlbumPicture {
  // The name of the picture's view in rows ("photo-" + file id, "link-picture-" + index); "": none.
  std::string key;
  std::string url;
  HeaderList headers;  // for the picture's own origin only
  std::optional<std::string> thumbUrl;
  std::optional<std::string> link;  // the web link it came from (link albums)
  std::function<void()> onDownload;
  std::function<void()> onCancelDownload;
  std::shared_ptr<DownloadProgressNotifier> progress;
  std::optional<std::string> caption;
  // The caption once the picture's own size is known, for a picture whose size was not given ahead.
  std::function<std::string(int width, int height)> captionOfSize;
  // A decoded picture already at hand for (decode width, thumbnail wanted); null: load it.
  std::function<Glib::RefPtr<Gdk::Pixbuf>(int width, bool thumb)> imageFor;
  // Keeps a picture loaded for (decode width, thumbnail wanted) for the next imageFor.
  std::function<void(int width, bool thumb, Glib::RefPtr<Gdk::Pixbuf> picture)> keep;
  // Whether a load error means the file is gone for good (and records that).
  std::function<bool(const std::exception_ptr& error)> isGoneError;
  std::function<bool()> isGone;
  // Asked before the viewer opens; it opens only on true.
  std::function<async::Task<bool>()> beforeOpen;
};

// Gives `widget` the look of the album's and viewer's small parts (count chip, arrows, thumbnail
// frames, viewer tools), by the style class it carries.
void stylePictureControl(Gtk::Widget& widget);

// The host of a picture's link, for its error look; none without a link.
std::optional<std::string> pictureSite(const AlbumPicture& picture);

// Loads `url` with `headers` and decodes it, on a worker, at most `decodeWidth` pixels wide. Every
// view asking for the same address and width at once or soon after shares one fetch and one decoded
// copy (a bounded number are kept); only a few loads run at once. Fails with ApiException for an error
// answer and std::runtime_error for bytes that are no picture or too many pixels.
async::Task<Glib::RefPtr<Gdk::Pixbuf>> loadPicture(std::string url, HeaderList headers, int decodeWidth);

// The placeholder colours (fill, sign) of pictures in a chat's rows, by the current palette.
std::pair<uint32_t, uint32_t> rowPictureColours();

// One picture: a spinner while it loads, then the picture (covering its box, or contained and
// zoomable), or the error look. It loads once it is first shown, or (onRequest) once its holder says
// it came into view.
class PictureView : public Gtk::Box {
 public:
  struct Options {
    // In device pixels; see shownWidth.
    int decodeWidth = 400;
    // The width the picture is drawn at, in logical pixels: when above 0 the decode width is that in
    // device pixels, counted when the load starts.
    int shownWidth = 0;
    // The thumbnail is wanted (it stands for the picture where the picture has none, is empty or
    // does not load).
    bool thumb = false;
    // With `thumb`: the thumbnail shows first, then the picture itself at the decode width, where the
    // thumbnail is narrower than that.
    bool sharpen = false;
    bool zoomable = false;  // contained in a zoom view (the viewer); else covering the box
    bool onRequest = false;  // loads at want() only (pages of a pager, which are all mapped)
    std::optional<std::pair<int, int>> errorSize;
    std::optional<std::string> site;
    std::function<void()> onGone;
    bool small = false;  // a thumbnail: the small error sign, without the site
    // The error look's fill, and the colour of its sign and site.
    uint32_t empty = 0xFF0B1226;
    uint32_t mark = 0xFF93A0C4;
  };
  PictureView(AlbumPicture picture, Options options);
  ~PictureView() override;

  // Starts the load, once.
  void want();
  bool wanted() const { return _started; }
  bool loaded() const { return _loaded; }
  bool failed() const { return _failed; }
  toolkit::ZoomView* zoom() { return _zoom.get(); }
  // The size the shown picture was sent at; none before it loads or when it is not known.
  std::optional<std::pair<int, int>> sentSize() const;
  // The picture came (from the cache or its address).
  sigc::signal<void()>& signalLoaded() { return _loadedSignal; }

 private:
  async::Task<void> _load();
  // The picture at `width`, thumbnail or not: from imageFor, else from its address (kept through keep).
  async::Task<Glib::RefPtr<Gdk::Pixbuf>> _fetch(int width, bool thumb);
  void _show(Glib::RefPtr<Gdk::Pixbuf> picture);
  void _fail(std::exception_ptr error);
  // Makes `child` the one thing the view holds.
  void _showOnly(Gtk::Widget& child);
  void _stopSpinner();
  void _buildError();

  AlbumPicture _picture;
  Options _options;
  Gtk::Widget* _shownChild = nullptr;
  std::unique_ptr<Gtk::Widget> _spinner;  // the turning ring while the load runs
  std::unique_ptr<toolkit::ZoomView> _zoom;
  std::unique_ptr<Gtk::Widget> _cover;
  std::unique_ptr<Gtk::Box> _error;
  Glib::RefPtr<Gdk::Pixbuf> _shown;
  sigc::signal<void()> _loadedSignal;
  bool _started = false;
  bool _loaded = false;
  bool _failed = false;
  bool _askedGone = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The page each album was last on, by the album's name, so that an album built again for the same
// pictures (its row rebuilt) stays on that page. The least recently turned are forgotten beyond a
// bound.
class AlbumPages {
 public:
  static constexpr size_t kMostAlbums = 256;
  std::optional<int> find(const std::string& album) const;
  void keep(const std::string& album, int page);
  size_t size() const { return _pages.size(); }

 private:
  std::list<std::pair<std::string, int>> _pages;  // most recently turned first
};

// The page dots of an album: the current one wide and white, the others narrow and translucent; a
// width change travels over 200 ms.
class AlbumDots : public Gtk::DrawingArea {
 public:
  static constexpr double kWide = 16;
  static constexpr double kNarrow = 6;
  static constexpr std::chrono::milliseconds kChange{200};

  // `ticks` drives the changes and outlives the dots; none: the widget's own frame clock.
  explicit AlbumDots(int count, toolkit::TickSource* ticks = nullptr);
  ~AlbumDots() override;

  void setCurrent(int page);
  int current() const { return _current; }
  // The width dot `i` is drawn at now.
  double width(int i) const { return _widths.at(size_t(i)); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  toolkit::TickSource& _ownTicks();
  void _step(double t);

  std::unique_ptr<toolkit::FrameClockTicks> _frames;
  std::vector<double> _widths;
  std::vector<double> _from;
  int _current = 0;
  std::unique_ptr<toolkit::ImplicitAnimation> _change;
  Cairo::RefPtr<Cairo::ImageSurface> _drawn;  // the dots at _drawnWidths
  TargetCopy _onTarget;
  std::vector<double> _drawnWidths;
  int _drawnWidth = 0;
  int _drawnFactor = 0;
};

// An overlay whose corners are rounded like the album's box.
class RoundedOverlay : public Gtk::Overlay {
 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

class PictureAlbum : public Gtk::Box {
 public:
  static int boxHeight(int width);
  // The corner radius of the album's box.
  static constexpr double kBoxRadius = 12;
  // The most pictures one album shows (a message's files, or a text's picture links); the rest are
  // left out.
  static constexpr size_t kMostPictures = 40;
  // The pages shown on either side of the current one; the others are hidden until the pager nears.
  static constexpr int kShownAround = 2;
  // A thumbnail's frame fades in as it becomes the current one, and out as it stops being it.
  static constexpr std::chrono::milliseconds kFrameChange{180};

  PictureAlbum(std::vector<AlbumPicture> pictures, int width, std::string keyPrefix = "photo-album",
               std::string viewerKeyPrefix = "viewer");
  ~PictureAlbum() override;

  int page() const { return _at; }
  void go(int page);
  // Starts on the page `pages` holds for `album` (the last one when the list is shorter now) and
  // keeps each page turned to there; `pages` outlives the album.
  void keepPageIn(AlbumPages& pages, std::string album);
  toolkit::Pager& pager() { return _pager; }
  // How much of its frame thumbnail `i` shows now (0: none, 1: the whole frame).
  double frameShown(int i) const { return _frameShown.at(size_t(i)); }  // test seam
  // Opens the viewer on picture `index` (after its beforeOpen).
  async::Task<void> open(int index);

 private:
  void _pageChanged(int page);
  void _updateControls();
  // Loads the pages and thumbnails around the current page.
  void _wantAround();
  void _frameStep(double t);
  void _drawFrame(const Cairo::RefPtr<Cairo::Context>& cr, int i);

  std::vector<AlbumPicture> _pictures;
  int _width;
  std::string _keyPrefix;
  std::string _viewerKeyPrefix;
  int _at = 0;
  bool _hover = false;
  Gtk::EventBox _hoverArea;
  RoundedOverlay _box;
  toolkit::Pager _pager;
  Gtk::Label* _count = nullptr;
  Gtk::Widget* _left = nullptr;
  Gtk::Widget* _right = nullptr;
  AlbumDots* _dots = nullptr;
  Gtk::ScrolledWindow* _strip = nullptr;
  std::vector<Gtk::Widget*> _rings;
  // The thumbnails' frames, drawn by the album: a style transition on each would have the toolkit
  // restyle the strip at every frame of a page turn.
  std::vector<double> _frameShown;
  std::vector<double> _frameFrom;
  int _framed = 0;
  std::unique_ptr<toolkit::FrameClockTicks> _frameTicks;
  std::unique_ptr<toolkit::ImplicitAnimation> _frameChange;
  // The frame and the cover, drawn once for the thumbnails' size, scale and ink and then copied: a
  // thumbnail still loading redraws its box at every frame.
  struct FrameImages {
    int width = 0;
    int height = 0;
    int factor = 0;
    uint32_t ink = 0;
    TargetCopy frameOnTarget;
    TargetCopy coverOnTarget;
    Cairo::RefPtr<Cairo::ImageSurface> frame;
    Cairo::RefPtr<Cairo::ImageSurface> cover;
  } _frameImages;
  std::vector<Gtk::Widget*> _pageBoxes;
  std::vector<PictureView*> _pageViews;
  std::vector<PictureView*> _thumbViews;
  std::vector<Glib::RefPtr<Gtk::Gesture>> _taps;
  AlbumPages* _pages = nullptr;
  std::string _name;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The album of a text's picture links: each link's picture through `imageFor` (headers, address).
using LinkImageFor = std::function<std::pair<HeaderList, std::string>(const std::string& link)>;
// `remember` fills each picture's imageFor and keep (a cache shared by the rows); none: no cache.
// With `pages` the album keeps its page there, by its links.
std::unique_ptr<PictureAlbum> linkAlbum(const std::vector<std::string>& links, int width, const LinkImageFor& imageFor,
                                        const std::function<void(AlbumPicture&)>& remember = nullptr,
                                        AlbumPages* pages = nullptr);

// Opens the viewer over the window of `context` on `pictures` at `index`; completes when it closes
// (at once when there is no navigator).
async::Task<void> showPictureViewer(Gtk::Widget& context, std::vector<AlbumPicture> pictures, int index,
                                    std::string keyPrefix = "photo-album", std::string viewerKeyPrefix = "viewer");

}  // namespace plimo::chat
