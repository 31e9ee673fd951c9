/*
 * Builds the parts of a message row that stand for a file: the preview of a picture being sent,
 * the box for a deleted file and the line under a tile's name. SendingPicture starts with the
 * file's name and spawns readPreview, which reads and decodes the bytes and passes the result to
 * _show to replace the name. FileTileDetail runs fileTileDetail again on every change of the
 * download's progress, so its words follow the phase.
 */
#include "app/screens/chat/rows/bubble_files.h"

#include <gtkmm/eventbox.h>

#include <cmath>
#include <map>

#include "app/api/picture_decode.h"
#include "app/async/task.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/localisation/size_text.h"
#include "app/localstores/incoming_file.h"
#include "app/screens/chat/rows/link_picture.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "toolkit/control_key.h"

namespace plimo::chat {
namespace {

// The picked file's bytes, decoded on a worker no wider than `width`; nothing when it cannot be read.
async::Task<void> readPreview(std::shared_ptr<IncomingFile> file, int width, std::weak_ptr<char> alive,
                              std::function<void(Picture)> show) {
  std::optional<async::BytesPtr> bytes;
  try {
    bytes = co_await file->previewBytes();
  } catch (const std::exception&) {
    co_return;  // the name stays
  }
  // The box may have been destroyed during the wait, and `show` points into it, so `alive` is
  // tested after each co_await.
  if (alive.expired() || !bytes || !*bytes) co_return;
  // The bytes are copied into a string of their own, so the decoding does not depend on the file's
  // buffer.
  Picture picture = co_await decodePictureOffLoop(std::string(async::bytesView(bytes->get())),
                                                  LinkPictureLoader::kMostPixels, 0, width);
  if (!alive.expired() && picture) show(std::move(picture));
}

// Only the part after the last dot counts: "report.pdf" gives "PDF" and "a.tar.gz" gives "GZ". A
// leading dot (".profile"), a trailing one ("notes.") or an ending of six characters ("x.backup")
// gives "", and the caller then tries the MIME type.
std::string kindOfName(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 >= name.size()) return "";
  const std::string ending = name.substr(dot + 1);
  // An ending of letters and digits only, short enough to be a type.
  if (ending.size() > 5) return "";
  for (char c : ending) {
    // isalnum is undefined for negative values, which the bytes of a UTF-8 name can be as plain
    // char.
    if (!std::isalnum(static_cast<unsigned char>(c))) return "";
  }
  return kit::toUpper(ending);
}

std::string kindOfMime(const std::string& mime) {
  static const std::map<std::string, std::string> known = {
      {"text/plain", "TXT"},        {"text/csv", "CSV"},          {"text/html", "HTML"},
      {"application/pdf", "PDF"},   {"application/zip", "ZIP"},   {"application/json", "JSON"},
      {"image/jpeg", "JPG"},        {"image/png", "PNG"},         {"image/gif", "GIF"},
      {"image/webp", "WEBP"},       {"video/mp4", "MP4"},         {"audio/mpeg", "MP3"},
      {"audio/ogg", "OGG"},         {"video/webm", "WEBM"},
  };
  // Parameters are cut off: "text/plain;charset=utf-8" is looked up as "text/plain". Without a
  // semicolon find gives npos and the whole string is kept.
  const std::string plain = mime.substr(0, mime.find(';'));
  const auto found = known.find(kit::toLower(plain));
  return found == known.end() ? "" : found->second;
}

}  // namespace

SendingPicture::SendingPicture(std::shared_ptr<IncomingFile> file, int width, int height, Argb textColour)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _width(width), _height(height) {
  // The box takes its full size at once, so the row has room before the picture is read.
  set_size_request(width, height);
  set_halign(Gtk::ALIGN_START);
  _name = plainLabel(file->name(), withAlpha(textColour, 0.8), 13);
  _name->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
  _name->set_valign(Gtk::ALIGN_CENTER);
  pack_start(*_name, Gtk::PACK_EXPAND_WIDGET);
  get_accessible()->set_name(file->name());
  get_accessible()->set_role(Atk::ROLE_IMAGE);
  // `file` is moved away here, so its name has to be read above. The lambda holds a bare `this`;
  // the weak copy of _alive is what keeps readPreview from calling it too late.
  async::spawn(readPreview(std::move(file), width, _alive, [this](Picture picture) { _show(std::move(picture)); }),
               "message list");
}

// Destroying _alive expires the weak pointer that readPreview tests, so a picture decoded later is
// dropped.
SendingPicture::~SendingPicture() = default;

