#pragma once

// A picture that can be zoomed from 1 to 6 times (Ctrl + wheel around the pointer, a pinch) and, while
// zoomed, panned by dragging, never so far that the picture leaves more of the view empty than at
// scale 1. At scale 1 it keeps no drags for itself.

#include <gdkmm/pixbuf.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/gesturezoom.h>
#include <sigc++/signal.h>

namespace toolkit {

class ZoomView : public Gtk::DrawingArea {
 public:
  static constexpr double kMinScale = 1.0;
  static constexpr double kMaxScale = 6.0;
  // Above this the view counts as zoomed.
  static constexpr double kZoomedAbove = 1.01;

  ZoomView();

  void setPicture(Glib::RefPtr<Gdk::Pixbuf> picture);
  const Glib::RefPtr<Gdk::Pixbuf>& picture() const { return _picture; }
  double scale() const { return _scale; }
  double panX() const { return _panX; }
  double panY() const { return _panY; }
  bool zoomed() const { return _scale >= kZoomedAbove; }
  // Sets the scale around the point (x, y) of the view, clamped to 1..6; the pan stays bounded.
  void zoomAt(double scale, double x, double y);
  void panBy(double dx, double dy);
  void reset();
  // Where the picture is drawn: its rectangle in the view's coordinates.
  Gdk::Rectangle pictureRect() const;

  sigc::signal<void(double)>& zoomChanged() { return _zoomChanged; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_scroll_event(GdkEventScroll* event) override;

 private:
  void _bound();
  // The picture's size at scale 1 (contained in the view).
  std::pair<double, double> _fitted() const;

  Glib::RefPtr<Gdk::Pixbuf> _picture;
  double _scale = 1.0;
  double _panX = 0;
  double _panY = 0;
  double _pinchFrom = 1.0;
  double _dragX = 0;
  double _dragY = 0;
  Glib::RefPtr<Gtk::GestureDrag> _drag;
  Glib::RefPtr<Gtk::GestureZoom> _pinch;
  sigc::signal<void(double)> _zoomChanged;
};

}  // namespace toolkit
