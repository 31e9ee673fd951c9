#include "app/controls/theme_fade.h"

#include <gtkmm/container.h>
#include <gtkmm/box.h>
#include <gtkmm/settings.h>

#include <algorithm>
#include <exception>

#include "app/kit/log.h"
#include "toolkit/control_key.h"
#include "toolkit/tick_source.h"

namespace plimo {

// The photograph, stretched over the whole host, at one minus the fade's value. A box, not a drawing
// area: it has no window of its own that could take presses.
class ThemeFade::Shot : public Gtk::Box {
 public:
  Shot(Cairo::RefPtr<Cairo::ImageSurface> image, toolkit::RouteMotion& fade) : _image(std::move(image)), _fade(fade) {
    toolkit::setControlKey(*this, "theme-fade-shot");
    // Not a control: nothing to announce.
    get_accessible()->set_role(Atk::ROLE_REDUNDANT_OBJECT);
    _tick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
      queue_draw();
      return true;
    });
  }
  ~Shot() override { toolkit::removeTickCallback(*this, _tick); }

  const Cairo::RefPtr<Cairo::ImageSurface>& image() const { return _image; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double width = std::max(1, _image->get_width());
    const double height = std::max(1, _image->get_height());
    cr->scale(get_allocated_width() / width, get_allocated_height() / height);
    cr->set_source(_image, 0, 0);
    cr->paint_with_alpha(std::clamp(1.0 - _fade.value(), 0.0, 1.0));
    return true;
  }

 private:
  Cairo::RefPtr<Cairo::ImageSurface> _image;
  toolkit::RouteMotion& _fade;
  guint _tick = 0;
};

ThemeFade::ThemeFade(ThemeController& controller, toolkit::OverlayHost& host)
    : _host(host), _fade(host.clock(), kFade) {
  _revision = controller.signalRevision().connect(sigc::mem_fun(*this, &ThemeFade::_capture));
  _fade.signalStatus().connect([this](toolkit::MotionStatus status) {
    if (status == toolkit::MotionStatus::completed) _drop();
  });
}

ThemeFade::~ThemeFade() {
  _revision.disconnect();
  _fade.stop();
  _drop();
}

bool ThemeFade::showing() const { return _shot != nullptr && _host.holds(*_shot); }

void ThemeFade::_capture(int) {
  // Runs inside the controller's swap, before the new palette is in force: nothing may unwind
  // through it, and a failure only means the palettes switch without a fade.
  try {
    const bool animations = Gtk::Settings::get_default()->property_gtk_enable_animations().get_value();
    const int width = _host.get_allocated_width();
    const int height = _host.get_allocated_height();
    if (!animations || !_host.get_mapped() || width <= 1 || height <= 1) return;
    // What was changed in this turn is laid out first: GTK draws only what it has laid out.
    if (auto* top = dynamic_cast<Gtk::Container*>(_host.get_toplevel())) top->check_resize();
    const int scale = std::max(1, _host.get_scale_factor());
    auto image = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width * scale, height * scale);
    {
      auto cr = Cairo::Context::create(image);
      cr->scale(scale, scale);
      // The host as it shows now, a photograph that may still lie on it included.
      gtk_widget_draw(GTK_WIDGET(_host.gobj()), cr->cobj());
    }
    image->flush();
    _drop();
    _shot = std::make_unique<Shot>(image, _fade);
    _host.insert(toolkit::OverlayLayer::fade, *_shot, {}, /*passThrough=*/true);
    _shot->show();
    _fade.setValue(0);
    _fade.forward();
  } catch (const std::exception& e) {
    logError("theme", e);
  }
}

void ThemeFade::_drop() {
  if (!_shot) return;
  _host.remove(*_shot);
  _shot.reset();
}

}  // namespace plimo
