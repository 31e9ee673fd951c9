#include "app/screens/avatar/avatar_viewer.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>

#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/popup_route.h"

namespace plimo {

double avatarViewerSide(double width, double height) { return std::min(360.0, std::min(width, height) - 48); }

AvatarViewer::AvatarViewer(AvatarSources sources, int64_t id, std::string name, std::string avatar,
                           std::function<void()> onClose)
    : _avatar(sources, Avatar::Inputs{id, std::move(name), std::move(avatar), 200, false, true}),
      _onClose(std::move(onClose)) {
  toolkit::setControlKey(*this, "avatar-viewer");
  get_accessible()->set_role(Atk::ROLE_PUSH_BUTTON);
  get_accessible()->set_name(_avatar.inputs().name);
  set_visible_window(false);
  set_above_child(true);  // the picture's own window would otherwise take the presses
  set_can_focus(true);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::KEY_PRESS_MASK);
  _avatar.set_halign(Gtk::ALIGN_CENTER);
  _avatar.set_valign(Gtk::ALIGN_CENTER);
  add(_avatar);
  // The whole view is one tap target: a release anywhere closes.
  // The mouse's Back button closes as well.
  signal_button_press_event().connect([this](GdkEventButton* event) {
    if (event->button != 8) return false;
    if (_onClose) _onClose();
    return true;
  });
  signal_button_release_event().connect([this](GdkEventButton* event) {
    if (event->button != 1) return false;
    if (_onClose) _onClose();
    return true;
  });
  signal_map().connect([this] { grab_focus(); });
  show_all();
}

void AvatarViewer::on_size_allocate(Gtk::Allocation& allocation) {
  const double side = std::max(1.0, avatarViewerSide(allocation.get_width(), allocation.get_height()));
  if (side != _avatar.inputs().size && allocation.get_width() > 1) {
    Avatar::Inputs in = _avatar.inputs();
    in.size = side;
    _avatar.setInputs(in);
  }
  Gtk::EventBox::on_size_allocate(allocation);
}

bool AvatarViewer::on_key_press_event(GdkEventKey* event) {
  if (event->keyval == GDK_KEY_Escape) {
    if (_onClose) _onClose();
    return true;
  }
  return Gtk::EventBox::on_key_press_event(event);
}

bool AvatarViewer::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The barrier's 0xE605070F.
  cr->set_source_rgba(0x05 / 255.0, 0x07 / 255.0, 0x0F / 255.0, 0xE6 / 255.0);
  cr->paint();
  return Gtk::EventBox::on_draw(cr);
}

void showAvatarViewer(Gtk::Widget& context, AvatarSources sources, std::string avatar, int64_t id, std::string name) {
  toolkit::Navigator* navigator = toolkit::Navigator::near(context);
  if (!navigator) return;
  auto viewer = std::make_unique<AvatarViewer>(sources, id, std::move(name), std::move(avatar),
                                               [navigator] { navigator->pop(); });
  // A popup is laid out at its natural size: the viewer asks for the whole page area, over which it
  // paints its own barrier.
  viewer->set_size_request(navigator->get_allocated_width(), navigator->get_allocated_height());
  navigator->push(std::make_unique<toolkit::PopupRoute>(std::move(viewer), true, 0.0));
}

}  // namespace plimo
