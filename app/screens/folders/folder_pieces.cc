/*
 * Gives the folder screens their common pieces: one style sheet, the grouped card, the block
 * label, icon labels, the line describing a chat, and the delete question. The card and label
 * constructors install the sheet themselves, so a screen built from them needs no separate call.
 * Cards hold no link to their neighbours; the caller's first and last flags alone make a stack
 * read as one block. Deleting runs as a coroutine that asks, reports that sending begins, and then
 * hands the folder's id to the state.
 */
#include "app/screens/folders/folder_pieces.h"

#include <glibmm/ustring.h>

#include <cmath>
#include <exception>
#include <utility>

#include "app/appearance/plimo_palette.h"
#include "app/appearance/text_size.h"
#include "app/controls/confirm_in_app.h"
#include "app/controls/theme_css.h"
#include "app/localisation/localisation.h"
#include "app/state/app_state.h"
#include "app/state/folders/folders_state.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

constexpr double kCardRadius = 14;

// Built once, during static initialisation, so each cssFontSize result is fixed in the text from
// then on. Adjacent literals join before any + is applied. #folders-close, #folders-back and
// #folders-create repeat the keys that the folders screen passes to setControlKey, so change both
// sides together.
const std::string kStyle =
    ".folder-label { color: @plimo_muted; font-size: " + cssFontSize(12.5) + "; font-weight: 700; letter-spacing: 0.75px; }"
    ".folder-muted { color: @plimo_muted; }"
    ".folder-note { color: @plimo_muted; font-size: " + cssFontSize(13) + "; }"
    ".folder-title { color: @plimo_text; font-weight: 600; }"
    ".folder-bar-title { color: @plimo_text; font-size: " + cssFontSize(18) + "; font-weight: 700; }"
    ".folder-teal { color: @plimo_teal; }"
    ".folder-teal-text { color: @plimo_teal_text; font-weight: 700; }"
    ".folder-danger, .folder-danger .plimo-icon, .folder-danger label { color: @plimo_rose; }"
    "button.folder-flat { background-image: none; background-color: transparent; border: none; box-shadow: none;"
    " padding: 0; border-radius: 0; }"
    "button.folder-flat:hover { background-color: alpha(@plimo_text, 0.05); }"
    "button.folder-flat:disabled { opacity: 0.45; }"
    "#picker-back .plimo-icon, #folder-close .plimo-icon, #folders-close .plimo-icon, #folders-back .plimo-icon {"
    " color: @plimo_text; font-size: " + cssFontSize(22) + "; }"
    "button.folder-save { background-image: none; background-color: @plimo_teal_fill; border: none;"
    " border-radius: 10px; min-width: 40px; min-height: 40px; padding: 0; box-shadow: none; }"
    "button.folder-save label { color: @plimo_on_teal_fill; }"
    "button.folder-save:disabled { background-color: alpha(@plimo_muted, 0.18); }"
    "button.folder-save:disabled label { color: @plimo_muted; }"
    "button.folder-delete { background-image: none; background-color: transparent; border: 1px solid"
    " alpha(@plimo_rose, 0.45); border-radius: 14px; min-height: 48px; box-shadow: none; }"
    "button.folder-delete label { color: @plimo_rose; font-size: " + cssFontSize(15.5) + "; font-weight: 700; }"
    "button.folder-emoji-cell { background-image: none; background-color: transparent; border: 1.5px solid"
    " transparent; border-radius: 10px; box-shadow: none; padding: 0; font-size: " + cssFontSize(22) + "; }"
    "button.folder-emoji-cell.picked { border-color: @plimo_teal; background-color: @plimo_panel_high; }"
    ".folder-chip { background-color: @plimo_panel_high; border: 1px solid @plimo_line; border-radius: 15px;"
    " min-height: 28px; padding: 0 4px 0 3px; }"
    ".folder-chip-name { color: @plimo_text; font-size: " + cssFontSize(13) + "; font-weight: 600; }"
    ".folder-lifted { box-shadow: 0 6px 16px alpha(black, 0.4); }"
    ".folder-create, #folders-create .folder-create { color: @plimo_on_teal_fill; font-size: " + cssFontSize(16) + "; font-weight: 700; }";

