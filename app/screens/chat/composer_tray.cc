/*
 * Shows the pending files as a row of tiles under a caption. `set` is the only way in: it hides an
 * empty tray, returns early when nothing changed, and otherwise rebuilds the tiles. A remove press
 * only reports the tile's index through `_onRemove`; the tile stays until a later `set` brings a
 * different list.
 */
#include "app/screens/chat/composer_tray.h"

#include "app/localisation.h"
#include "app/message_list/bubble_marks.h"
#include "app/net/incoming_file.h"
#include "app/screens/chat/chat_screen_styles.h"
#include "toolkit/control_key.h"

namespace plimo::chat {

ComposerTray::ComposerTray(std::function<void(size_t)> onRemove)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), _onRemove(std::move(onRemove)) {
  toolkit::setControlKey(*this, "pending-tray");
  get_style_context()->add_class("pending-tray");
  toolkit::setControlKey(_caption, "pending-tray-caption");
  _caption.get_style_context()->add_class("pending-tray-caption");
  _caption.set_xalign(0);
  pack_start(_caption, Gtk::PACK_SHRINK);
  _scroll.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  // The row scrolls sideways only, and 74 leaves 8 beyond the 66 that a tile asks for.
  _scroll.set_size_request(-1, 74);
  _scroll.set_shadow_type(Gtk::SHADOW_NONE);
  _scroll.add(_tiles);
  pack_start(_scroll, Gtk::PACK_SHRINK);
  // A `show_all()` on a parent must not reveal an empty tray. The flag also stops `show_all()` on
  // the tray itself, so the caption and the scroller are shown one by one here.
  set_no_show_all(true);
  _caption.show();
  _scroll.show_all();
}

void ComposerTray::set(const std::vector<composer::FilePtr>& files, bool removable) {
  set_visible(!files.empty());
  // Compared with the last call, so repeated updates keep the existing tiles. A change of
  // `removable` alone still rebuilds, because each button takes its sensitivity when it is built.
  if (files == _shown && removable == _removable) return;
  _shown = files;
  _removable = removable;
  _caption.set_text(files.empty() ? "" : composer::trayCaption(files.size()));
  // Tiles are made with plain `new`, not managed, so removing one from the box does not free it
  // and the loop deletes it. The labels and the button inside are managed and go with their tile.
  for (Gtk::Widget* child : _tiles.get_children()) {
    _tiles.remove(*child);
    delete child;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const IncomingFile& file = *files[i];
    auto* tile = new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8);
    toolkit::setControlKey(*tile, "pending-file-" + std::to_string(i));
    tile->get_style_context()->add_class("pending-tile");
    // An image asks for a 66 by 66 square, any other file for 150 by 66.
    tile->set_size_request(file.isImage() ? 66 : 150, 66);
    tile->get_accessible()->set_name(file.name());
    tile->pack_start(*chatIcon(file.isImage() ? "image" : "description"), Gtk::PACK_SHRINK);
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
    // `i` is the position in the list of this build. After file 1 of 0, 1, 2 is gone, the next
    // `set` numbers the old 2 as 1.
    remove->signal_clicked().connect([this, i] {
      if (_removable && _onRemove) _onRemove(i);
    });
    tile->pack_start(*remove, Gtk::PACK_SHRINK);
    _tiles.pack_start(*tile, Gtk::PACK_SHRINK);
  }
  // New GTK widgets start hidden, so a rebuild has to show them.
  _tiles.show_all();
}

}  // namespace plimo::chat