void SendingPicture::_show(Picture decoded) {
  // `false` takes over the reference that release() gives up; taking another would leak the
  // picture.
  Glib::RefPtr<Gdk::Pixbuf> picture = Glib::wrap(decoded.release(), false);
  // Leaves the name standing when there is nothing to draw.
  if (!picture || picture->get_width() <= 0 || picture->get_height() <= 0) return;
  // Decoded no wider than the box; fitted to its height too, and the box takes the picture's size.
  const double scale = std::min(1.0, double(_height) / picture->get_height());
  // In a box 320 × 240, a picture decoded at 320 × 480 gets scale 0.5 and becomes 160 × 240. The
  // lower bound of 1 matters for thin pictures: 2 × 1000 would round to a width of 0, which
  // scale_simple does not accept.
  const int w = std::max(1, static_cast<int>(std::lround(picture->get_width() * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(picture->get_height() * scale)));
  if (w != picture->get_width()) picture = picture->scale_simple(w, h, Gdk::INTERP_BILINEAR);
  set_size_request(w, h);
  _image = Gtk::make_managed<Gtk::Image>(picture);
  _image->set_halign(Gtk::ALIGN_START);
  remove(*_name);
  delete _name;
  _name = nullptr;
  pack_start(*_image, Gtk::PACK_EXPAND_WIDGET);
  _image->show();
}

// The returned widget is managed: the container the caller puts it in becomes its owner.
Gtk::Widget* goneFileBox(const ChatFile& file, int width) {
  const PlimoPalette& palette = PlimoPalette::current();
  auto* box = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 8, palette.panelHigh,
                                            message_list::Corners{10, 10, 10, 10});
  Gtk::Label* icon = plainLabel("hide_image", palette.muted, 20);
  icon->get_style_context()->add_class("plimo-icon");
  icon->set_margin_start(10);
  // Lets screen readers pass over the icon's text; the area below carries the spoken name.
  icon->get_accessible()->set_role(Atk::ROLE_REDUNDANT_OBJECT);
  box->pack_start(*icon, Gtk::PACK_SHRINK);
  const std::string text = goneFileText(file.kind, file.size);
  Gtk::Label* label = plainLabel(text, palette.muted, 13);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  label->set_margin_top(10);
  label->set_margin_bottom(10);
  label->set_margin_end(10);
  label->set_xalign(0);
  box->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
  box->setMaxWidth(width);
  // An input window of its own, so a press on it goes no further (no menu, nothing opens).
  auto* area = Gtk::make_managed<Gtk::EventBox>();
  area->set_visible_window(false);
  area->add(*box);
  area->set_halign(Gtk::ALIGN_START);
  // Puts the input window above the labels, so presses land on the area itself.
  area->set_above_child(true);
  // `false` connects ahead of the default handler, and returning true ends the event there.
  area->signal_button_press_event().connect([](GdkEventButton*) { return true; }, false);
  area->signal_button_release_event().connect([](GdkEventButton*) { return true; }, false);
  toolkit::setControlKey(*area, "gone-file-" + file.id);
  area->get_accessible()->set_name(text);
  return area;
}

std::string fileTileDetail(const ChatFile& file, bool tapFetches) {
  std::string detail = gbText(file.size);
  std::string kind = kindOfName(file.name);
  // The name's ending goes first: "scan" with "image/png" gives PNG, while "scan.pdf" with the
  // same type gives PDF.
  if (kind.empty()) kind = kindOfMime(file.mime);
  if (!kind.empty()) detail += " · " + kind;
  // A file without an id gets no hint, whatever the caller asked for.
  if (tapFetches && !file.id.empty()) detail += " · " + std::string(tr("bấm để tải"));
  return detail;
}

FileTileDetail::FileTileDetail(ChatFile file, std::shared_ptr<DownloadProgressNotifier> progress)
    : _file(std::move(file)), _progress(std::move(progress)) {
  if (_progress) {
    _listening = _progress->changed().connect(sigc::mem_fun(*this, &FileTileDetail::_follow));
    // changed() tells only of later changes, so the present value is applied by hand.
    _follow(_progress->value());
  } else {
    // With no progress to follow, the default for tapFetches applies and the hint stays for a file
    // with an id.
    set_text(fileTileDetail(_file));
  }
}

// The notifier is shared and may outlive this label. Without a notifier the connection is empty
// and disconnecting it does nothing.
FileTileDetail::~FileTileDetail() { _listening.disconnect(); }

void FileTileDetail::_follow(const DownloadProgress& now) {
  // Every phase but done keeps the hint, so it returns if the download leaves done.
  set_text(fileTileDetail(_file, now.phase != DownloadPhase::done));
}

}  // namespace plimo::chat
