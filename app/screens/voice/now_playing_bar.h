#pragma once

// The now-playing bar above the home chat list and inside a chat: play and pause, the title of what
// plays (a click opens it), the rate chip, a close button and a thin progress line along the bottom.
// It takes no space while nothing plays or while a preview plays.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <sigc++/connection.h>

#include <functional>
#include <optional>
#include <vector>

#include "app/async/clock.h"
#include "app/async/task_group.h"
#include "app/state/app_state.h"
#include "app/voice/playable.h"
#include "app/voice/voice_player.h"

namespace plimo::voice_views {

// The bar's progress line: the played fraction of the current item in the accent colour. It follows
// the player only while its place lets playback move and it is shown; a read-aloud moves at most
// about once a second.
class PlaybackProgress : public Gtk::DrawingArea {
 public:
  PlaybackProgress(voice::VoicePlayer& player, async::Clock& clock);
  ~PlaybackProgress() override;

  void setSpeech(bool speech);
  // Whether the place lets playback move (PlaybackMotion).
  void setSwitch(bool on);
  double done() const { return _done; }
  bool attached() const { return !_links.empty(); }
  int paints() const { return _paints; }
  // The fraction the player gives now.
  double fraction() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;

 private:
  void _attachIfOn();
  void _detach();
  void _refresh();
  void _position();

  voice::VoicePlayer& _player;
  async::Timer _timer;
  bool _speech = false;
  bool _on = true;
  double _done = 0;
  int _paints = 0;
  sigc::connection _deferred;
  std::vector<sigc::connection> _links;
};

class NowPlayingBar : public Gtk::Box {
 public:
  using OnOpen = std::function<void(const voice::Playable&)>;
  NowPlayingBar(AppState& state, bool glass, OnOpen onOpen);
  ~NowPlayingBar() override;

  PlaybackProgress& progress() { return _progress; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_hierarchy_changed(Gtk::Widget* previous) override;

 private:
  void _changed();
  void _showTitle();
  void _toggle();
  void _motion();

  AppState& _state;
  voice::VoicePlayer& _player;
  bool _glass;
  OnOpen _onOpen;
  Gtk::Box _row{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Button _play;
  Gtk::Label _playIcon;
  Gtk::EventBox _titleArea;
  Gtk::Label _title;
  Gtk::Button _rate;
  Gtk::Label _rateText;
  Gtk::Button _close;
  PlaybackProgress _progress;
  sigc::connection _titleIdle;
  sigc::connection _motionLink;
  std::vector<sigc::connection> _links;
  async::TaskGroup _tasks{"now playing"};
};

}  // namespace plimo::voice_views
