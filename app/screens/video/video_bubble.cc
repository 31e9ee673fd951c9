/*
 * Shows a chat video in its message row as a still, an inline player, a failure notice or a
 * placeholder for the full-screen page; _rebuild() picks one from _engine, _failure and _page.
 * start() checks the file, gets an engine and opens it. VideoBubbles, attached to the app state,
 * holds the current bubble, known durations and parked playbacks by file id, so a rebuilt row can
 * take over a running engine through _park() and _adopt(). Playback ends in release(), which
 * disposes of the engine after the views. Picture frames must leave one player before the next
 * takes them.
 */
#include "app/screens/video/video_bubble.h"

#include <atk/atk.h>
#include <glibmm/main.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include <algorithm>

#include "app/api/api_exception.h"
#include "app/appearance/text_size.h"
#include "app/controls/download_button.h"
#include "app/desktop/gtk/video_full_screen.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/screens/video/video_failed.h"
#include "app/screens/video/video_player_view.h"
#include "app/screens/voice_chat/overlay_mouse_back.h"
#include "app/state/files/file_outbox.h"
#include "app/state/voice/voice_state.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"
#include "toolkit/navigator.h"
#include "toolkit/popup_route.h"
#include "toolkit/route.h"
#include "toolkit/screen_style.h"

namespace plimo::video {

namespace {

const std::string kStyle =
    ".video-still { background-color: @plimo_panel_high; }"
    ".video-still-badge { background-color: rgba(0, 0, 0, 0.6); border: 1px solid rgba(255, 255, 255, 0.2);"
    " border-radius: 28px; min-width: 54px; min-height: 54px; color: white; font-size: " + cssFontSize(36) + "; }"
    ".video-chip { background-color: rgba(0, 0, 0, 0.55); border-radius: 8px; padding: 3px 7px; }"
    ".video-chip label { color: white; font-size: " + cssFontSize(11.5) + "; font-weight: 500; }"
    ".video-chip .plimo-icon { font-size: 13px; }"
    ".video-placeholder { background-color: black; }"
    ".video-placeholder label { color: @plimo_muted; font-size: " + cssFontSize(13) + "; }"
    ".video-full-backdrop { background-color: black; }";

void named(Gtk::Widget& widget, AtkRole role, const std::string& name) {
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(widget.gobj()))) {
    atk_object_set_role(atk, role);
    if (!name.empty()) atk_object_set_name(atk, name.c_str());
  }
}

Gtk::Widget* corner(Gtk::Widget& child, Gtk::Align h, int margin) {
  child.set_halign(h);
  child.set_valign(Gtk::ALIGN_START);
  child.set_margin_top(margin);
  (h == Gtk::ALIGN_END ? static_cast<void>(child.set_margin_end(margin)) : child.set_margin_start(margin));
  return &child;
}

// The download button in a box that keeps its taps from the panel under it.
Gtk::Widget* downloadCorner(async::Clock& clock, const VideoBubbleInput& in, const std::string& key, int margin) {
  auto* box = Gtk::make_managed<Gtk::EventBox>();
  box->set_visible_window(false);
  // Calling an empty std::function throws, so a missing cancel becomes one that does nothing.
  std::function<void()> cancel = in.cancel ? in.cancel : [] {};
  auto* button = Gtk::make_managed<DownloadButton>(clock, in.progress, in.file.size, in.download, cancel);
  toolkit::setControlKey(*button, key);
  box->add(*button);
  // The still starts on a button release, so that is the event to stop here: true ends its way up
  // to the still.
  box->signal_button_release_event().connect([](GdkEventButton*) { return true; });
  return corner(*box, Gtk::ALIGN_END, margin);
}

// The GdkWindow exists only once the widget is realized, so the cursor is set then, and again if
// it is realized anew. `name` is kept as a pointer and must be a string that lasts, such as a
// literal.
void setCursor(Gtk::Widget& widget, const char* name) {
  widget.signal_realize().connect([&widget, name] {
    if (auto window = widget.get_window()) window->set_cursor(Gdk::Cursor::create(widget.get_display(), name));
  });
}

}  // namespace

