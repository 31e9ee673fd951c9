#pragma once

// The change-password dialog of the settings page: three hidden fields (current, new, new again), the
// error line, "Huỷ" and "Lưu". The new password is checked here (at least 8 UTF-16 units as typed,
// both copies equal); the current one only by the server, whose text shows in the error line. The
// dialog cannot be dismissed directly: Escape and the window's close button ask first when anything
// was typed, and nothing closes it while a save runs.
//
// The dialog tells its end once through `onDone`: true when the server took the new password, false
// when the person left. The owner drops the dialog once `onDone` has returned (on an idle turn),
// never from within it.

#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/async/task.h"
#include "app/controls/app_text_field.h"

namespace plimo {

// The new password's local check: the error text, or none when it may be sent.
std::optional<std::string> newPasswordProblem(const std::string& fresh, const std::string& again);

class PasswordDialog : public Gtk::Dialog {
 public:
  PasswordDialog(AppState& state, std::function<void(bool changed)> onDone);
  ~PasswordDialog() override;

  // The close request of Escape, the close button and "Huỷ".
  void requestClose();
  void save();
  bool saving() const { return _saving; }
  std::optional<std::string> errorText() const { return _error; }
  // The discard question while it is open (tests answer it); null otherwise.
  Gtk::MessageDialog* discardQuestion() { return _discard.get(); }

 protected:
  bool on_delete_event(GdkEventAny* event) override;

 private:
  bool _dirty() const;
  void _leave(bool changed);
  void _setError(std::optional<std::string> text);
  void _refresh();
  async::Task<void> _send(std::string current, std::string fresh);

  AppState& _state;
  std::function<void(bool)> _onDone;
  std::shared_ptr<char> _alive = std::make_shared<char>();
  bool _saving = false;
  bool _left = false;
  std::optional<std::string> _error;
  AppTextField _current;
  AppTextField _fresh;
  AppTextField _again;
  Gtk::Label _errorLine;
  Gtk::Button* _cancel = nullptr;
  Gtk::Button* _save = nullptr;
  // Stands for the shared in-app confirmation until the dialog can use it.
  std::unique_ptr<Gtk::MessageDialog> _discard;
};

// Shows the dialog over `parent`; when the password was changed, `notice` receives the text of the
// top notice ("Đã đổi mật khẩu. ..."), which the caller shows (TopNotice::show on a widget of its own
// page, which it knows to be alive). The dialog frees itself.
void showChangePassword(Gtk::Window& parent, AppState& state, std::function<void(const std::string&)> notice);

}  // namespace plimo
