#pragma once

// A compact outlined chip that shows a short text (a user name, an id) and copies it on a click,
// confirming with "Đã sao chép" in place of the text for 1600 ms. The chip keeps its width in both
// states. Assistive tools read it as a button named "Sao chép {text}", then "Đã sao chép {text}".

#include <optional>
#include <string>

#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>

#include "app/appearance/plimo_palette.h"
#include "app/async/clock.h"

namespace plimo::chat {

class RoundedBox;

struct CopyChipLook {
  std::optional<Argb> color;   // the text colour; the palette's teal text when none
  std::optional<Argb> fill;    // the raised panel colour when none
  std::optional<Argb> border;  // the line colour when none
};

class CopyChip : public Gtk::Button {
 public:
  static constexpr int kCopiedMs = 1600;

  // `text` is copied and names the chip; `label` is shown. The clock outlives the chip.
  CopyChip(async::Clock& clock, std::string text, std::string label, CopyChipLook look = {});

  bool copied() const { return _copied; }
  // Back to the text at once (another chip of the same row took the copied mark).
  void clearCopied();

 protected:
  void on_clicked() override;

 private:
  void _show(bool copied);

  async::Timer _timer;
  std::string _text;
  CopyChipLook _look;
  bool _copied = false;
  RoundedBox* _chip = nullptr;
  Gtk::Stack* _texts = nullptr;
  Gtk::Image* _icon = nullptr;
};

// The fill of a chip in its copied state: teal at 16 % on a dark palette, the panel on a light one.
Argb copiedChipFill(const PlimoPalette& palette);

}  // namespace plimo::chat
