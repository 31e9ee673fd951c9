#pragma once

// The pin dialog: the message being pinned, who will see the pin and, in a bot chat, the box that
// asks the bot to always remember the message, with a meter of the chat's remember budget before and
// after. It refuses locally what the server would refuse, runs the pin request itself and keeps
// itself open on a remember refusal so that the message can still be pinned without the mark.

#include <exception>
#include <memory>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/label.h>

#include "app/async/task.h"
#include "app/selection/message_actions.h"
#include "toolkit/route.h"

namespace plimo::chat {

// Two bars of the remember budget: the messages and the characters, each with what is remembered
// and what the message at hand would add.
class RememberMeter : public Gtk::Box {
 public:
  RememberMeter(int64_t usedCount, int64_t usedChars, int64_t addCount, int64_t addChars, int64_t maxCount,
                int64_t maxChars, bool labels, bool sideBySide = true);
};

class PinDialog : public Gtk::Box, public toolkit::PopEntry {
 public:
  // What the dialog's route pops with when the request failed otherwise than by a remember refusal.
  struct Failed {
    std::exception_ptr error;
  };
  // `narrow`: the window is narrower than 640 (350 wide at most, meters one above the other).
  PinDialog(selection::PinRequest request, bool narrow);
  ~PinDialog() override;

  bool canPop() const override { return !_busy; }
  // The reason the message cannot be remembered; "" when it can.
  std::string lock() const;
  bool ticked() const { return _remember && lock().empty(); }

 private:
  void _build();
  void _refresh();
  void _toggle();
  async::Task<void> _pin();
  int64_t _chars() const;
  bool _already() const;
  int64_t _baseCount() const;
  int64_t _baseChars() const;
  bool _showRemember() const;

  selection::PinRequest _request;
  bool _narrow;
  bool _busy = false;
  bool _remember;
  std::string _serverCode;
  Gtk::Box* _rememberBox = nullptr;
  Gtk::CheckButton* _check = nullptr;
  Gtk::Label* _rememberTitle = nullptr;
  Gtk::Label* _lockLine = nullptr;
  Gtk::Box* _meterSlot = nullptr;
  Gtk::Button _cancel;
  Gtk::Button _ok;
  Gtk::Label _okLabel;
  bool _refreshing = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Opens the dialog over the window of `context`: true after a successful request, false when it was
// cancelled or dismissed; fails with the request's error otherwise.
async::Task<bool> showPinDialog(Gtk::Widget& context, selection::PinRequest request);

}  // namespace plimo::chat
