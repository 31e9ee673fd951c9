#pragma once

// Avatar: the circular picture of a person, bot, group or account, or its letter tile (a group
// without an avatar: the group tile). With `live` it follows the avatar book for its id. The picture
// is decoded off the loop at its displayed size in physical pixels, from the 128 variant up to 128
// pixels and the 512 one above, and shared through the loader; until it arrives, and when it fails
// (a picture over the loader's pixel bound among them), the fallback tile stands in.

#include <gdkmm/pixbuf.h>
#include <gtkmm/drawingarea.h>

#include <cstdint>
#include <string>

#include "app/async/task.h"

namespace plimo {

class AvatarBook;
class AvatarPictures;

// Where avatars find their ids and pictures: the state's avatar book and the entry's picture loader,
// both of which must outlive every view handed them. Without a book a live view keeps its own avatar
// id; without a loader it shows its fallback tile.
struct AvatarSources {
  AvatarBook* book = nullptr;
  AvatarPictures* pictures = nullptr;
};

class Avatar : public Gtk::DrawingArea {
 public:
  struct Inputs {
    int64_t id = 0;
    std::string name;
    std::string avatar;  // "" for none
    double size = 40;
    bool group = false;
    bool live = true;
    // A preset tile's fallback: a plain disc rather than a letter.
    bool plainFallback = false;
  };

  Avatar(AvatarSources sources, Inputs inputs);

  // Updates only what changed; a new avatar id starts a new picture.
  void setInputs(Inputs inputs);
  const Inputs& inputs() const { return _in; }
  // The avatar id in force (the book's for `live`).
  const std::string& shownAvatar() const { return _avatar; }
  bool showsPicture() const { return bool(_picture); }
  // No picture is on its way: it came, failed to come, or none is asked for.
  bool pictureSettled() const { return !_loading.valid() || _loading.done(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_realize() override;

 private:
  void _refresh();
  void _drawFallback(const Cairo::RefPtr<Cairo::Context>& cr, double size);
  async::Task<void> _load(std::string avatar, int variant, int pixels);

  AvatarSources _sources;
  Inputs _in;
  std::string _avatar;
  int _variant = 0;
  int _pixels = 0;
  Glib::RefPtr<Gdk::Pixbuf> _picture;
  async::Task<void> _loading;  // cancelled when replaced or when the view goes
};

}  // namespace plimo
