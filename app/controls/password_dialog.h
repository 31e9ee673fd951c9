#pragma once

// The change-password dialog of the settings page, an in-app popup over the pages: three hidden fields
// (current, new, new again), the error line, "Huỷ" and "Lưu". The new password is checked here (at
// least 8 UTF-16 units as typed, both copies equal); the current one only by the server, whose text
// shows in the error line. The dialog cannot be dismissed directly: Back, Escape and a press on the
// barrier run the close request, which asks first (the shared in-app confirmation) when anything was
// typed; nothing closes it while a save runs. Its route pops with true when the server took the new
// password, false when the person left.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <memory>
#include <optional>
#include <string>

#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/controls/app_text_field.h"
#include "app/state/app_state.h"
#include "toolkit/route.h"

namespace plimo {

// The new password's local check: the error text, or none when it may be sent.
std::optional<std::string> newPasswordProblem(const std::string& fresh, const std::string& again);

class PasswordDialog : public Gtk::Box, public toolkit::PopEntry {
 public:
  explicit PasswordDialog(AppState& state);
  ~PasswordDialog() override;

  // The close request of Back, Escape, the barrier and "Huỷ".
  void requestClose();
  void save();
  bool saving() const { return _saving; }
  // The discard question is open.
  bool asking() const { return _asking; }
  std::optional<std::string> errorText() const { return _error; }

  // Puts the focus in the current password (once the dialog's route has taken the focus).
  void focusFirst() { _current.grab_focus(); }

  // Every pop but the dialog's own goes through the close request.
  bool canPop() const override { return false; }
  void popInvoked(bool didPop) override;

 private:
  bool _dirty() const;
  void _leave(bool changed);
  void _setError(std::optional<std::string> text);
  void _refresh();
  async::Task<void> _ask();
  async::Task<void> _send(std::string current, std::string fresh);

  AppState& _state;
  std::shared_ptr<char> _alive = std::make_shared<char>();
  bool _saving = false;
  bool _asking = false;
  bool _left = false;
  std::optional<std::string> _error;
  Gtk::Label _title;
  AppTextField _current;
  AppTextField _fresh;
  AppTextField _again;
  Gtk::Label _errorLine;
  Gtk::Box _actions{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _cancel;
  Gtk::Button _save;
};

// Shows the dialog on the navigator near `context`; settles with true when the password was changed
// (false at once without a navigator).
async::Deferred<bool> openChangePassword(Gtk::Widget& context, AppState& state);

// The settings row's flow: the dialog, then, when the password was changed and `context` is still
// there, the top notice "Đã đổi mật khẩu. ..." over it.
void showChangePassword(Gtk::Widget& context, AppState& state);

}  // namespace plimo
