#pragma once

// The page with the user's own QR code: the account's picture and names, a code of the public person
// link on a white plate, and a button that copies the link. The desktop page has no scanner, so it
// always closes without a scanned link.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <optional>
#include <string>

#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/controls/avatar_view.h"
#include "app/screens/people/qr_modules_painter.h"
#include "app/screens/people/scanned_link.h"

namespace plimo {

class AppState;

// A square that paints the QR code of one text.
class QrCodeView : public Gtk::DrawingArea {
 public:
  QrCodeView(std::string text, int size);
  const QrModulesPainter& painter() const { return _painter; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& canvas) override;

 private:
  QrModulesPainter _painter;
  int _size;
};

class MyQrScreen : public Gtk::Box {
 public:
  static constexpr int kCodeSize = 208;

  explicit MyQrScreen(AppState& state, AvatarSources avatars = {});

  const std::string& link() const { return _link; }

 private:
  void _share();

  AppState& _state;
  std::string _link;
  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _back;
  Gtk::Label _title;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL, 12};
};

// Pushes the page on the navigator near `context`; yields the scanned link it closes with, which on
// this desktop is always none.
async::Deferred<std::optional<ScannedLink>> pushMyQr(Gtk::Widget& context, AppState& state, AvatarSources avatars = {});

// The settings row's road: pushes the page and, when it comes back with a link while `context` is
// shown, opens the link and then runs `afterOpen` (which closes a settings panel).
async::Task<void> showMyQr(Gtk::Widget& context, AppState& state, AvatarSources avatars, std::function<void()> afterOpen);

}  // namespace plimo
