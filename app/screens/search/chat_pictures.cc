/*
 * Turns chat files into pictures for message rows and keeps the decoded pixbufs in a
 * least-recently-used cache attached to the state. chatAlbumPicture packs a file's address,
 * headers and callbacks into an AlbumPicture, which both the single image and the album draw from.
 * A 410 answer marks the file gone in the state, and the state's signal then makes the cache drop
 * that file's pictures. The callbacks hold the state by plain pointer and the file by value, so
 * the state must outlive them while the caller's ChatFile need not.
 */
#include "app/screens/search/chat_pictures.h"

#include <atk/atk.h>

#include <cmath>
#include <cstdio>

#include "app/api/api_exception.h"
#include "app/message_list/bubble_marks.h"
#include "app/screens/search/chat_file_actions.h"
#include "app/selection/download_actions.h"
#include "app/state/chats/chats_state.h"
#include "app/state/files/file_outbox.h"
#include "app/state/storage/storage_state.h"
#include "toolkit/control_key.h"

namespace plimo::chat {

// ---- FilePictureCache ----

FilePictureCache::FilePictureCache(AppState& state) {
  // The handler captures `this`; the destructor disconnects it, so it cannot run on a cache that
  // is gone.
  _goneWatch = state.chatsState().filesGoneSeen().connect([this](const std::vector<std::string>& ids) {
    for (const std::string& id : ids) dropFile(id);
  });
}

Glib::RefPtr<Gdk::Pixbuf> FilePictureCache::find(AppState& state, const ChatFile& file, bool thumb, int width) {
  // Checked before the look-up, so a file marked gone gives nothing even while its picture is
  // still cached.
  if (selection::fileMarkedGone(state, file)) {
    dropFile(file.id);
    return {};
  }
  return find(file.id, thumb, width);
}

Glib::RefPtr<Gdk::Pixbuf> FilePictureCache::find(const std::string& fileId, bool thumb, int width) {
  auto found = _index.find(Key{fileId, thumb, width});
  if (found == _index.end()) return {};
  // splice moves the node to the front without copying it or invalidating iterators, so the one
  // stored in _index stays right.
  _entries.splice(_entries.begin(), _entries, found->second);
  return found->second->picture;
}

void FilePictureCache::keep(const std::string& fileId, bool thumb, int width, Glib::RefPtr<Gdk::Pixbuf> picture) {
  if (!picture) return;
  const Key key{fileId, thumb, width};
  // A picture kept again under the same key replaces the old one, whose bytes must be taken off
  // first or they would be counted twice.
  if (auto found = _index.find(key); found != _index.end()) {
    _bytes -= found->second->bytes;
    _entries.erase(found->second);
    _index.erase(found);
  }
  // Measured before the picture is moved into its entry. The row stride includes padding: 1600
  // bytes a row over 300 rows counts as 480000.
  const size_t bytes = size_t(picture->get_rowstride()) * size_t(picture->get_height());
  _entries.push_front(Entry{key, std::move(picture), bytes});
  _index[key] = _entries.begin();
  _bytes += bytes;
  // Drops from the least recently used end, but never the entry just added. With a bound of 100, a
  // new 60 beside an old 50 drops the 50; a new 150 drops all the others and stays, over the
  // bound.
  while (_bytes > _bound && _entries.size() > 1) {
    const Entry& last = _entries.back();
    _bytes -= last.bytes;
    // `last` refers into the list, so its key is used before pop_back() destroys it.
    _index.erase(last.key);
    _entries.pop_back();
  }
}

// Walks the whole list, since one file can have several entries: whole and thumbnail, each at
// several widths. List, index and byte count are changed together.
void FilePictureCache::dropFile(const std::string& fileId) {
  for (auto it = _entries.begin(); it != _entries.end();) {
    if (std::get<0>(it->key) == fileId) {
      _bytes -= it->bytes;
      _index.erase(it->key);
      it = _entries.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- The pictures of chat files ----

FileImage fileImage(AppState& state, const ChatFile& file, bool thumb) {
  StorageState& storage = state.storage();
  return FileImage{storage.fileUrl(file.botId, file.id, thumb && file.hasThumb), storage.imageHeaders(file.botId)};
}

std::string pictureCaption(const ChatFile& file) {
  // A size the server did not give is left out rather than shown as 0×0.
  const std::string dimensions =
      file.width > 0 && file.height > 0 ? std::to_string(file.width) + "×" + std::to_string(file.height) + " · " : "";
  return file.name + " · " + dimensions + message_list::sizeText(file.size);
}

namespace {

// Answers true for the current route, so here onCurrentPage rests on the page's existence alone.
selection::FileActionContext contextOf(Gtk::Widget& page, AppState& state) {
  return fileActionContext(page, state, [] { return true; });
}

// Rethrows the error to learn its type. Only an ApiException with status 410 marks the file gone
// and gives true; any other error gives false and leaves the state as it was.
bool goneAnswer(AppState& state, const ChatFile& file, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& e) {
    if (e.status != 410) return false;
  } catch (...) {
    return false;
  }
  // The state's report drops the file's decoded pictures with it.
  state.chatsState().markFilesGone({file.id});
  return true;
}

}  // namespace

AlbumPicture chatAlbumPicture(Gtk::Widget& page, AppState& state, const ChatFile& file) {
  AlbumPicture p;
  p.key = "photo-" + file.id;
  const FileImage whole = fileImage(state, file, false);
  p.url = whole.url;
  p.headers = whole.headers;
  // Left unset for a file without a thumbnail.
  if (file.hasThumb) p.thumbUrl = fileImage(state, file, true).url;
  AppState* s = &state;
  const selection::FileActionContext context = contextOf(page, state);
  p.onDownload = [context, s, file] { async::spawn(selection::downloadChatFile(context, *s, file), "pictures"); };
  p.onCancelDownload = [s, file] { selection::cancelChatDownload(*s, file); };
  p.progress = selection::watchChatDownload(state, file);
  p.caption = pictureCaption(file);
  // Without a size from the server, the caption can be made again once one is known: called with
  // 640 and 480, it adds "640×480" to the name and file size. The captured file itself stays
  // unchanged.
  if (file.width <= 0 || file.height <= 0) {
    p.captionOfSize = [file](int width, int height) {
      ChatFile sized = file;
      sized.width = width;
      sized.height = height;
      return pictureCaption(sized);
    };
  }
  // `thumb && file.hasThumb` must read the same here and in `keep`, or a stored picture would not
  // be found. For a file without a thumbnail, both kinds of request share the whole picture's
  // entry.
  p.imageFor = [s, file](int width, bool thumb) {
    return s->attached<FilePictureCache>().find(*s, file, thumb && file.hasThumb, width);
  };
  p.keep = [s, file](int width, bool thumb, Glib::RefPtr<Gdk::Pixbuf> picture) {
    s->attached<FilePictureCache>().keep(file.id, thumb && file.hasThumb, width, std::move(picture));
  };
  p.isGoneError = [s, file](const std::exception_ptr& error) { return goneAnswer(*s, file, error); };
  p.isGone = [s, file] { return selection::fileMarkedGone(*s, file); };
  p.beforeOpen = [s, file]() -> async::Task<bool> { co_return co_await s->fileOutbox().checkChatFile(file); };
  return p;
}

// A file of 1200×800 at width 300 is 200 high; one without a size is taken as 4:3 and gets 225.
// Extreme shapes are held to the limits: 500×2000 would be 1200 high and gets 420, 3000×300 would
// be 30 and gets 60.
int ChatImage::heightFor(const ChatFile& file, int width) {
  const double aspect = file.width < 1 || file.height < 1 ? 4.0 / 3.0 : double(file.width) / double(file.height);
  return std::clamp(static_cast<int>(std::lround(width / aspect)), 60, 420);
}

ChatImage::ChatImage(Gtk::Widget& page, AppState& state, ChatFile file, int width)
    : _state(state), _page(page), _file(std::move(file)) {
  // Gives the event box a window of its own, which the pointer cursor below is set on.
  set_visible_window(true);
  set_size_request(width, heightFor(_file, width));
  set_halign(Gtk::ALIGN_START);
  toolkit::setControlKey(*this, "photo-" + _file.id);
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(gobj()))) {
    atk_object_set_role(atk, ATK_ROLE_PUSH_BUTTON);
    atk_object_set_name(atk, _file.name.c_str());
  }
  AlbumPicture picture = chatAlbumPicture(page, state, _file);
  picture.key.clear();  // the image itself carries the name
  // Decoded in device pixels: a width of 240 at scale factor 2 decodes at 480, while the shown
  // width stays 240.
  const int decode = static_cast<int>(std::lround(width * get_scale_factor()));
  const auto [empty, mark] = rowPictureColours();
  add(*Gtk::make_managed<PictureView>(
      picture, PictureView::Options{.decodeWidth = decode, .shownWidth = width, .thumb = true, .sharpen = true,
                                    .empty = empty, .mark = mark}));
  // The cursor waits for realize, because the widget has no window before it.
  signal_realize().connect([this] {
    if (auto window = get_window()) window->set_cursor(Gdk::Cursor::create(get_display(), "pointer"));
  });
  signal_button_release_event().connect([this](GdkEventButton* event) {
    if (event->button != 1) return false;
    // Takes its data as parameters, not captures: the coroutine's frame keeps parameters, while
    // this lambda object ends when the click handler returns.
    auto open = [](ChatImage* self, std::weak_ptr<bool> alive) -> async::Task<void> {
      AppState& state = self->_state;
      // Copied before the first wait, since the image may be destroyed during it. After the wait
      // `self` is touched only once `alive` shows that the image still exists, and the viewer
      // opens only if it is still mapped.
      const ChatFile file = self->_file;
      if (!co_await state.owned(state.fileOutbox().checkChatFile(file))) co_return;
      auto live = alive.lock();
      if (!live || !*live || !self->get_mapped()) co_return;
      co_await showPictureViewer(*self, {chatAlbumPicture(self->_page, state, file)}, 0);
    };
    async::spawn(open(this, _alive), "pictures");
    return true;
  });
  show_all();
}

// A picture without a link is left as it is. The "link:" prefix keeps these keys apart from plain
// file ids in the shared cache.
void rememberLinkPicture(AppState& state, AlbumPicture& picture) {
  if (!picture.link) return;
  AppState* s = &state;
  const std::string key = "link:" + *picture.link;
  picture.imageFor = [s, key](int width, bool thumb) {
    // A file with nothing but the key as its id, so that links go through the same look-up as chat
    // files.
    ChatFile file;
    file.id = key;
    return s->attached<FilePictureCache>().find(*s, file, thumb, width);
  };
  picture.keep = [s, key](int width, bool thumb, Glib::RefPtr<Gdk::Pixbuf> decoded) {
    s->attached<FilePictureCache>().keep(key, thumb, width, std::move(decoded));
  };
}

// Gives null for no files, so the caller must check before adding the result.
Gtk::Widget* chatPictures(Gtk::Widget& page, AppState& state, const std::vector<ChatFile>& files, int width) {
  if (files.empty()) return nullptr;
  if (files.size() == 1) return Gtk::make_managed<ChatImage>(page, state, files.front(), width);
  std::vector<AlbumPicture> pictures;
  std::string name = "photo-album";
  for (const ChatFile& file : files) {
    pictures.push_back(chatAlbumPicture(page, state, file));
    // The name lists the file ids in order, so files a and b give "photo-album", a and b on
    // separate lines, and another set or order gives another name for the kept page.
    name += "\n" + file.id;
  }
  auto* album = Gtk::manage(new PictureAlbum(std::move(pictures), width));
  album->keepPageIn(state.attached<AlbumPages>(), std::move(name));
  return album;
}

}  // namespace plimo::chat
