#include "app/plimo_chat_app.h"

#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>

#include "app/controls/brand_mark.h"
#include "app/localisation.h"

namespace plimo {
namespace {

// The dark palette's page background and primary text, which the splash uses until the theme
// controller is in place.
constexpr double kInk[] = {0x0B / 255.0, 0x10 / 255.0, 0x20 / 255.0};
constexpr const char* kSplashCss = "label { color: #FFFFFF; }";
constexpr int kMarkEdge = 72;

// The splash shown while the state boots or waits for the server: the brand mark above the
// reconnecting text, centred on a plain page.
class Splash : public Gtk::Box {
 public:
  Splash() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16), _mark(kMarkEdge, /*announced=*/false) {
    set_halign(Gtk::ALIGN_FILL);
    set_valign(Gtk::ALIGN_FILL);
    set_hexpand(true);
    set_vexpand(true);
    auto column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
    column->set_halign(Gtk::ALIGN_CENTER);
    column->set_valign(Gtk::ALIGN_CENTER);
    column->set_vexpand(true);
    _mark.set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(_mark, Gtk::PACK_SHRINK);

    _text.set_text(std::string(tr("Đang kết nối lại…")));
    _text.set_name("splash-text");
    auto css = Gtk::CssProvider::create();
    css->load_from_data(kSplashCss);
    _text.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    column->pack_start(_text, Gtk::PACK_SHRINK);
    pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    cr->set_source_rgb(kInk[0], kInk[1], kInk[2]);
    cr->paint();
    return Gtk::Box::on_draw(cr);
  }

 private:
  BrandMark _mark;
  Gtk::Label _text;
};

// Decides what the root shows. Without an application state yet, that is always the splash.
class Gate : public Gtk::Box {
 public:
  Gate() {
    set_hexpand(true);
    set_vexpand(true);
    _page = Gtk::manage(new Splash());
    pack_start(*_page, Gtk::PACK_EXPAND_WIDGET);
  }

 private:
  Gtk::Widget* _page = nullptr;
};

}  // namespace

PlimoChatApp::PlimoChatApp() {
  set_name("plimo-chat-app");
  add(*Gtk::manage(new Gate()));
  show_all();
}

}  // namespace plimo
