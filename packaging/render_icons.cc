// Draws the application icon for the desktop's icon theme from the product mark the application
// paints itself: one PNG per size and one SVG, into the hicolor layout under the folder given.
// Usage: plimo_render_icons <folder> <name> <size>...

#include <cairomm/context.h>
#include <cairomm/surface.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/controls/brand_mark.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: plimo_render_icons <folder> <name> <size>...\n";
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::string name = argv[2];
  try {
    for (int i = 3; i < argc; ++i) {
      const int edge = std::atoi(argv[i]);
      if (edge <= 0) throw std::runtime_error(std::string("not a size: ") + argv[i]);
      const std::string size = std::to_string(edge);
      const std::filesystem::path folder = root / (size + "x" + size) / "apps";
      std::filesystem::create_directories(folder);
      auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, edge, edge);
      plimo::paintBrandMark(Cairo::Context::create(surface), edge);
      surface->write_to_png((folder / (name + ".png")).string());
    }
    const std::filesystem::path scalable = root / "scalable" / "apps";
    std::filesystem::create_directories(scalable);
    {
      auto svg = Cairo::SvgSurface::create((scalable / (name + ".svg")).string(), 64, 64);
      plimo::paintBrandMark(Cairo::Context::create(svg), 64);
      svg->finish();
    }
  } catch (const std::exception& error) {
    std::cerr << "plimo_render_icons: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