// The open full-screen page of a bubble.
struct FullScreenPage {
  toolkit::Navigator* navigator = nullptr;
  toolkit::Route* route = nullptr;
  VideoBubble* owner = nullptr;  // the bubble that shows its placeholder; null once stopped
  VideoPlayerView* player = nullptr;  // the page's player, until the page closes
  bool closed = false;
  void close() {
    if (closed || route == nullptr || navigator == nullptr) return;
    // pop() takes the top route, so a page covered by another route is left alone rather than
    // popping the wrong one.
    if (route->isCurrent()) navigator->pop();
  }
};

namespace {

// The full-screen page's widget; when it goes (its route popped, or the window with its navigator
// destroyed) the page's handle no longer points at either.
class FullScreenContent : public Gtk::Overlay {
 public:
  explicit FullScreenContent(std::weak_ptr<FullScreenPage> page) : _page(std::move(page)) {}
  ~FullScreenContent() override {
    if (auto page = _page.lock()) {
      page->closed = true;
      page->route = nullptr;
      page->navigator = nullptr;
      page->player = nullptr;
    }
  }

 private:
  std::weak_ptr<FullScreenPage> _page;
};

}  // namespace

// Fits the video into `width` and a height of 120 to 420. At width 320, 1920x1080 gives 320 x 180;
// 1080x1920 would be 569 high, so it becomes 236.25 x 420; 3000x500 would be 53 high and is raised
// to 120, so the box no longer has the video's shape. Sizes below 1 count as unknown and use 16:9.
std::pair<double, double> videoBubbleSize(const ChatFile& file, double width) {
  const double aspect =
      file.width >= 1 && file.height >= 1 ? static_cast<double>(file.width) / static_cast<double>(file.height) : 16.0 / 9.0;
  double w = width;
  double h = width / aspect;
  if (h > 420) {
    // A very narrow video still gets 160. std::clamp needs its low bound not above the high one,
    // so `width` must be at least 160; the constructor sees to that.
    w = std::clamp(aspect * 420, 160.0, width);
    h = 420;
  }
  return {w, std::clamp(h, 120.0, 420.0)};
}

VideoBubble::VideoBubble(AppState& state, async::Clock& clock, VideoBubbleInput input)
    : _state(state), _clock(clock), _in(std::move(input)) {
  toolkit::addScreenStyle(kStyle);
  toolkit::setControlKey(*this, "video-bubble");
  const auto [w, h] = videoBubbleSize(_in.file, std::max(160.0, _in.width));
  set_size_request(static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h)));
  set_halign(Gtk::ALIGN_START);
  _adopt();
  _rebuild();
}

VideoBubble::~VideoBubble() {
  *_alive = false;
  // The row may be rebuilt around the same file: park the playback for the row's new bubble.
  _park();
}

// Puts the running playback aside under the file's id without stopping it. A bubble made for the
// same file before the main loop is next idle takes the entry in _adopt(); otherwise the idle
// callback erases it and releases the engine.
void VideoBubble::_park() {
  if (!_engine) return;
  _following.disconnect();
  VideoBubbles& all = _state.attached<VideoBubbles>();
  if (all.current == this) all.current = nullptr;
  if (_page) _page->owner = nullptr;
  (*all.parked)[_in.file.id] = VideoBubbles::Parked{_engine, _page};
  // Destroyed with its window, the bubble has no window left to take out of full screen.
  const bool widget = gobj() != nullptr && GTK_IS_WIDGET(gobj());
  Gtk::Window* window = widget ? dynamic_cast<Gtk::Window*>(get_toplevel()) : nullptr;
  // Held weakly, as the app state may go before the idle callback runs; the engine is then
  // released all the same.
  std::weak_ptr<std::map<std::string, VideoBubbles::Parked>> registry = all.parked;
  Glib::signal_idle().connect_once([registry, id = _in.file.id, engine = _engine, page = _page, window] {
    if (auto parked = registry.lock()) {
      auto left = parked->find(id);
      if (left == parked->end() || left->second.engine != engine) return;  // taken over
      parked->erase(left);
    }
    release(engine, page, window);
  });
  _engine.reset();
  _page.reset();
}

