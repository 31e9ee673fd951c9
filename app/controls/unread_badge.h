#pragma once

// The unread badge of the home lists: a pill 22 px high, at least as wide, with the count up to 99 and
// "99+" from 100 on, in the accent fill, the muted badge colour when muted, or the danger colour for
// missed calls. Assistive tools read it as one node ("{n} tin chưa đọc").

#include <gtkmm/drawingarea.h>

#include <cstdint>
#include <string>

namespace plimo {

class UnreadBadge : public Gtk::DrawingArea {
 public:
  UnreadBadge();
  void set(int64_t count, bool muted, bool calls = false);
  // Draws the badge at `scale` of its size about its own centre (the rail's badges are at 0.8).
  void setScale(double scale);
  int64_t count() const { return _count; }
  bool muted() const { return _muted; }
  // The pill's colour in the current palette: rose for calls, the muted badge colour, else the accent.
  uint32_t fill() const;
  const std::string& text() const { return _text; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  int64_t _count = 0;
  bool _muted = false;
  bool _calls = false;
  double _scale = 1;
  std::string _text;

  void _measure();
};

}  // namespace plimo
