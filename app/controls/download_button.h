#pragma once

// The small round button in the corner of a video: starts the file's download, shows its progress as
// a ring with a percentage, cancels it (asking first for a large file) and confirms a finished
// download with a check mark for 2 s. It downloads nothing itself: it follows the progress it is
// given and runs the actions of its creator.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/drawingarea.h>
#include <gtkmm/gesturemultipress.h>
#include <sigc++/connection.h>

#include "app/async/clock.h"
#include "app/transfers/download_progress.h"

namespace plimo {

// The frame-clock tick of a spinning ring: present only while `spinning` says the ring turns, so a
// still button lets the window sleep. `follow` is asked again on every change of what is shown.
class SpinTick {
 public:
  SpinTick(Gtk::Widget& widget, std::function<bool()> spinning, double& spin);
  ~SpinTick();
  SpinTick(const SpinTick&) = delete;
  SpinTick& operator=(const SpinTick&) = delete;

  void follow();
  bool ticking() const { return _tick != 0; }

 private:
  Gtk::Widget& _widget;
  std::function<bool()> _spinning;
  double& _spin;
  guint _tick = 0;
};

// Redraws `widget` and has `tick` follow at each change of `progress` (null: never); the caller
// cuts the connection when it goes, as the progress outlives it.
sigc::connection followProgress(Gtk::Widget& widget, const std::shared_ptr<DownloadProgressNotifier>& progress,
                                SpinTick& tick);

// The download sign (an arrow down onto a tray) centred on (cx, cy) as a path, to be stroked.
void addDownloadArrow(const Cairo::RefPtr<Cairo::Context>& cr, double cx, double cy);

// The percentage a progress shows ("13%"), none while waiting or while the total is unknown.
std::optional<std::string> downloadPercent(const std::optional<DownloadProgress>& progress);

class DownloadButton : public Gtk::DrawingArea {
 public:
  static constexpr int kEdge = 36;
  static constexpr int64_t kAskAboveBytes = 52428800;
  static constexpr async::Millis kDoneShown{2000};

  // `clock` times the check mark and outlives the button; `progress` may be null.
  DownloadButton(async::Clock& clock, std::shared_ptr<DownloadProgressNotifier> progress, int64_t size,
                 std::function<void()> download, std::function<void()> cancel);
  ~DownloadButton() override;

  // Follows another progress from now on (its first look counts as a change).
  void setProgress(std::shared_ptr<DownloadProgressNotifier> progress);

  bool busy() const;
  bool justDone() const { return _justDone; }
  bool asking() const { return _asking; }
  std::string label() const;
  std::string tooltip() const;
  // Whether the button holds a frame-clock tick (only while its ring spins).
  bool ticking() const { return _tick.ticking(); }
  // The tap, as a click on the button runs it.
  void tap();

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::optional<DownloadProgress> _value() const;
  void _changed();
  void _describe();

  std::shared_ptr<DownloadProgressNotifier> _progress;
  int64_t _size;
  std::function<void()> _download;
  std::function<void()> _cancel;
  std::optional<DownloadPhase> _lastPhase;
  bool _justDone = false;
  bool _asking = false;
  async::Timer _doneTimer;
  sigc::connection _listening;
  Glib::RefPtr<Gtk::GestureMultiPress> _press;
  double _spin = 0;
  SpinTick _tick;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The file tile's 28 x 28 download mark: a spinner while waiting (or running without a total), a ring
// at the received share while running, else a file sign.
class DownloadRing : public Gtk::DrawingArea {
 public:
  DownloadRing(std::shared_ptr<DownloadProgressNotifier> progress, uint32_t argb);
  ~DownloadRing() override;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 public:
  bool ticking() const { return _tick.ticking(); }

 private:
  std::shared_ptr<DownloadProgressNotifier> _progress;
  uint32_t _argb;
  sigc::connection _listening;
  double _spin = 0;
  SpinTick _tick;
};

}  // namespace plimo