void VideoBubble::_adopt() {
  VideoBubbles& all = _state.attached<VideoBubbles>();
  // A row rebuilt from inside its own handlers keeps its old bubble until the turn ends, out of the
  // window: that bubble hands its playback over now. Its player lets go of the frames first, for the
  // new one to take them.
  VideoBubble* old = all.current;
  // A bubble of the same file that is still in a window keeps its playback, so a second row with
  // that file does not take it away.
  if (old != nullptr && old != this && old->_in.file.id == _in.file.id && !old->_inWindow()) {
    if (old->_view != nullptr) old->_view->picture().setFrames(nullptr);
    old->_park();
  }
  auto parked = all.parked->find(_in.file.id);
  if (parked == all.parked->end()) return;
  _engine = std::move(parked->second.engine);
  _page = std::move(parked->second.page);
  all.parked->erase(parked);
  if (all.current != nullptr && all.current != this) all.current->_stop();
  all.current = this;
  if (_page) _page->owner = this;
  _following = _engine->status().changed().connect([this](const voice::VideoStatus& s) { _statusChanged(s); });
}

bool VideoBubble::_onScreen() const { return *_alive && get_realized(); }

// gtk_widget_get_toplevel() gives the topmost ancestor even for a detached tree, or the widget
// itself, so the result must still be tested for being a real toplevel.
bool VideoBubble::_inWindow() const {
  return gtk_widget_is_toplevel(gtk_widget_get_toplevel(const_cast<GtkWidget*>(GTK_WIDGET(gobj())))) != FALSE;
}

void VideoBubble::_rebuild() {
  // The old player lets go of the frames at once, before a new picture takes them; it goes itself
  // after the turn, as a rebuild may come from inside the handlers of what it replaces (a start
  // whose file check answers at once, from the still's own press).
  if (_view != nullptr) _view->picture().setFrames(nullptr);
  _view = nullptr;
  toolkit::dropChildren(*this);
  Gtk::Widget* content = nullptr;
  // No engine and no failure gives the still, a failure its notice, an engine without a page the
  // inline player, and an engine with a page the placeholder, as the picture is then on the page.
  if (!_engine && _failure.empty()) {
    content = _still();
  } else if (!_failure.empty()) {
    auto* overlay = Gtk::make_managed<Gtk::Overlay>();
    overlay->add(*Gtk::make_managed<VideoFailed>(_failure, _in.download, [this] { _retry(); }));
    overlay->add_overlay(*downloadCorner(_clock, _in, "video-download", 8));
    content = overlay;
  } else if (!_page) {
    VideoPlayerView::Options options;
    options.fullScreen = [this, alive = std::weak_ptr<bool>(_alive)] {
      if (auto live = alive.lock(); live && *live) _fullScreen();
    };
    options.download = _in.download;
    options.progress = _in.progress;
    options.fileSize = _in.file.size;
    options.cancel = _in.cancel;
    _view = Gtk::make_managed<VideoPlayerView>(_clock, _engine, std::move(options));
    content = _view;
  } else {
    content = _placeholder();
  }
  pack_start(*content, Gtk::PACK_EXPAND_WIDGET);
  content->show_all();
}

