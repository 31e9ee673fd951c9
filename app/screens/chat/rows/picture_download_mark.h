#pragma once

// The face of the picture viewer's download button: the download sign; while the download waits, a
// turning ring; while it runs, a ring filled to the received share (turning while the total is not
// known). It holds a frame-clock tick only while the ring turns.

#include <memory>
#include <optional>

#include <gtkmm/drawingarea.h>
#include <sigc++/connection.h>

#include "app/controls/download_button.h"
#include "app/transfers/download_progress.h"

namespace plimo::chat {

class PictureDownloadMark : public Gtk::DrawingArea {
 public:
  enum class Look { sign, turning, share };

  // `progress` may be null (the sign only).
  explicit PictureDownloadMark(std::shared_ptr<DownloadProgressNotifier> progress);
  ~PictureDownloadMark() override;

  Look look() const;
  // The received share shown, while the look is `share`.
  std::optional<double> share() const;
  bool ticking() const { return _tick.ticking(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::shared_ptr<DownloadProgressNotifier> _progress;
  sigc::connection _listening;
  double _spin = 0;
  SpinTick _tick;
};

}  // namespace plimo::chat
