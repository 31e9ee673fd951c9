/*
 * Builds the tile of one stored file and keeps its look in step with the browser's selection. The
 * constructor puts a button with either a grid cell or a list row in it, lays the pick box over
 * that button, and wires click, toggle and long press to the hooks. The tile holds no selection of
 * its own: a press tells the browser, which answers through refresh(). Two flags keep input and
 * updates apart, _refreshing for box changes made by code and _heldDown for the click that ends a
 * long press.
 */
#include "app/screens/storage/storage_tile.h"

#include <ctime>

#include "app/localisation/localisation.h"
#include "app/screens/storage/storage_figures.h"
#include "app/screens/storage/storage_thumb.h"
#include "toolkit/control_key.h"

namespace plimo::storage {
namespace {

// The date in local time without leading zeros: 5 March 2024 reads "5/3/2024". tm_mon counts from
// 0 and tm_year from 1900, hence the additions.
std::string dateText(Instant date) {
  const std::time_t seconds = static_cast<std::time_t>(wholeSeconds(date));
  std::tm local{};
  localtime_r(&seconds, &local);
  return std::to_string(local.tm_mday) + "/" + std::to_string(local.tm_mon + 1) + "/" +
         std::to_string(local.tm_year + 1900);
}

Gtk::Label& badgeLabel(const std::string& text, Gtk::Align x, Gtk::Align y) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->get_style_context()->add_class("storage-badge");
  label->set_halign(x);
  label->set_valign(y);
  label->set_margin_start(5);
  label->set_margin_end(5);
  label->set_margin_top(5);
  label->set_margin_bottom(5);
  return *label;
}

}  // namespace

std::string keptWords() {
  return std::string(tr("Đã xoá khỏi máy bạn · Người khác còn giữ — vẫn tính vào dung lượng của bạn tới khi họ xoá"));
}