Gtk::Widget* VideoBubble::_still() {
  auto* still = Gtk::make_managed<Gtk::EventBox>();
  still->set_visible_window(true);
  still->get_style_context()->add_class("video-still");
  toolkit::setControlKey(*still, "video-play");
  named(*still, ATK_ROLE_PUSH_BUTTON, std::string(tr("Phát video")));
  setCursor(*still, "pointer");
  still->signal_button_release_event().connect([this](GdkEventButton* event) {
    if (event->button != 1) return false;
    start();
    return true;
  });
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  still->add(*overlay);
  auto* badge = Gtk::make_managed<Gtk::Label>("play_arrow");
  badge->get_style_context()->add_class("plimo-icon");
  badge->get_style_context()->add_class("video-still-badge");
  badge->set_halign(Gtk::ALIGN_CENTER);
  badge->set_valign(Gtk::ALIGN_CENTER);
  overlay->add(*badge);

  auto* chip = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  chip->get_style_context()->add_class("video-chip");
  auto* camera = Gtk::make_managed<Gtk::Label>("videocam");
  camera->get_style_context()->add_class("plimo-icon");
  chip->pack_start(*camera, Gtk::PACK_SHRINK);
  std::string text = _in.label;
  const auto& durations = _state.attached<VideoBubbles>().durations;
  // The length is known once an engine has reported it for this file, in this bubble or an earlier
  // one; until then the chip shows the label alone.
  if (auto known = durations.find(_in.file.id); known != durations.end()) {
    text = videoTime(known->second) + " · " + _in.label;
  }
  auto* words = Gtk::make_managed<Gtk::Label>(text);
  toolkit::setControlKey(*words, "video-chip");
  chip->pack_start(*words, Gtk::PACK_SHRINK);
  overlay->add_overlay(*corner(*chip, Gtk::ALIGN_START, 8));
  // The chip lies over the still, so presses on it must fall through for the video to start there
  // too.
  overlay->set_overlay_pass_through(*chip, true);
  overlay->add_overlay(*downloadCorner(_clock, _in, "video-download", 8));
  return still;
}

Gtk::Widget* VideoBubble::_placeholder() {
  auto* panel = Gtk::make_managed<Gtk::EventBox>();
  panel->set_visible_window(true);
  panel->get_style_context()->add_class("video-placeholder");
  toolkit::setControlKey(*panel, "video-placeholder");
  auto* words = Gtk::make_managed<Gtk::Label>(std::string(tr("Đang phát toàn màn hình")));
  toolkit::setControlKey(*words, "video-placeholder-text");
  panel->add(*words);
  return panel;
}

// A second press while the file check still runs spawns a second _start(); once the first has set
// _engine, the other ends after its own check.
void VideoBubble::start() {
  if (_engine) return;
  async::spawn(_start(), "video");
}

async::Task<void> VideoBubble::_start() {
  // These locals are taken before the first wait: after it the bubble may be gone, and until
  // *alive has been tested only they may be used.
  std::shared_ptr<bool> alive = _alive;
  AppState& state = _state;
  const ChatFile file = _in.file;
  bool exists = false;
  try {
    exists = co_await state.owned(state.fileOutbox().checkChatFile(file));
  } catch (const std::exception& e) {
    logLine("video", std::string("check: ") + e.what());
    co_return;
  }
  // A gone file is marked gone by the state; its row then shows it so.
  if (!exists || !*alive || _engine) co_return;
  VideoBubbles& all = state.attached<VideoBubbles>();
  if (all.current != nullptr && all.current != this) all.current->_stop();
  all.current = this;
  std::shared_ptr<voice::VideoEngine> engine;
  try {
    engine = state.playback().videoEngineFor(file.botId);
  } catch (const std::exception& e) {
    logLine("video", e.what());
    if (all.current == this) all.current = nullptr;
    _failure = std::string(tr(kCannotPlay));
    _rebuild();
    co_return;
  }
  // Connected before open(), so an error or duration reported while opening is not missed.
  _following = engine->status().changed().connect([this](const voice::VideoStatus& s) { _statusChanged(s); });
  _engine = engine;
  _failure.clear();
  _rebuild();
  if (_view != nullptr) _view->grab_focus();
  try {
    voice::PlaySource source = co_await state.owned(state.playback().videoSourceFor(file));
    // A stop during the wait clears _engine, and a restart replaces it; in both cases this engine
    // must not be opened any more.
    if (!*alive || _engine != engine) co_return;
    co_await engine->open(source.url, source.headers, voice::VideoTime{0}, true);
  } catch (const ApiException& e) {
    if (!*alive) co_return;
    if (state.fileOutbox().fileGoneError(file, std::current_exception())) {
      _stop(false);
      co_return;
    }
    if (_engine == engine) _fail(e.error);
  } catch (const std::exception& e) {
    if (!*alive) co_return;
    logLine("video", std::string("open: ") + e.what());
    if (_engine == engine) _fail(std::string(tr(kCannotPlay)));
  }
}

