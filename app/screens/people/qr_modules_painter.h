#pragma once

// A QR code (Model 2) of one text, encoded once as a single segment at error correction level M in the
// smallest version that holds it, and painted as black squares that overlap their neighbours by half
// a pixel so that no seams show between modules.

#include <cairomm/context.h>

#include <string>
#include <utility>
#include <vector>

namespace plimo {

class QrModulesPainter {
 public:
  // A text the encoder refuses (too long for the largest version) leaves the painter empty: it then
  // paints nothing and has no modules, so a page never fails over its code.
  explicit QrModulesPainter(std::string text);

  const std::string& text() const { return _text; }
  bool empty() const { return _width == 0; }
  // The number of modules on a side: 4 × version + 17, 0 when empty.
  int moduleCount() const { return _width; }
  // Every dark (row, column), rows outer, from the top left.
  std::vector<std::pair<int, int>> darkCells() const;
  // Paints the code into the square of `size` at the origin.
  void paint(const Cairo::RefPtr<Cairo::Context>& canvas, double size) const;

 private:
  std::string _text;
  int _width = 0;
  std::vector<bool> _dark;
};

}  // namespace plimo
