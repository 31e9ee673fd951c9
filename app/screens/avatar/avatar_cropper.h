#pragma once

// The avatar cropper page: the picked picture under a circular frame, placed with drags, the wheel,
// double clicks, the zoom controls or the keyboard, and rendered as a square PNG of 64 to 1024 pixels.
// Pictures that are too large or damaged show a message instead; nothing here talks to a server.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/gesturemultipress.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/api/avatar_crop.h"
#include "app/async/task.h"

namespace plimo {

struct AvatarCrop {
  std::string bytes;  // PNG
  std::string name = "avatar.png";
};

class AvatarCropper : public Gtk::Box {
 public:
  // `onClose` gets the crop, or none when the user cancels; it is called at most once.
  AvatarCropper(std::string bytes, std::function<void(std::optional<AvatarCrop>)> onClose);
  ~AvatarCropper() override;

  bool ready() const { return _geometry.has_value(); }
  bool failed() const { return _failed; }
  std::optional<int> tooBig() const { return _tooBig; }
  const CropGeometry* geometry() const { return _geometry ? &*_geometry : nullptr; }

  void setZoom(double zoom, CropPoint around = {});
  void moveBy(CropPoint delta);
  // Renders the crop and closes with it; nothing while decoding, failed, too big or busy.
  void done();

 protected:
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_button_press_event(GdkEventButton* event) override;

 private:
  async::Task<void> _decode(std::string bytes);
  void _show();
  void _changed();
  void _close(std::optional<AvatarCrop> crop);
  bool _drawStage(const Cairo::RefPtr<Cairo::Context>& cr);
  bool _drawPreview(const Cairo::RefPtr<Cairo::Context>& cr, int side);
  double _frame() const;
  // Paints the picture scaled by `k` (screen pixels per picture pixel) at the context's origin, from
  // the smallest ready copy that still has enough pixels for it.
  void _paintPicture(const Cairo::RefPtr<Cairo::Context>& cr, double k);

  std::function<void(std::optional<AvatarCrop>)> _onClose;
  async::GObjectPtr<GdkPixbuf> _image;
  // The picture ready to paint, at full size and reduced: made once, off the loop. Converting a
  // picture of millions of pixels at every frame made each frame outlast the frame clock's interval.
  std::shared_ptr<cairo_surface_t> _full;
  std::shared_ptr<cairo_surface_t> _reduced;
  std::optional<CropGeometry> _geometry;
  bool _failed = false;
  std::optional<int> _tooBig;
  bool _busy = false;
  bool _closed = false;
  // The drag in progress: zoom and pan when it began, and its start in frame diameters.
  double _startZoom = 1;
  CropPoint _startPan;
  CropPoint _startFocal;

  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Button _cancelIcon;
  Gtk::Label _title;
  Gtk::Spinner _ring;
  Gtk::Label _message;
  Gtk::DrawingArea _stage;
  Gtk::Box _controls{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box _zoomRow{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Button _zoomOut;
  Gtk::Scale _zoom;
  Gtk::Button _zoomIn;
  Gtk::Box _previewRow{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::DrawingArea _previews[3];
  Gtk::Label _hint;
  Gtk::Box _buttons{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Button _cancel;
  Gtk::Button _use;
  Glib::RefPtr<Gtk::GestureDrag> _drag;
  Glib::RefPtr<Gtk::GestureMultiPress> _taps;
  bool _syncingSlider = false;
  async::Task<void> _decoding;
};

}  // namespace plimo