void VideoBubble::_statusChanged(const voice::VideoStatus& status) {
  if (status.duration.count() > 0) _state.attached<VideoBubbles>().durations[_in.file.id] = status.duration;
  if (status.error.empty()) return;
  // Not inside the engine's own report: the failure ends the views that listen to it too.
  Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(_alive), engine = _engine.get()] {
    // By the idle turn a stop or restart may have changed the engine, and an old error must not
    // end the new playback. The bare pointer is compared, never followed.
    auto live = alive.lock();
    if (live && *live && _engine.get() == engine && engine != nullptr) _fail(std::string(tr(kCannotPlay)));
  });
}

void VideoBubble::_fail(const std::string& text) {
  // Stopping without a rebuild avoids building a still in between; _failure is set after it, so
  // the single rebuild below shows the notice.
  _stop(false);
  _failure = text;
  if (*_alive) _rebuild();
}

void VideoBubble::_retry() {
  _failure.clear();
  _rebuild();
  start();
}

// Ends this bubble's playback for good, unlike _park(). The members are emptied before release()
// runs, so callbacks find nothing to act on, and the page loses its owner, so its closing does not
// call _pageClosed() here. Pass false when the caller rebuilds itself or the row is to change.
void VideoBubble::_stop(bool rebuild) {
  if (!_engine) return;
  _following.disconnect();
  std::shared_ptr<voice::VideoEngine> engine = std::move(_engine);
  std::shared_ptr<FullScreenPage> page = std::move(_page);
  _engine.reset();
  _page.reset();
  if (page) page->owner = nullptr;
  VideoBubbles& all = _state.attached<VideoBubbles>();
  if (all.current == this) all.current = nullptr;
  release(std::move(engine), std::move(page), dynamic_cast<Gtk::Window*>(get_toplevel()));
  if (rebuild && *_alive) _rebuild();
}

// Works from its arguments alone, so it can run after the bubble is gone. Without a page, the
// engine's disposal starts in the next idle turn; with one, the first turn closes the page and
// leaves full screen, and a second disposes of the engine.
void VideoBubble::release(std::shared_ptr<voice::VideoEngine> engine, std::shared_ptr<FullScreenPage> page,
                          Gtk::Window* window) {
  // The views leave with the next frame; the engines go only after that, never while a frame that
  // still shows their picture is drawn.
  auto dispose = [engine] {
    // The engine is a parameter so that the coroutine's frame owns it until dispose() has
    // finished.
    auto run = [](std::shared_ptr<voice::VideoEngine> e) -> async::Task<void> { co_await e->dispose(); };
    async::spawn(run(engine), "video");
  };
  if (!page) {
    Glib::signal_idle().connect_once(dispose);
    return;
  }
  Glib::signal_idle().connect_once([page, window, dispose] {
    if (!page->closed) {
      page->close();
      page->closed = true;
    }
    if (window != nullptr) desktop::setVideoFullScreen(*window, false, true);
    Glib::signal_idle().connect_once(dispose);
  });
}

void VideoBubble::_pageClosed(const std::shared_ptr<FullScreenPage>& page) {
  if (_page != page) return;  // a stop meanwhile has done the rest
  page->owner = nullptr;
  // Cleared before _rebuild(), which would otherwise build the placeholder again. `page` refers to
  // the callback's own pointer, so the record lives on.
  _page.reset();
  desktop::setVideoFullScreen(*this, false, true);
  _rebuild();
  if (_view != nullptr) _view->grab_focus();
}

