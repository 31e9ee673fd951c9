#pragma once

#include <cairomm/context.h>
#include <gtkmm/drawingarea.h>

namespace plimo {

// Paints the product mark into the square (0, 0)-(edge, edge) of `cr`. Stateless: the same
// drawing on every call, in every theme.
void paintBrandMark(const Cairo::RefPtr<Cairo::Context>& cr, double edge);

// The painted product mark, a square view `edge` logical pixels across, centred in whatever space
// it gets. Announced to assistive technology as the image "PLIMO Chat" unless `announced` is false
// (where the text next to it already says it).
class BrandMark : public Gtk::DrawingArea {
 public:
  explicit BrandMark(int edge, bool announced = true);

  int edge() const { return _edge; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  int _edge;
};

}  // namespace plimo
