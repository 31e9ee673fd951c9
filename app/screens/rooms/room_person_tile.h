#pragma once

// One person of a room on the room call screen: the avatar in a ring that lights while they speak, a
// mute badge, the name ("Bạn" on the own tile), "Đã chặn" and, on the own tile, "Đang lấy khoá…"
// while the microphone waits for the key. A tap on another person's tile runs `onTap`.

#include <functional>

#include <gtkmm/button.h>
#include <gtkmm/overlay.h>

#include "app/controls/avatar_view.h"
#include "app/records/room_member.h"

namespace plimo::rooms_view {

class RoomPersonTile : public Gtk::Overlay {
 public:
  struct Look {
    RoomPerson person;
    int avatarSize = 72;
    bool waitingKey = false;  // own tile: the microphone is meant to be on, the key is not there
    friend bool operator==(const Look&, const Look&) = default;
  };
  RoomPersonTile(AvatarSources avatars, std::function<void(const RoomPerson&)> onTap);

  // Rebuilds the content only when the look changed; true when it did.
  bool show(const Look& look);
  const Look& look() const { return _look; }

 private:
  void _build();

  // Over the whole tile, taking its presses: a button, so that the menu opens from the keyboard
  // and assistive tools too, while what the tile shows stays readable beneath it.
  Gtk::Button& _press;
  AvatarSources _avatars;
  std::function<void(const RoomPerson&)> _onTap;
  Look _look;
  bool _built = false;
};

}  // namespace plimo::rooms_view