void VideoBubble::_fullScreen() {
  if (!_engine || _page) return;
  toolkit::Navigator* navigator = toolkit::Navigator::near(*this);
  if (navigator == nullptr) return;
  auto page = std::make_shared<FullScreenPage>();
  page->navigator = navigator;
  // The bubble's player goes first: the page's player takes the picture's frames after it.
  _page = page;
  // With _page set and _engine kept, this swaps the inline player for the placeholder while
  // playback goes on.
  _rebuild();

  auto content = std::make_unique<FullScreenContent>(page);
  content->set_size_request(navigator->get_allocated_width(), navigator->get_allocated_height());
  toolkit::setControlKey(*content, "video-full");
  named(*content, ATK_ROLE_DIALOG, std::string(tr("Video")));
  auto* backdrop = Gtk::make_managed<Gtk::EventBox>();
  backdrop->set_visible_window(true);
  backdrop->get_style_context()->add_class("video-full-backdrop");
  toolkit::setControlKey(*backdrop, "video-full-backdrop");
  content->add(*backdrop);
  VideoPlayerView::Options options;
  options.fullScreen = [weak = std::weak_ptr<FullScreenPage>(page)] {
    if (auto open = weak.lock()) open->close();
  };
  options.download = _in.download;
  options.compact = false;
  options.inFullScreen = true;
  auto* player = Gtk::make_managed<VideoPlayerView>(_clock, _engine, std::move(options));
  page->player = player;
  backdrop->add(*player);
  content->add_overlay(*downloadCorner(_clock, _in, "video-full-download", 12));
  // The mouse's back button closes the page as Escape does.
  content->signal_button_press_event().connect([weak = std::weak_ptr<FullScreenPage>(page)](GdkEventButton* event) {
    if (event->button != 8) return false;
    auto open = weak.lock();
    if (!open || open->closed || open->route == nullptr || !open->route->isCurrent()) return false;
    // Asked last, so that the press is claimed only when the page is about to close.
    if (!claimOverlayMouseBack(*event)) return false;
    open->close();
    return true;
  });
  content->show_all();
  // The page fills the window, also once the window has gone full screen.
  Gtk::Overlay* filled = content.get();
  // The navigator can outlive the page, so track_obj ties both this handler and the idle one to
  // the content widget.
  navigator->signal_size_allocate().connect(sigc::track_obj(
      [filled](Gtk::Allocation& area) {
        int w = 0, h = 0;
        filled->get_size_request(w, h);
        // Ends the cycle: a new size request causes another allocation, which then finds the sizes
        // equal.
        if (w == area.get_width() && h == area.get_height()) return;
        // Waits for idle, as asking for a new size in the middle of an allocation would disturb
        // the layout pass under way.
        Glib::signal_idle().connect_once(sigc::track_obj(
            [filled, area] { filled->set_size_request(area.get_width(), area.get_height()); }, *filled));
      },
      *filled));

  // The engine's own size comes first, then the file's, then 16:9. 1080x1920 gives 0.5625, so
  // `aspect >= 1` is false; a square video gives 1 and counts as wide.
  const voice::VideoStatus& status = _engine->status().value();
  double aspect = 16.0 / 9.0;
  if (status.width > 0 && status.height > 0) {
    aspect = static_cast<double>(status.width) / status.height;
  } else if (_in.file.width > 0 && _in.file.height > 0) {
    aspect = static_cast<double>(_in.file.width) / static_cast<double>(_in.file.height);
  }
  desktop::setVideoFullScreen(*this, true, aspect >= 1);
  auto popup = std::make_unique<toolkit::PopupRoute>(std::move(content), /*barrierDismissible=*/false, 0.0);
  popup->setTransitions(kPageIn, kPageOut);
  toolkit::Route& route = navigator->push(std::move(popup));
  // close() does nothing while the route is null, so the page can be closed only from here on.
  page->route = &route;
  page->owner = this;
  // The bubble that shows the page's placeholder then (a rebuilt row's new one, or none after a stop).
  route.onPopped([page](const std::any&) {
    // Set at the pop, though the widget may stay for its exit transition, so that a release()
    // meanwhile does not pop a second route.
    page->closed = true;
    // The page's player leaves with the page's exit; the picture's frames are the bubble's again now.
    if (page->player != nullptr) page->player->picture().setFrames(nullptr);
    page->player = nullptr;
    if (page->owner != nullptr) page->owner->_pageClosed(page);
  });
  player->grab_focus();
}

}  // namespace plimo::video
