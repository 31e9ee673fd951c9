#pragma once

// The file parts of a message row that are not players or pictures from the server: the local
// preview of a picture still being sent, the box that stands in for a file deleted from the server,
// and the words under a file tile's name.

#include <memory>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include "app/api/picture_decode.h"
#include "app/appearance/plimo_palette.h"
#include "app/records/chat_file.h"
#include "app/transfers/download_progress.h"

namespace plimo {
class IncomingFile;
}

namespace plimo::chat {

// A picked picture as it goes up: its name until its bytes are read (and when they cannot be
// decoded), then the picture decoded at the width it is drawn at and fitted inside width × height.
class SendingPicture : public Gtk::Box {
 public:
  SendingPicture(std::shared_ptr<IncomingFile> file, int width, int height, Argb textColour);
  ~SendingPicture() override;

  // The decoded picture shows (tests wait for it).
  bool pictureShown() const { return _image != nullptr; }

 private:
  void _show(Picture picture);

  int _width;
  int _height;
  Gtk::Label* _name = nullptr;
  Gtk::Image* _image = nullptr;
  std::shared_ptr<char> _alive = std::make_shared<char>();
};

// The box of a file deleted from the server, keyed "gone-file-" and the file id: a hidden-picture
// sign and "Tệp đã xoá · 21 B" (by the file's kind). It swallows presses: no menu, nothing opens.
Gtk::Widget* goneFileBox(const ChatFile& file, int width);

// What a file tile says under the name: "21 B · PDF", then " · bấm để tải" when a tap fetches the
// file (`tapFetches` and it has an id). The kind comes from the name's ending, else from a common
// MIME type; none when neither tells it plainly.
std::string fileTileDetail(const ChatFile& file, bool tapFetches = true);

// The words under a file tile's name, in step with the file's download: once the file is on this
// device a tap opens it, so the hint to fetch it goes.
class FileTileDetail : public Gtk::Label {
 public:
  FileTileDetail(ChatFile file, std::shared_ptr<DownloadProgressNotifier> progress);
  ~FileTileDetail() override;

 private:
  void _follow(const DownloadProgress& now);

  ChatFile _file;
  std::shared_ptr<DownloadProgressNotifier> _progress;
  sigc::connection _listening;
};

}  // namespace plimo::chat
