/*
 * Encodes one text into a square grid of modules with libqrencode and draws that grid with Cairo.
 * The constructor does all the encoding, and each early return leaves the width at 0, which is
 * what empty() tests. darkCells and paint only read the stored row-major grid, so a redraw never
 * encodes again.
 */
#include "app/screens/people/qr_modules_painter.h"

#include <glib.h>
#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace plimo {
namespace {

constexpr unsigned int kUtf8Eci = 26;

bool isAlphanumeric(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == ' ' || c == '$' || c == '%' || c == '*' ||
         c == '+' || c == '-' || c == '.' || c == '/' || c == ':';
}

// The one segment's mode: numeric for digits only, alphanumeric for the QR set, else bytes.
QRencodeMode modeOf(const std::string& text) {
  // all_of is true for an empty range, so without this line an empty text would count as numeric.
  if (text.empty()) return QR_MODE_8;
  // Narrowest set first, since digits also belong to the alphanumeric one: "2024" is numeric,
  // "AB-12" alphanumeric, "ab" bytes because that set has no lower case.
  if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) return QR_MODE_NUM;
  if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return isAlphanumeric(c); })) return QR_MODE_AN;
  return QR_MODE_8;
}

struct InputFree {
  void operator()(QRinput* input) const { QRinput_free(input); }
};
struct CodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

QrModulesPainter::QrModulesPainter(std::string text) : _text(std::move(text)) {
  // Version 0 asks for the smallest version that holds the input. The segment is appended as is: the
  // string API would split it into several segments of its own choosing.
  std::unique_ptr<QRinput, InputFree> input(QRinput_new2(0, QR_ECLEVEL_M));
  if (!input) return;
  const bool ascii = std::all_of(_text.begin(), _text.end(), [](unsigned char c) { return c < 0x80; });
  // The header declares the bytes that follow as UTF-8, so it must be appended before the data.
  if (!ascii && QRinput_appendECIheader(input.get(), kUtf8Eci) != 0) return;
  const auto* data = reinterpret_cast<const unsigned char*>(_text.data());
  if (QRinput_append(input.get(), modeOf(_text), static_cast<int>(_text.size()), data) != 0) return;
  std::unique_ptr<QRcode, CodeFree> code(QRcode_encodeInput(input.get()));
  if (!code) {
    g_message("people: the QR encoder refused a text of %zu bytes", _text.size());
    return;
  }
  _width = code->width;
  _dark.resize(static_cast<size_t>(_width) * _width);
  // The low bit of a libqrencode module is its colour; the higher bits describe its role and are
  // dropped.
  for (size_t i = 0; i < _dark.size(); ++i) _dark[i] = (code->data[i] & 1) != 0;
}

std::vector<std::pair<int, int>> QrModulesPainter::darkCells() const {
  std::vector<std::pair<int, int>> cells;
  for (int row = 0; row < _width; ++row) {
    for (int column = 0; column < _width; ++column) {
      if (_dark[static_cast<size_t>(row) * _width + column]) cells.emplace_back(row, column);
    }
  }
  return cells;
}

void QrModulesPainter::paint(const Cairo::RefPtr<Cairo::Context>& canvas, double size) const {
  if (empty()) return;
  const double cell = size / _width;
  canvas->save();
  canvas->set_antialias(Cairo::ANTIALIAS_NONE);
  canvas->set_source_rgb(0, 0, 0);
  // Columns run along x and rows along y: with size 210 and 21 modules, (row 2, column 3) starts
  // at x 30, y 20.
  for (const auto& [row, column] : darkCells()) canvas->rectangle(column * cell, row * cell, cell + 0.5, cell + 0.5);
  canvas->fill();
  canvas->restore();
}

}  // namespace plimo
