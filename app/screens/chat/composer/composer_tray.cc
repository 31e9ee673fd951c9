/*
 * Shows the files waiting for the next message as a captioned row of tiles. set() is the entry
 * point: it hides or shows the tray, compares the files with those already on screen, and only on
 * a difference drops the old tiles and builds new ones. A picture tile starts with an icon while a
 * coroutine loads, decodes and crops its preview. That coroutine holds raw pointers to widgets, so
 * it checks a token after its waits, and set() renews the token before it drops the tiles.
 * Removing a file is left to the owner: a tile only reports its index.
 */
#include "app/screens/chat/composer/composer_tray.h"

#include <gtkmm/image.h>

#include <algorithm>

#include "app/api/picture_decode.h"
#include "app/controls/compact_tap_target.h"
#include "app/localisation/localisation.h"
#include "app/localstores/incoming_file.h"
#include "app/message_list/bubble_marks.h"
#include "app/screens/chat/rows/chat_screen_styles.h"
#include "app/screens/chat/rows/link_picture.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"

namespace plimo::chat {
namespace {

// Side of a picture tile in pixels. set() requests the same 66 for its tiles, so the two have to
// change together.
constexpr int kTile = 66;

// A picture tile shows its file's preview, filled and cropped; the icon stays while it loads or when
// it cannot be decoded.
async::Task<void> showPreview(composer::FilePtr file, Gtk::Box* tile, Gtk::Widget* icon, std::weak_ptr<char> alive) {
  std::optional<async::BytesPtr> bytes;
  try {
    bytes = co_await file->previewBytes();
  } catch (const std::exception&) {
    co_return;
  }
  // The tile may have been dropped during the wait, and then `tile` and `icon` dangle: the token
  // is tested before either is touched.
  if (alive.expired() || !bytes || !*bytes) co_return;
  // Decoded on a worker with its shorter side at the tile's: a picked photo may have tens of
  // megapixels.
  async::Task<Picture> decoding =
      decodePictureOffLoop(std::string(async::bytesView(bytes->get())), LinkPictureLoader::kMostPixels, kTile);
  Picture decoded = co_await std::move(decoding);
  if (alive.expired() || !decoded) co_return;
  // release() hands over the one reference and `false` takes no further one, so the wrapper alone
  // frees the picture.
  Glib::RefPtr<Gdk::Pixbuf> picture = Glib::wrap(decoded.release(), false);
  const int width = picture->get_width(), height = picture->get_height();
  if (width < kTile || height < kTile) {
    // Smaller than the tile: drawn larger, as the tile is filled.
    const double scale = std::max(double(kTile) / width, double(kTile) / height);
    // A 40 x 100 picture gets the scale max(1.65, 0.66) = 1.65 and becomes 66 x 165. The
    // conversion to int cuts off fractions, so max() keeps both sides from ending at 65, which
    // would put the crop below outside the picture.
    picture = picture->scale_simple(std::max(kTile, int(width * scale)), std::max(kTile, int(height * scale)),
                                    Gdk::INTERP_BILINEAR);
  }
  // Cuts the middle out: a 66 x 165 picture is cropped from x = 0 and y = 49.
  Glib::RefPtr<Gdk::Pixbuf> cropped = Gdk::Pixbuf::create_subpixbuf(
      picture, (picture->get_width() - kTile) / 2, (picture->get_height() - kTile) / 2, kTile, kTile);
  auto* image = Gtk::make_managed<Gtk::Image>(cropped);
  image->show();
  toolkit::dropChild(*icon);
  tile->pack_start(*image, Gtk::PACK_SHRINK);
  // pack_start() appends after the texts and the remove button; the picture belongs where the icon
  // stood, in front.
  tile->reorder_child(*image, 0);
}

}  // namespace

ComposerTray::ComposerTray(std::function<void(size_t)> onRemove)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), _onRemove(std::move(onRemove)) {
  toolkit::setControlKey(*this, "pending-tray");
  get_style_context()->add_class("pending-tray");
  toolkit::setControlKey(_caption, "pending-tray-caption");
  _caption.get_style_context()->add_class("pending-tray-caption");
  _caption.set_xalign(0);
  pack_start(_caption, Gtk::PACK_SHRINK);
  _scroll.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  _scroll.set_size_request(-1, 74);
  _scroll.set_shadow_type(Gtk::SHADOW_NONE);
  _scroll.add(_tiles);
  pack_start(_scroll, Gtk::PACK_SHRINK);
  // A parent's show_all() now neither shows the tray nor descends into it. Visibility is left to
  // set(), and the children have to be shown here by hand.
  set_no_show_all(true);
  _caption.show();
  _scroll.show_all();
}

void ComposerTray::set(const std::vector<composer::FilePtr>& files, bool removable) {
  set_visible(!files.empty());
  // The composer calls this on each refresh. Without this return the tiles would be rebuilt and
  // the previews decoded again at each keystroke.
  if (files == _shown && removable == _removable) return;
  _shown = files;
  _removable = removable;
  // Replacing the token expires the copies held by previews still loading, before their tiles go.
  _tilesAlive = std::make_shared<char>();
  _caption.set_text(files.empty() ? "" : composer::trayCaption(files.size()));
  toolkit::dropChildren(_tiles);
  for (size_t i = 0; i < files.size(); ++i) {
    const IncomingFile& file = *files[i];
    auto* tile = new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8);
    toolkit::setControlKey(*tile, "pending-file-" + std::to_string(i));
    tile->get_style_context()->add_class("pending-tile");
    tile->set_size_request(file.isImage() ? 66 : 150, 66);
    tile->get_accessible()->set_name(file.name());
    Gtk::Label* icon = chatIcon(file.isImage() ? "image" : "description");
    tile->pack_start(*icon, Gtk::PACK_SHRINK);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    texts->set_valign(Gtk::ALIGN_CENTER);
    auto* name = Gtk::make_managed<Gtk::Label>(file.name());
    name->get_style_context()->add_class("pending-tile-name");
    name->set_xalign(0);
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    name->set_max_width_chars(14);
    auto* size = Gtk::make_managed<Gtk::Label>(message_list::sizeText(file.size()));
    size->get_style_context()->add_class("pending-tile-size");
    size->set_xalign(0);
    texts->pack_start(*name, Gtk::PACK_SHRINK);
    texts->pack_start(*size, Gtk::PACK_SHRINK);
    tile->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    auto* remove = Gtk::make_managed<Gtk::Button>();
    toolkit::setControlKey(*remove, "pending-file-remove-" + std::to_string(i));
    remove->get_style_context()->add_class("pending-tile-remove");
    remove->add(*chatIcon("close"));
    const std::string label = trf("Bỏ {name}", {{"name", file.name()}});
    remove->set_tooltip_text(label);
    remove->get_accessible()->set_name(label);
    remove->set_valign(Gtk::ALIGN_START);
    remove->set_sensitive(removable);
    markCompactTapTarget(*remove);
    // The captured index stays right because a changed list rebuilds all tiles.
    remove->signal_clicked().connect([this, i] {
      if (_removable && _onRemove) _onRemove(i);
    });
    tile->pack_start(*remove, Gtk::PACK_SHRINK);
    _tiles.pack_start(*tile, Gtk::PACK_SHRINK);
    if (file.isImage()) async::spawn(showPreview(files[i], tile, icon, _tilesAlive), "composer");
  }
  _tiles.show_all();
}

}  // namespace plimo::chat
