/*
 * Builds the card for a microphone fault: a warning mark, a title with a hint, a close button and,
 * for missing recorder programs, the install command with a copy button. The words are chosen
 * once, in the constructor, so another fault needs another card. The card keeps no state of its
 * own; its child widgets are managed by the boxes they are packed into. Closing only calls the
 * callback passed in, and the card does not hide or remove itself.
 */
#include "app/screens/voice/mic_fault_card.h"

#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <cmath>

#include "app/controls/copy_text.h"
#include "app/controls/rounded_rect.h"
#include "app/controls/toast.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "toolkit/control_key.h"

namespace plimo::voice_views {

namespace {

// The icon's name is plain label text that the icon font draws as one glyph, so without the family
// attribute the button would show the word itself. The accessible name is set for the same reason.
// The button is managed: the caller has to pack it into a container, which then owns it.
Gtk::Button& iconButton(const char* icon, const std::string& tooltip, const std::string& key) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_relief(Gtk::RELIEF_NONE);
  Gtk::Label* glyph = chat::plainLabel(icon, PlimoPalette::current().muted, 18);
  // The list is borrowed from the label, so it is not unreferenced here.
  PangoAttrList* list = gtk_label_get_attributes(glyph->gobj());
  chat::addAttribute(list, pango_attr_family_new("Material Icons Round"));
  glyph->get_style_context()->add_class("plimo-icon");
  button->add(*glyph);
  button->set_tooltip_text(tooltip);
  button->get_accessible()->set_name(tooltip);
  button->set_valign(Gtk::ALIGN_START);
  toolkit::setControlKey(*button, key);
  return *button;
}

}  // namespace

MicFaultTexts micFaultTexts(voice::MicFault fault, const voice::MicHelp& help) {
  switch (fault) {
    case voice::MicFault::denied:
      // Only this case uses the help: its title replaces the built-in one when present, and its
      // text is taken as it is, even if empty.
      return {help.title ? *help.title : std::string(tr("Micro đang tắt cho PLIMO Chat")), help.text};
    case voice::MicFault::noDevice:
      return {std::string(tr("Không thấy micro")),
              std::string(tr("Cắm micro hoặc bật micro trong cài đặt của máy rồi thử lại."))};
    // The text ends in a colon because the constructor puts the install command right under it for
    // this same fault; change the two together.
    case voice::MicFault::missingTools:
      return {std::string(tr("Thiếu ffmpeg / parecord")),
              std::string(tr("PLIMO Chat trên Linux cần hai chương trình này để ghi âm. Cài bằng lệnh:"))};
    case voice::MicFault::lost:
      return {std::string(tr("Micro đã ngắt giữa chừng")), std::string(tr("Phần đã ghi vẫn còn — nghe lại hoặc gửi."))};
    case voice::MicFault::empty:
      return {std::string(tr("Bản ghi trống, chưa gửi")), std::string(tr("Micro không ghi được gì — thử ghi lại."))};
  }
  // Reached only by a value outside the cases above; the card would then have an empty title and
  // text.
  return {};
}

MicFaultCard::MicFaultCard(voice::MicFault fault, std::function<void()> onClose)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10) {
  const PlimoPalette& palette = PlimoPalette::current();
  set_app_paintable(true);
  toolkit::setControlKey(*this, "mic-fault");
  set_margin_start(8);
  set_margin_end(8);
  set_margin_bottom(8);
  const voice::MicHelp help = voice::micHelp();
  // Linux has no permission prompt: the help never asks for a lock or offers a settings button.
  Gtk::Label* mark = chat::plainLabel("warning", palette.amber, 20);
  chat::addAttribute(gtk_label_get_attributes(mark->gobj()), pango_attr_family_new("Material Icons Round"));
  mark->set_margin_start(14);
  mark->set_margin_top(10);
  mark->set_valign(Gtk::ALIGN_START);
  pack_start(*mark, Gtk::PACK_SHRINK);
  // The parts are packed from left to right and only this column expands, which keeps the buttons
  // at the right edge.
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_margin_top(10);
  texts->set_margin_bottom(10);
  const MicFaultTexts words = micFaultTexts(fault, help);
  Gtk::Label* title = chat::plainLabel(words.title, palette.text, 13.5, true);
  toolkit::setControlKey(*title, "mic-fault-title");
  texts->pack_start(*title, Gtk::PACK_SHRINK);
  Gtk::Label* text = chat::plainLabel(words.text, palette.muted, 12.5);
  text->set_line_wrap(true);
  texts->pack_start(*text, Gtk::PACK_SHRINK);
  pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  if (fault == voice::MicFault::missingTools) {
    Gtk::Label* command = chat::plainLabel(kRecorderInstallCommand, palette.text, 12.5);
    chat::addAttribute(gtk_label_get_attributes(command->gobj()), pango_attr_family_new("monospace"));
    command->set_selectable(true);
    toolkit::setControlKey(*command, "mic-fault-command");
    texts->pack_start(*command, Gtk::PACK_SHRINK);
    Gtk::Button& copy = iconButton("content_copy", std::string(tr("Chép")), "mic-fault-copy");
    // The command is copied in any case; the toast is anchored to the card, so it is shown only
    // while the card is mapped.
    copy.signal_clicked().connect([this] {
      copyText(kRecorderInstallCommand);
      if (get_mapped()) toast(*this, std::string(tr("Đã chép")));
    });
    pack_start(copy, Gtk::PACK_SHRINK);
  }
  Gtk::Button& close = iconButton("close", std::string(tr("Đóng")), "mic-fault-close");
  // The callback is moved into the handler, so the parameter is empty from here on. Nothing of the
  // card is used after the callback returns.
  close.signal_clicked().connect([onClose = std::move(onClose)] {
    if (onClose) onClose();
  });
  close.set_margin_end(4);
  pack_start(close, Gtk::PACK_SHRINK);
}

bool MicFaultCard::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const PlimoPalette& palette = PlimoPalette::current();
  const double w = get_allocated_width(), h = get_allocated_height();
  const double r = 10;
  // The path is kept after the fill and becomes the clip, so the 3 pixel amber stripe follows the
  // rounded corners on the left. The children are drawn last, on top of both.
  addRoundedRect(cr, 0, 0, w, h, r);
  chat::setSource(cr, palette.panel);
  cr->fill_preserve();
  cr->clip();
  chat::setSource(cr, palette.amber);
  cr->rectangle(0, 0, 3, h);
  cr->fill();
  cr->reset_clip();
  return Gtk::Box::on_draw(cr);
}

}  // namespace plimo::voice_views