// A negative duration counts as 0 and reads "0:00". Hours are not split off, so 3600 reads
// "60:00".
std::string durationText(int64_t seconds) {
  const int64_t s = std::max<int64_t>(0, seconds);
  const int64_t rest = s % 60;
  return std::to_string(s / 60) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

// The hooks are kept by reference, so the caller's struct must outlive the tile. The item is the
// tile's own copy, and the controls' keys are made from its file id.
StorageTile::StorageTile(const StorageTileHooks& hooks, StorageItem item, bool grid, bool wide)
    : _hooks(hooks), _item(std::move(item)), _grid(grid) {
  _button = Gtk::make_managed<Gtk::Button>();
  toolkit::setControlKey(*_button, "storage-item-" + _item.fileId);
  _button->get_style_context()->add_class("storage-tile");
  if (grid) _button->get_style_context()->add_class("grid");
  _button->get_accessible()->set_name(_item.name);
  add(*_button);
  if (grid) {
    _buildCell(wide);
  } else {
    _buildRow();
  }
  // The pick box lies over the tile rather than in it: a button hides its children from assistive
  // technology, and the box must be reachable on its own.
  _pick = Gtk::make_managed<Gtk::CheckButton>();
  toolkit::setControlKey(*_pick, "storage-pick-" + _item.fileId);
  _pick->get_accessible()->set_name(_item.name);
  _pick->get_style_context()->add_class("storage-pick");
  if (grid) _pick->get_style_context()->add_class("on-image");
  if (_item.kept()) _pick->get_style_context()->add_class("kept");
  _pick->set_halign(grid ? Gtk::ALIGN_END : Gtk::ALIGN_START);
  _pick->set_valign(grid ? Gtk::ALIGN_START : Gtk::ALIGN_CENTER);
  _pick->set_margin_top(grid ? 6 : 0);
  _pick->set_margin_end(grid ? 6 : 0);
  _pick->set_margin_start(grid ? 0 : 12);
  // Keeps the show_all() at the end of the constructor from showing the box; refresh() alone
  // decides whether it is seen.
  _pick->set_no_show_all(true);
  _pick->signal_toggled().connect([this] {
    // set_active() in refresh() emits this signal too. Without the flag, showing a selection would
    // toggle it again through the hook.
    if (!_refreshing && _hooks.toggle) _hooks.toggle(_item);
  });
  add_overlay(*_pick);

  _button->signal_clicked().connect([this] {
    // The release that ends a long press also arrives as a click. It uses up the flag here, so the
    // next real click opens the file.
    if (_heldDown) {
      _heldDown = false;
      return;
    }
    if (_hooks.open) _hooks.open(_item);
  });
  _longPress = std::make_unique<toolkit::LongPressHelper>(
      *_button, toolkit::LongPressHelper::Handlers{[this](double, double) {
                                                     // While a delete is pending this returns before the
                                                     // flag is set, so a click that follows is treated as
                                                     // an ordinary one. Before the first refresh() there
                                                     // is no look yet, and the press goes through.
                                                     if (_look && _look->busy) return;
                                                     _heldDown = true;
                                                     if (_hooks.toggle) _hooks.toggle(_item);
                                                   }});
  show_all();
}

StorageTile::~StorageTile() = default;

// Stacks the cell: the thumbnail or the file's name fills it, and the size, duration and kept mark
// are laid over it. The size has the bottom left corner, so a duration goes to the bottom right
// or, when wide, to the top left.
void StorageTile::_buildCell(bool wide) {
  auto* face = Gtk::make_managed<Gtk::Overlay>();
  const bool picture = _item.category == "photo" || _item.category == "video";
  if (picture) {
    // A picture or video without a thumbnail to fetch shows the thumbnail's placeholder.
    Glib::RefPtr<Gdk::Pixbuf> known = _hooks.cachedThumb && _item.thumb && !_item.fromStranger
                                          ? _hooks.cachedThumb(_item.fileId)
                                          : Glib::RefPtr<Gdk::Pixbuf>();
    // The picture already at hand, if any, goes in here, and a freshly fetched one comes back
    // through the callback to be kept under the file id.
    _thumb = Gtk::make_managed<StorageThumb>(*_hooks.state, _item, known,
                                             [this](Glib::RefPtr<Gdk::Pixbuf> fetched) {
                                               if (_hooks.keepThumb) _hooks.keepThumb(_item.fileId, std::move(fetched));
                                             });
    toolkit::setControlKey(*_thumb, "storage-thumb-" + _item.fileId);
    face->add(*_thumb);
  } else {
    // Nothing to show of the file itself: its name, small, on the tile's plain face.
    auto* name = Gtk::make_managed<Gtk::Label>(_item.name);
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    name->set_line_wrap(true);
    name->set_lines(2);
    // A natural width of one character keeps a long name from widening the cell; the label still
    // wraps and ellipsizes in whatever width it is given.
    name->set_max_width_chars(1);
    name->set_justify(Gtk::JUSTIFY_CENTER);
    name->get_style_context()->add_class("storage-muted");
    face->add(*name);
  }
  face->add_overlay(badgeLabel(gbText(_item.size), Gtk::ALIGN_START, Gtk::ALIGN_END));
  if (_item.category == "video") {
    face->add_overlay(badgeLabel("▶ " + durationText(_item.duration), wide ? Gtk::ALIGN_START : Gtk::ALIGN_END,
                                 wide ? Gtk::ALIGN_START : Gtk::ALIGN_END));
  }
  if (_item.kept()) {
    // With the duration at the top left, the kept mark moves below it.
    Gtk::Label& kept = badgeLabel("👥", Gtk::ALIGN_START, Gtk::ALIGN_START);
    kept.get_style_context()->add_class("storage-kept");
    kept.set_tooltip_text(keptWords());
    // Replaces the badge's usual top margin of 5, leaving room for the duration in the same
    // corner.
    if (_item.category == "video" && wide) kept.set_margin_top(28);
    toolkit::setControlKey(kept, "storage-kept-" + _item.fileId);
    face->add_overlay(kept);
  }
  // The badges are part of the picture: presses go to the tile under them.
  for (Gtk::Widget* child : face->get_children()) {
    // get_children() also lists the overlay's main child, which is not an overlay child and has no
    // pass-through setting, so it is left out.
    if (child != face->get_child()) face->set_overlay_pass_through(*child, true);
  }
  _button->add(*face);
}

void StorageTile::_buildRow() {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  // The slot at the start holds the file icon, or stays empty under the pick box drawn over it.
  auto* slot = Gtk::make_managed<Gtk::Box>();
  // A fixed 24 pixels, so the texts do not shift sideways when the icon is hidden for the pick
  // box.
  slot->set_size_request(24, -1);
  auto* icon = Gtk::make_managed<Gtk::Image>();
  icon->set_from_icon_name("text-x-generic-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
  icon->get_style_context()->add_class("storage-muted");
  // Left out of show_all() like the pick box, as refresh() shows one or the other.
  icon->set_no_show_all(true);
  _icon = icon;
  slot->pack_start(*icon, Gtk::PACK_EXPAND_WIDGET);
  row->pack_start(*slot, Gtk::PACK_SHRINK);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  auto* name = Gtk::make_managed<Gtk::Label>(_item.name);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  name->set_xalign(0);
  texts->pack_start(*name, Gtk::PACK_SHRINK);
  // Without a chat name hook the chat's id stands in for its name.
  auto* meta = Gtk::make_managed<Gtk::Label>((_hooks.chatName ? _hooks.chatName(_item.chatId) : std::to_string(_item.chatId)) +
                                             " · " + dateText(_item.date));
  meta->set_xalign(0);
  meta->set_ellipsize(Pango::ELLIPSIZE_END);
  meta->get_style_context()->add_class("storage-muted");
  meta->get_style_context()->add_class("small");
  texts->pack_start(*meta, Gtk::PACK_SHRINK);
  if (_item.kept()) {
    auto* kept = Gtk::make_managed<Gtk::Label>(keptWords());
    kept->set_tooltip_text(keptWords());
    kept->set_xalign(0);
    kept->set_line_wrap(true);
    kept->get_style_context()->add_class("storage-kept");
    toolkit::setControlKey(*kept, "storage-kept-" + _item.fileId);
    texts->pack_start(*kept, Gtk::PACK_SHRINK);
  }
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  auto* size = Gtk::make_managed<Gtk::Label>(gbText(_item.size));
  size->get_style_context()->add_class("storage-muted");
  row->pack_start(*size, Gtk::PACK_SHRINK);
  _button->add(*row);
}

// Applies a look only when it differs from the last one, so the browser can call this freely. The
// first call takes effect even for an all-false look, because _look is still empty and equals
// nothing.
void StorageTile::refresh(const StorageTileLook& look) {
  if (_look == look) return;
  _look = look;
  auto style = _button->get_style_context();
  if (look.picked) {
    style->add_class("picked");
    _button->get_accessible()->set_description(std::string(tr("Đã chọn")));
  } else {
    style->remove_class("picked");
    _button->get_accessible()->set_description("");
  }
  _refreshing = true;
  _pick->set_active(look.picked);
  _refreshing = false;
  // A kept file can be opened but its box does not answer, and a pending delete blocks the box of
  // any file.
  _pick->set_sensitive(!_item.kept() && !look.busy);
  _pick->set_visible(look.badge);
  // The list row keeps the pick box's place: the icon stands there when the box is not shown.
  if (_icon != nullptr) _icon->set_visible(!look.badge);
}

void StorageTile::startThumb() {
  // List rows and cells that show a name have no thumbnail, so the call does nothing there.
  if (_thumb != nullptr) _thumb->start();
}

}  // namespace plimo::storage
