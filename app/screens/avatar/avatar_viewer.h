#pragma once

// The avatar viewer: an avatar's picture large and centred over a dark barrier; a tap anywhere,
// Escape or Back closes it. Swipe-to-close is off on this desktop (pictureSwipeToClose()).

#include <gtkmm/eventbox.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/controls/avatar_view.h"

namespace plimo {

// The picture's side for the space available: at most 360, else the smaller side less 48.
double avatarViewerSide(double width, double height);

class AvatarViewer : public Gtk::EventBox {
 public:
  AvatarViewer(AvatarSources sources, int64_t id, std::string name, std::string avatar, std::function<void()> onClose);
  Avatar& avatar() { return _avatar; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Avatar _avatar;
  std::function<void()> _onClose;
};

// Opens the viewer over the pages of `context`'s navigator; `avatar` is the id the book holds for
// `id`. Nothing when there is no navigator.
void showAvatarViewer(Gtk::Widget& context, AvatarSources sources, std::string avatar, int64_t id, std::string name);

}  // namespace plimo
