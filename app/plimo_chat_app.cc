#include "app/plimo_chat_app.h"

#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>

#include <exception>
#include <string>

#include "app/appearance/app_theme_css.h"
#include "app/controls/brand_mark.h"
#include "app/controls/paced_loop.h"
#include "app/controls/theme_css.h"
#include "app/kit/log.h"
#include "app/localisation.h"

namespace plimo {
namespace {

constexpr int kMarkEdge = 72;

// The splash shown while the state boots or waits for the server: the brand mark above the
// reconnecting text, centred on a plain page in the palette's page colour.
class Splash : public Gtk::Box {
 public:
  explicit Splash(ThemeController& themes)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16),
        _themes(themes),
        _mark(kMarkEdge, /*announced=*/false),
        _textCss(Gtk::CssProvider::create()) {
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
    _text.get_style_context()->add_provider(_textCss, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    column->pack_start(_text, Gtk::PACK_SHRINK);
    pack_start(*column, Gtk::PACK_EXPAND_WIDGET);

    _restyle();
    // Tracked: the connection ends with the splash.
    _themes.signalChanged().connect(sigc::mem_fun(*this, &Splash::_restyle));
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    setSourceColour(cr, _themes.palette().ink);
    cr->paint();
    return Gtk::Box::on_draw(cr);
  }

 private:
  // Runs from the controller's notification, inside GLib's dispatch: nothing may unwind through it.
  void _restyle() {
    try {
      _textCss->load_from_data("label { color: " + cssColour(_themes.palette().text) + "; }");
    } catch (const Glib::Error& e) {
      logLine("root", "splash style refused: " + std::string(e.what()));
    }
    queue_draw();
  }

  ThemeController& _themes;
  BrandMark _mark;
  Gtk::Label _text;
  Glib::RefPtr<Gtk::CssProvider> _textCss;
};

// Decides what the root shows. Without an application state yet, that is always the splash.
class Gate : public Gtk::Box {
 public:
  explicit Gate(ThemeController& themes) {
    set_hexpand(true);
    set_vexpand(true);
    _page = Gtk::manage(new Splash(themes));
    pack_start(*_page, Gtk::PACK_EXPAND_WIDGET);
  }

 private:
  Gtk::Widget* _page = nullptr;
};

}  // namespace

PlimoChatApp::PlimoChatApp(ThemeController& themes, PacedBeat& beat) : _beat(beat) {
  set_name("plimo-chat-app");
  add(*Gtk::manage(new Gate(themes)));
  show_all();
  signal_hierarchy_changed().connect(sigc::mem_fun(*this, &PlimoChatApp::_followToplevel));
}

PlimoChatApp::~PlimoChatApp() { _dropToplevel(); }

void PlimoChatApp::_dropToplevel() {
  for (auto& connection : _toplevelSignals) connection.disconnect();
  _toplevelSignals.clear();
  _toplevel = nullptr;
}

void PlimoChatApp::_followToplevel(Gtk::Widget*) {
  Gtk::Widget* top = get_toplevel();
  auto* window = top != nullptr && top->get_is_toplevel() ? dynamic_cast<Gtk::Window*>(top) : nullptr;
  if (window == _toplevel) return;
  _dropToplevel();
  if (window == nullptr) return;
  _toplevel = window;
  // After GTK's own handlers, so the window's mapped flag and GDK state are already up to date.
  auto report = sigc::mem_fun(*this, &PlimoChatApp::_reportVisibility);
  auto reportEvent = sigc::bind_return(report, false);
  _toplevelSignals.push_back(window->signal_map().connect(report, true));
  _toplevelSignals.push_back(window->signal_unmap().connect(report, true));
  _toplevelSignals.push_back(window->signal_map_event().connect(sigc::hide(reportEvent), true));
  _toplevelSignals.push_back(window->signal_unmap_event().connect(sigc::hide(reportEvent), true));
  _toplevelSignals.push_back(window->signal_window_state_event().connect(sigc::hide(reportEvent), true));
  // A window that is not on screen yet (the first frame is built hidden) counts as hidden until its
  // map arrives.
  _reportVisibility();
}

void PlimoChatApp::_reportVisibility() {
  if (_toplevel == nullptr) return;
  bool visible = _toplevel->get_mapped();
  if (auto gdkWindow = _toplevel->get_window()) {
    const auto hidden = Gdk::WINDOW_STATE_WITHDRAWN | Gdk::WINDOW_STATE_ICONIFIED;
    visible = visible && (gdkWindow->get_state() & hidden) == Gdk::WindowState(0);
  } else {
    visible = false;
  }
  // Called from GTK's signal dispatch: nothing may unwind through it.
  try {
    _beat.setWindowVisible(visible);
  } catch (const std::exception& e) {
    logError("root", e);
  }
}

}  // namespace plimo
