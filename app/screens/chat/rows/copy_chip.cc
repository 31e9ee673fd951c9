/*
 * A button that copies its text on a click and wears a copied look until a timer runs out. The
 * constructor builds both labels and the icon once; afterwards _show switches between the two
 * states, and the click, the timer and clearCopied all go through it. The _copied flag follows
 * what is drawn, so clearCopied can leave an unmarked chip alone.
 */
#include "app/screens/chat/rows/copy_chip.h"

#include "app/controls/copy_text.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "toolkit/control_key.h"

namespace plimo::chat {

namespace {

constexpr double kLabelSize = 12.5;

}  // namespace

Argb copiedChipFill(const PlimoPalette& palette) {
  return palette.brightness == Brightness::dark ? withAlpha(palette.teal, 0.16) : palette.panel;
}

CopyChip::CopyChip(async::Clock& clock, std::string text, std::string label, CopyChipLook look)
    : _timer(clock), _text(std::move(text)), _look(look) {
  const PlimoPalette& palette = PlimoPalette::current();
  set_relief(Gtk::RELIEF_NONE);
  // The tap area is at least 44 x 44; the chip sits at its left.
  set_size_request(44, 44);
  _chip = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 5, palette.panelHigh, message_list::Corners{8, 8, 8, 8},
                                        palette.line);
  _chip->set_halign(Gtk::ALIGN_START);
  _chip->set_valign(Gtk::ALIGN_CENTER);
  // Both texts in one homogeneous stack: the chip is as wide as the wider of them in either state.
  _texts = Gtk::make_managed<Gtk::Stack>();
  _texts->set_homogeneous(true);
  _texts->set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  Gtk::Label* shown = plainLabel(label, look.color.value_or(palette.tealText), kLabelSize, false);
  // This label may shrink to an ellipsis. The copied text may not, so its full width is the least
  // width of the stack.
  shown->set_ellipsize(Pango::ELLIPSIZE_END);
  Gtk::Label* done = plainLabel(std::string(tr("Đã sao chép")), palette.tealText, kLabelSize, false);
  toolkit::setControlKey(*done, "copied-mark");
  _texts->add(*shown, "label");
  _texts->add(*done, "copied");
  _texts->set_margin_start(8);
  _texts->set_margin_top(4);
  _texts->set_margin_bottom(4);
  _chip->pack_start(*_texts, Gtk::PACK_SHRINK);
  _icon = Gtk::make_managed<Gtk::Image>();
  _icon->set_pixel_size(12);
  _icon->set_margin_end(7);
  _chip->pack_start(*_icon, Gtk::PACK_SHRINK);
  add(*_chip);
  show_all();
  // Comes after show_all because a Gtk::Stack switches only to a child that is itself visible.
  _show(false);
}

// The clipboard gets _text, which may differ from the label. Clicks at 0 and 1000 ms keep the mark
// until 2600 ms.
void CopyChip::on_clicked() {
  copyText(_text);
  _show(true);
  // A second copy within the period starts it again.
  _timer.start(async::Millis(kCopiedMs), [this] { _show(false); });
}

void CopyChip::clearCopied() {
  // Stopped first, so that a pending timeout does not redraw the chip later.
  _timer.stop();
  if (_copied) _show(false);
}

void CopyChip::_show(bool copied) {
  const PlimoPalette& palette = PlimoPalette::current();
  _copied = copied;
  _texts->set_visible_child(copied ? "copied" : "label");
  _icon->set_from_icon_name(copied ? "object-select-symbolic" : "edit-copy-symbolic", Gtk::ICON_SIZE_MENU);
  _icon->set_pixel_size(12);
  if (copied) {
    _chip->setColours(copiedChipFill(palette), palette.teal);
  } else {
    _chip->setColours(_look.fill.value_or(palette.panelHigh), _look.border.value_or(palette.line));
  }
  const std::string tip = trf("Sao chép {text}", {{"text", _text}});
  const std::string said = trf("Đã sao chép {text}", {{"text", _text}});
  set_tooltip_text(tip);
  // The accessible name follows the state, while the tooltip keeps offering the copy.
  get_accessible()->set_name(copied ? said : tip);
}

}  // namespace plimo::chat
