#pragma once

// The record bar that takes the composer's place while a chat has a voice take or a held clip: the
// live row (blinking dot, clock, live levels) while recording, the review row that plays the take
// back, and the cancel, pause or resume and send buttons. The bar shows the session's state and
// calls the actions it is given; only listening back goes to the voice player itself.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <sigc++/connection.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task_group.h"
#include "app/screens/voice/voice_painters.h"
#include "app/voice/recording_session.h"
#include "app/voice/voice_player.h"

namespace plimo::voice_views {

// "m:ss" with whole minutes that never roll into hours: 0:00, 1:05, 15:00, 61:01.
std::string clockText(int64_t ms);

// A 10 by 10 red dot whose opacity swings between 1 and 0.25, 700 ms each way, on the frame clock.
class BlinkDot : public Gtk::DrawingArea {
 public:
  // With a session the dot steps on the take's own 50 ms tick, so that it repaints in the frames the
  // clock and the live levels already take; without one, on a 50 ms timer of its own. Either way it
  // stands still while it is not on screen.
  explicit BlinkDot(voice::VoiceSession* session = nullptr);
  ~BlinkDot() override;

  double opacity() const { return _opacity; }
  // The opacity for a moment (monotonic microseconds): 1.0 down to 0.25 and back, 700 ms each way.
  static double opacityAt(int64_t monotonicUs);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;

 private:
  void _step();
  voice::VoiceSession* _session;
  sigc::connection _beat;
  double _opacity = 1;
};

// The take's recorded time, bold with equal-width digits; red from 14:30, 30 s before the take stops.
class RecordClock : public Gtk::Label {
 public:
  explicit RecordClock(voice::VoiceSession& session);
  ~RecordClock() override;

 private:
  void _show();
  voice::VoiceSession& _session;
  sigc::connection _link;
  std::string _shown;
  bool _late = false;
};

// The live recorder's levels in red; repaints alone on every tick of the recording clock.
class LiveWave : public LiveWavePainter {
 public:
  explicit LiveWave(voice::VoiceSession& session);
  ~LiveWave() override;

 private:
  void _levels();
  voice::VoiceSession& _session;
  sigc::connection _link;
};

// One preview item per clip file, so that pausing and resuming a clip's preview finds the same item.
class PreviewItems {
 public:
  const voice::Playable& of(const std::string& path);
  bool ours(const voice::Playable* item, const std::string& path) const;

 private:
  std::map<std::string, voice::Playable> _items;
};

class RecordReview : public Gtk::Box {
 public:
  RecordReview(voice::VoiceSession& session, int64_t chat, voice::VoicePlayer& player, PreviewItems& previews,
               bool boxed);
  ~RecordReview() override;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::optional<voice::RecordedClip> _clip() const;
  bool _ours() const;
  void _show();
  void _toggle();
  async::Task<bool> _open();
  async::Task<void> _seek(double fraction);

  voice::VoiceSession& _session;
  int64_t _chat;
  voice::VoicePlayer& _player;
  PreviewItems& _previews;
  bool _boxed;
  std::optional<std::string> _path;  // the clip the row opened, once opened
  bool _opening = false;
  Gtk::Label _playIcon;
  Gtk::EventBox _seekArea;
  StaticWavePainter _wave;
  Gtk::Label _time;
  std::vector<sigc::connection> _links;
  async::TaskGroup _tasks{"record review"};
};

struct RecordActions {
  std::function<void()> onCancel, onPause, onResume, onSend;
};

class RecordBar : public Gtk::Box {
 public:
  // `wide`: the window is at least 600 px wide.
  RecordBar(voice::VoiceSession& session, int64_t chat, bool wide, RecordActions actions, voice::VoicePlayer& player,
            PreviewItems& previews);

  // The phase the bar shows for its chat; none with a held clip.
  std::optional<voice::RecPhase> phase() const { return _phase; }
  bool wide() const { return _wide; }

 private:
  std::optional<voice::RecPhase> _phase;
  bool _wide;
};

}  // namespace plimo::voice_views
