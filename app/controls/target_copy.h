#pragma once

// A drawn image kept on the kind of surface it is painted to: on a window, a surface the display
// server holds. Painting an image surface onto a window sends all its pixels to the server at each
// paint; a view that repaints a small picture at every frame (a turning ring, a fading frame) would
// send it at every frame. The copy is made again only when the image or the target's device changes.

#include <cairomm/context.h>
#include <cairomm/surface.h>

namespace plimo {

class TargetCopy {
 public:
  // `image` as a surface like the target of `cr` (the image itself when that target is an image).
  Cairo::RefPtr<Cairo::Surface> of(const Cairo::RefPtr<Cairo::Context>& cr, const Cairo::RefPtr<Cairo::ImageSurface>& image);

 private:
  Cairo::RefPtr<Cairo::Surface> _held;
  Cairo::RefPtr<Cairo::ImageSurface> _heldOf;
};

}  // namespace plimo
