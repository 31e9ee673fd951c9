/*
 * Hands back an image in a form that suits the context's target, keeping one copy together with
 * the image it was made from. Images are compared by object, so changed pixels need a new surface
 * object to be seen, and two images used in turn would be copied at every call.
 */
#include "app/controls/target_copy.h"

namespace plimo {

Cairo::RefPtr<Cairo::Surface> TargetCopy::of(const Cairo::RefPtr<Cairo::Context>& cr,
                                             const Cairo::RefPtr<Cairo::ImageSurface>& image) {
  cairo_surface_t* target = cairo_get_target(cr->cobj());
  if (cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE) return image;
  if (!_held || _heldOf != image || cairo_surface_get_device(_held->cobj()) != cairo_surface_get_device(target)) {
    const int width = image->get_width(), height = image->get_height();
    // The create call already returns a reference of ours; true tells the wrapper to take it over
    // rather than add another, which would leak the surface.
    _held = Cairo::RefPtr<Cairo::Surface>(
        new Cairo::Surface(cairo_surface_create_similar(target, CAIRO_CONTENT_COLOR_ALPHA, width, height), true));
    auto copy = Cairo::Context::create(_held);
    copy->set_source(image, 0, 0);
    copy->set_operator(Cairo::OPERATOR_SOURCE);
    copy->paint();
    double x = 1, y = 1;
    cairo_surface_get_device_scale(image->cobj(), &x, &y);
    cairo_surface_set_device_scale(_held->cobj(), x, y);
    _heldOf = image;
  }
  return _held;
}

}  // namespace plimo
