#pragma once

// The full view of the one call the controller holds: the peer, one status line, the controls of the
// phase and, on demand, a panel laid over it (verification emoji, quality, quick replies, an own
// message), the rating card after a call and the microphone help. Always drawn dark, whatever the
// application's theme. The screen keeps only the open panel, the own message and a sending flag;
// everything else it reads from the controller on each change.

#include <functional>
#include <optional>
#include <string>

#include <glibmm/refptr.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/textbuffer.h>

#include "app/controls/shown_ticker.h"
#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/calls/call_controller.h"
#include "app/controls/avatar_view.h"

namespace plimo::calls_view {

enum class CallPanel { none, emoji, quality, reply, compose };

class CallScreen : public Gtk::Overlay {
 public:
  struct Hooks {
    std::function<void()> minimise;
    std::function<void()> dismissMicHelp;
    // Sends a text to the one-to-one chat `chat` (the peer's id).
    std::function<async::Task<void>(int64_t chat, std::string text)> sendReply;
    // The audio device chip over the buttons of a live call; none: no chip.
    std::function<Gtk::Widget*()> deviceChip;
    AvatarSources avatars;
  };

  // `clock` and `controller` outlive the screen (another controller comes through setController).
  CallScreen(async::Clock& clock, calls::CallController& controller, Hooks hooks);
  ~CallScreen() override;

  void setController(calls::CallController& controller);
  CallPanel panel() const { return _panel; }
  bool sending() const { return _sending; }
  // The own message being written in the compose panel.
  Glib::RefPtr<Gtk::TextBuffer> ownText() const { return _own; }

 private:
  void _listen();
  void _changed();
  void _rebuild();
  void _tick();
  void _open(CallPanel panel);
  void _close();
  void _replyWith(std::string text);
  async::Task<void> _reply(std::string text);

  void _topStrip(Gtk::Box& page);
  void _middle(Gtk::Box& page);
  void _controls(Gtk::Box& page);
  void _panelOver();

  async::Clock& _clock;
  calls::CallController* _controller;
  Hooks _hooks;
  sigc::connection _listening;
  ShownTicker _second;  // the shared second ticker, while shown and the call runs
  CallPanel _panel = CallPanel::none;
  Glib::RefPtr<Gtk::TextBuffer> _own;
  bool _sending = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  Gtk::Box* _page = nullptr;
  Gtk::Widget* _over = nullptr;
  Gtk::Label* _status = nullptr;
  int _width = 0;
};

}  // namespace plimo::calls_view
