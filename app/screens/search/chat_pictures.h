#pragma once

// Chat pictures in message rows: the AlbumPicture of a chat file (its addresses and headers from the
// state, its download steps, the decoded-picture cache), one picture alone (ChatImage, which opens
// the viewer on a tap) or several as a PictureAlbum, and the bounded cache of decoded pictures that
// every row of one state shares.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gdkmm/pixbuf.h>
#include <gtkmm/eventbox.h>

#include "app/records/chat_file.h"
#include "app/screens/chat/rows/picture_album.h"
#include "app/state/app_state.h"

namespace plimo::chat {

// Decoded pictures keyed by (file id, thumbnail, decode width), the least recently used dropped
// beyond the byte bound; a file the state reports gone is dropped as it is reported (and on its next
// look-up, when it is found gone in a window).
class FilePictureCache {
 public:
  static constexpr size_t kBoundBytes = size_t{96} << 20;
  explicit FilePictureCache(size_t bound = kBoundBytes) : _bound(bound) {}
  // The state's own cache: the pictures of files the server reports gone leave it at once.
  explicit FilePictureCache(AppState& state);
  ~FilePictureCache() { _goneWatch.disconnect(); }
  FilePictureCache(const FilePictureCache&) = delete;
  FilePictureCache& operator=(const FilePictureCache&) = delete;

  Glib::RefPtr<Gdk::Pixbuf> find(AppState& state, const ChatFile& file, bool thumb, int width);
  Glib::RefPtr<Gdk::Pixbuf> find(const std::string& fileId, bool thumb, int width);
  void keep(const std::string& fileId, bool thumb, int width, Glib::RefPtr<Gdk::Pixbuf> picture);
  void dropFile(const std::string& fileId);
  size_t bytes() const { return _bytes; }
  size_t size() const { return _entries.size(); }

 private:
  using Key = std::tuple<std::string, bool, int>;
  struct Entry {
    Key key;
    Glib::RefPtr<Gdk::Pixbuf> picture;
    size_t bytes;
  };
  std::list<Entry> _entries;  // most recently used first
  std::map<Key, std::list<Entry>::iterator> _index;
  size_t _bytes = 0;
  size_t _bound = kBoundBytes;
  sigc::connection _goneWatch;
};

// The address and headers of a chat file's picture (its thumbnail when asked and it has one).
struct FileImage {
  std::string url;
  HeaderList headers;
};
FileImage fileImage(AppState& state, const ChatFile& file, bool thumb);

// "name · 1920×1080 · 2.5 MB".
std::string pictureCaption(const ChatFile& file);

// The picture of a chat file, its actions told over `page`.
AlbumPicture chatAlbumPicture(Gtk::Widget& page, AppState& state, const ChatFile& file);

// One chat picture, `width` wide and as high as its shape allows (60 to 420); a tap checks the file
// and opens the viewer.
class ChatImage : public Gtk::EventBox {
 public:
  static int heightFor(const ChatFile& file, int width);
  ChatImage(Gtk::Widget& page, AppState& state, ChatFile file, int width);
  ~ChatImage() override { *_alive = false; }

 private:
  AppState& _state;
  Gtk::Widget& _page;
  ChatFile _file;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Gives a link picture the state's cache of decoded pictures, keyed by its link.
void rememberLinkPicture(AppState& state, AlbumPicture& picture);

// The picture files of a row: one as a ChatImage, several as an album. Managed by the caller's parent.
Gtk::Widget* chatPictures(Gtk::Widget& page, AppState& state, const std::vector<ChatFile>& files, int width);

}  // namespace plimo::chat
