/*
 * Makes a managed label that its container will own, with the folder's emoji or, for a null folder
 * or an empty emoji, an icon-font glyph.
 */
#include "app/controls/folder_icon.h"

#include "app/records/chat_folder.h"

namespace plimo {

Gtk::Label* folderIcon(const ChatFolder* folder, int size) {
  auto* label = Gtk::manage(new Gtk::Label());
  Pango::AttrList attrs;
  if (folder != nullptr && !folder->emoji.empty()) {
    label->set_text(folder->emoji);
    // Pango counts in 1/1024 units, so 24 px is passed as 24576.
    auto font = Pango::Attribute::create_attr_size_absolute(size * PANGO_SCALE);
    attrs.insert(font);
  } else {
    label->set_text("folder");
    label->get_style_context()->add_class("plimo-icon");
    label->get_style_context()->add_class("plimo-fg-muted");
    auto font = Pango::Attribute::create_attr_size_absolute((size + 2) * PANGO_SCALE);
    attrs.insert(font);
  }
  label->set_attributes(attrs);
  return label;
}

}  // namespace plimo
