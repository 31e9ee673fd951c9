/*
 * Builds the panel shown in place of a video that failed: a sign, the message and a row of text
 * buttons, centred in whatever room the panel is given. Both callbacks are moved into the panel at
 * construction; the retry button exists only if its callback is set, while the download button is
 * made in either case. A download click calls straight through the panel, whereas a retry is put
 * off to an idle turn.
 */
#include "app/screens/video/video_failed.h"

#include <atk/atk.h>
#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "app/appearance/text_size.h"
#include "app/localisation/localisation.h"
#include "toolkit/control_key.h"
#include "toolkit/screen_style.h"

namespace plimo::video {

namespace {

const std::string kStyle =
    ".video-failed { background-color: @plimo_panel_high; }"
    ".video-failed-sign { color: @plimo_muted; font-size: " + cssFontSize(30) + "; }"
    ".video-failed-text { color: @plimo_muted; font-size: " + cssFontSize(13) + "; }"
    "button.video-failed-action { background-image: none; background-color: transparent; border: none;"
    " box-shadow: none; color: @plimo_teal_text; padding: 4px 8px; }"
    "button.video-failed-action .plimo-icon { font-size: 18px; color: @plimo_teal_text; }";

// The accessible name is set by hand because the button's child is a box holding an icon label,
// whose text is a glyph name such as "refresh", not words for a screen reader. The button and its
// children are managed, so whoever packs the button owns it.
Gtk::Button* action(const char* glyph, const std::string& text, const std::string& key) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->get_style_context()->add_class("video-failed-action");
  toolkit::setControlKey(*button, key);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  auto* sign = Gtk::make_managed<Gtk::Label>(glyph);
  sign->get_style_context()->add_class("plimo-icon");
  row->pack_start(*sign, Gtk::PACK_SHRINK);
  row->pack_start(*Gtk::make_managed<Gtk::Label>(text), Gtk::PACK_SHRINK);
  button->add(*row);
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(button->gobj()))) atk_object_set_name(atk, text.c_str());
  return button;
}

}  // namespace

VideoFailed::VideoFailed(const std::string& text, std::function<void()> download, std::function<void()> retry)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), _download(std::move(download)), _retry(std::move(retry)) {
  toolkit::addScreenStyle(kStyle);
  get_style_context()->add_class("video-failed");
  toolkit::setControlKey(*this, "video-failed");
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  column->property_margin() = 12;
  column->set_valign(Gtk::ALIGN_CENTER);
  column->set_halign(Gtk::ALIGN_CENTER);
  auto* sign = Gtk::make_managed<Gtk::Label>("videocam_off");
  sign->get_style_context()->add_class("plimo-icon");
  sign->get_style_context()->add_class("video-failed-sign");
  column->pack_start(*sign, Gtk::PACK_SHRINK);
  auto* words = Gtk::make_managed<Gtk::Label>(text);
  words->get_style_context()->add_class("video-failed-text");
  words->set_justify(Gtk::JUSTIFY_CENTER);
  // Without wrapping, a long message would ask for its whole length as one line and push the panel
  // wider.
  words->set_line_wrap(true);
  toolkit::setControlKey(*words, "video-failed-text");
  column->pack_start(*words, Gtk::PACK_SHRINK);
  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  actions->set_halign(Gtk::ALIGN_CENTER);
  if (_retry) {
    Gtk::Button* again = action("refresh", std::string(tr("Thử lại")), "video-retry");
    // The idle step holds a copy of the function and not the panel, so it can still run when the
    // panel has been deleted before the loop turns.
    again->signal_clicked().connect([this] {
      // The retry may rebuild the bubble and with it this panel: run it once the click is over.
      Glib::signal_idle().connect_once([retry = _retry] { retry(); });
    });
    actions->pack_start(*again, Gtk::PACK_SHRINK);
  }
  Gtk::Button* save = action("download", std::string(tr("Tải về")), "video-failed-download");
  // An empty download callback leaves the button visible, and its click then does nothing.
  save->signal_clicked().connect([this] {
    if (_download) _download();
  });
  actions->pack_start(*save, Gtk::PACK_SHRINK);
  column->pack_start(*actions, Gtk::PACK_SHRINK);
  pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

}  // namespace plimo::video