// Traces the outline clockwise with one radius for both top corners and one for both bottom
// corners. With w 100 and top 14 it starts at (14, 0), runs to (86, 0), then arcs round (86, 14)
// to (100, 14). A radius of 0 skips the arc, and the lines meet in a square corner.
void roundedPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double top,
                 double bottom) {
  cr->begin_new_sub_path();
  cr->move_to(x + top, y);
  cr->line_to(x + w - top, y);
  if (top > 0) cr->arc(x + w - top, y + top, top, -M_PI / 2, 0);
  cr->line_to(x + w, y + h - bottom);
  if (bottom > 0) cr->arc(x + w - bottom, y + h - bottom, bottom, 0, M_PI / 2);
  cr->line_to(x + bottom, y + h);
  if (bottom > 0) cr->arc(x + bottom, y + h - bottom, bottom, M_PI / 2, M_PI);
  cr->line_to(x, y + top);
  if (top > 0) cr->arc(x + top, y + top, top, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

}  // namespace

// Keeps no flag of its own: each card, label and screen constructor calls it, so coping with
// repeated calls is left to addScreenStyle.
void installFolderStyles() { toolkit::addScreenStyle(kStyle); }

// ---- FolderCard ----------------------------------------------------------------------------------

FolderCard::FolderCard(Gtk::Widget& child, bool first, bool last)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _first(first), _last(last) {
  installFolderStyles();
  // The background comes from on_draw, not from the theme.
  set_app_paintable(true);
  pack_start(child, Gtk::PACK_EXPAND_WIDGET);
}

// Paints in a fixed order: panel fill, hairline, then the child clipped to the same shape. Drawing
// the child earlier would let the fill cover it.
bool FolderCard::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  const double top = _first ? kCardRadius : 0;
  const double bottom = _last ? kCardRadius : 0;
  // Paired with the restore at the end, so that the clip set for the child does not stay on the
  // context.
  cr->save();
  roundedPath(cr, 0, 0, w, h, top, bottom);
  setSourceColour(cr, palette::panel());
  // fill, stroke and clip each use up the current path, which is why the outline is traced again
  // for every step.
  cr->fill();
  // The borders: top, left and right always; the bottom one only on the last card, so neighbours
  // share a single hairline.
  setSourceColour(cr, palette::line());
  cr->set_line_width(1);
  if (_last) {
    // The half pixel inset centres the 1 px line on a pixel row, so it covers 0 to 1 instead of
    // being smeared over two rows.
    roundedPath(cr, 0.5, 0.5, w - 1, h - 1, top, bottom);
  } else {
    // An open path: up the left side, across the top and down the right, with no bottom edge. In a
    // stack of two cards the divider is therefore the top line of the second one.
    cr->move_to(0.5, h);
    cr->line_to(0.5, 0.5 + top);
    if (top > 0) cr->arc(0.5 + top, 0.5 + top, top, M_PI, 3 * M_PI / 2);
    cr->line_to(w - 0.5 - top, 0.5);
    if (top > 0) cr->arc(w - 0.5 - top, 0.5 + top, top, -M_PI / 2, 0);
    cr->line_to(w - 0.5, h);
  }
  cr->stroke();
  // The child stays inside the rounded box.
  roundedPath(cr, 0, 0, w, h, top, bottom);
  cr->clip();
  Gtk::Box::on_draw(cr);
  cr->restore();
  return true;
}

// ---- FolderSectionLabel --------------------------------------------------------------------------

FolderSectionLabel::FolderSectionLabel(const std::string& text, const std::string& trailing)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8) {
  installFolderStyles();
  // Glib::ustring changes case by Unicode character, so accented Vietnamese letters are raised
  // too; a bytewise toupper would miss them.
  _text.set_text(Glib::ustring(text).uppercase());
  _text.set_xalign(0);
  _text.get_style_context()->add_class("folder-label");
  _trailing.set_text(trailing);
  _trailing.get_style_context()->add_class("folder-label");
  set_margin_top(16);
  set_margin_bottom(8);
  set_margin_start(4);
  set_margin_end(4);
  pack_start(_text, Gtk::PACK_EXPAND_WIDGET);
  pack_end(_trailing, Gtk::PACK_SHRINK);
}

// The label's text is the icon's name, and the plimo-icon class styles it as a glyph. Being
// managed, the label is freed by the container it is packed into.
Gtk::Label* folderGlyph(const char* name, const char* style, int size) {
  auto* label = Gtk::manage(new Gtk::Label(name));
  label->get_style_context()->add_class("plimo-icon");
  if (style != nullptr) label->get_style_context()->add_class(style);
  if (size > 0) {
    Pango::AttrList attrs;
    // Pango counts in units of 1/1024, so 22 px becomes 22528. An absolute size is in device units
    // and, unlike a size in points, does not follow the font resolution.
    auto font = Pango::Attribute::create_attr_size_absolute(size * PANGO_SCALE);
    attrs.insert(font);
    label->set_attributes(attrs);
  }
  return label;
}

// The first match wins, so a group that also carries another flag still reads "Nhóm". "Bot" is
// what remains when none of the three flags is set.
std::string folderChatKind(const BotInfo& chat) {
  if (chat.isGroup) return std::string(tr("Nhóm"));
  if (chat.isSavedChat) return std::string(tr("Tin nhắn đã lưu"));
  if (chat.isPerson) return "";
  return "Bot";
}

// A bot with the username "weather" gives "Bot · @weather", a person called "lan" gives "@lan",
// and a person without a username gives an empty line. The saved chat shows its kind alone, even
// when it has a username.
std::string folderChatLine(const BotInfo& chat, bool withUsername) {
  std::string line = folderChatKind(chat);
  if (withUsername && !chat.username.empty() && !chat.isSavedChat) {
    line += (line.empty() ? "@" : " · @") + chat.username;
  }
  return line;
}

// `folder` and `sending` are taken by value so that they live in the coroutine's frame while the
// question is open. `state` is a reference used again after the answer, so it must outlive the
// wait.
async::Task<bool> confirmDeleteFolder(Gtk::Widget& context, AppState& state, ChatFolder folder,
                                      std::function<void()> sending) {
  async::Deferred<bool> asked = confirmInApp(
      context, trf("Xoá thư mục “{name}”?", {{"name", folder.title}}),
      std::string(tr("Các chat trong thư mục vẫn còn nguyên trong Tất cả.")), std::string(tr("Xoá")),
      ConfirmOptions{.cancel = std::string(tr("Huỷ")), .danger = true});
  const bool yes = co_await asked.wait();
  if (!yes) co_return false;
  // Calling an empty std::function throws, and the header's default is an empty one.
  if (sending) sending();
  const int64_t id = folder.id;
  co_return co_await state.owned(state.folderState().deleteFolder(id));
}

}  // namespace plimo
