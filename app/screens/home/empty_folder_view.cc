/*
 * Fills a scrolling column once, in the constructor, from what the state says about the folder at
 * that moment. The lookup decides everything after it: a found folder gives its own icon, a title
 * with its name and two buttons, while a missing one gives a general glyph and title. No method
 * refreshes the page later, so a renamed folder shows its new name when a new view is built.
 */
#include "app/screens/home/empty_folder_view.h"

#include "app/controls/folder_icon.h"
#include "app/controls/home_list_style.h"
#include "app/controls/menu_guard.h"
#include "app/localisation/localisation.h"
#include "app/state/app_state.h"
#include "app/state/folders/folders_state.h"
#include "toolkit/control_key.h"

namespace plimo {

EmptyFolderView::EmptyFolderView(AppState& state, std::optional<int64_t> folderId, MenuGuard& guard, Actions actions) {
  useHomeListStyle();
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // A null pointer stands for both cases, no id given and an id the state does not know, so the
  // code below tests just `folder`.
  const ChatFolder* folder = folderId ? state.folderState().folderById(*folderId) : nullptr;

  Gtk::Label* glyph = nullptr;
  if (folder != nullptr) {
    glyph = folderIcon(folder, 38);
  } else {
    glyph = Gtk::manage(new Gtk::Label("forum"));
    glyph->get_style_context()->add_class("plimo-icon");
    glyph->get_style_context()->add_class("plimo-fg-muted");
    // Pango counts in units of 1/1024, so 38 becomes 38 * 1024 = 38912; an absolute size is not
    // scaled by the font resolution and matches the 38 given to folderIcon.
    Pango::AttrList attrs;
    auto font = Pango::Attribute::create_attr_size_absolute(38 * PANGO_SCALE);
    attrs.insert(font);
    glyph->set_attributes(attrs);
  }
  glyph->set_halign(Gtk::ALIGN_CENTER);
  glyph->set_valign(Gtk::ALIGN_CENTER);
  _square.get_style_context()->add_class("folder-empty-box");
  _square.set_size_request(84, 84);
  _square.set_halign(Gtk::ALIGN_CENTER);
  _square.set_valign(Gtk::ALIGN_START);
  _square.pack_start(*glyph, Gtk::PACK_EXPAND_WIDGET);

  _title.set_text(folder == nullptr ? std::string(tr("Chưa có chat nào"))
                                    : trf("Thư mục “{name}” chưa có chat", {{"name", folder->title}}));
  _title.get_style_context()->add_class("folder-empty-title");
  _title.set_justify(Gtk::JUSTIFY_CENTER);
  _title.set_line_wrap(true);
  _title.set_margin_top(18);
  toolkit::setControlKey(_title, "folder-empty-title");
  _hint.set_text(std::string(tr("Thêm chat vào đây để xem riêng. Vuốt ngang để về thư mục khác.")));
  _hint.get_style_context()->add_class("folder-empty-text");
  _hint.set_justify(Gtk::JUSTIFY_CENTER);
  _hint.set_line_wrap(true);
  _hint.set_max_width_chars(40);
  _hint.set_margin_top(6);

  _column.set_margin_start(40);
  _column.set_margin_end(40);
  _column.set_margin_top(48);
  _column.set_margin_bottom(24);
  _column.pack_start(_square, Gtk::PACK_SHRINK);
  _column.pack_start(_title, Gtk::PACK_SHRINK);
  _column.pack_start(_hint, Gtk::PACK_SHRINK);

  // Both buttons are members and exist either way. Left unpacked they have no parent, so
  // show_all() does not reach them.
  if (folder != nullptr) {
    // The handlers keep this copy of the id instead of the folder pointer, which is used during
    // construction alone.
    const int64_t id = folder->id;
    auto* addRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    auto* plus = Gtk::manage(new Gtk::Label("add"));
    plus->get_style_context()->add_class("plimo-icon");
    addRow->pack_start(*plus, Gtk::PACK_SHRINK);
    addRow->pack_start(*Gtk::manage(new Gtk::Label(std::string(tr("Thêm chat")))), Gtk::PACK_SHRINK);
    addRow->set_halign(Gtk::ALIGN_CENTER);
    _add.add(*addRow);
    _add.get_style_context()->add_class("folder-empty-add");
    // The first label inside the button holds the glyph's word "add", so the spoken name is set by
    // hand.
    _add.get_accessible()->set_name(std::string(tr("Thêm chat")));
    _add.set_margin_top(22);
    toolkit::setControlKey(_add, "folder-empty-add");
    // The callback is copied into the handler and tested at click time; an empty one makes the
    // click do nothing.
    _add.signal_clicked().connect(guard.unlessOpen([add = actions.addChats, id] {
      if (add) add(id);
    }));
    _edit.set_label(std::string(tr("Sửa thư mục")));
    _edit.get_style_context()->add_class("folder-empty-edit");
    _edit.set_relief(Gtk::RELIEF_NONE);
    _edit.set_margin_top(6);
    _edit.set_halign(Gtk::ALIGN_CENTER);
    toolkit::setControlKey(_edit, "folder-empty-edit");
    _edit.signal_clicked().connect(guard.unlessOpen([edit = actions.editFolder, id] {
      if (edit) edit(id);
    }));
    _column.pack_start(_add, Gtk::PACK_SHRINK);
    _column.pack_start(_edit, Gtk::PACK_SHRINK);
  }
  add(_column);
  show_all();
}

}  // namespace plimo
