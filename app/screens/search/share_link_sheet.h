#pragma once

// The share-link sheet: a dialog in which the user creates a share link for one file or album of a
// chat (create mode), or looks at and changes an existing one (edit mode: its address, access,
// counters, password, expiry, turning it off). Every write goes through one frame: the controls that
// write are disabled while one runs, a failure shows its text at its own control, and the link the
// service returns is taken as the new truth. A typed password is never lost silently: closing asks
// first.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/togglebutton.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/controls/app_text_field.h"
#include "app/records/chat_file.h"
#include "app/records/chat_message.h"
#include "app/records/share_link.h"
#include "toolkit/route.h"

namespace plimo {

class AppState;

struct ShareSheetArgs {
  ChatFile file;  // for an album: the file the user picked in it
  bool album = false;
  std::optional<ShareLink> link;  // none: the sheet looks it up
  std::function<void()> onOpenChat;  // after the sheet closed, from "Mở chat chứa tệp"
  std::optional<int64_t> albumBytes;
  int64_t albumCount = 0;
  std::optional<ChatMessage> albumMessage;  // the message the user picked
};

// Opens the sheet on the root navigator (440 wide, at most the window's height less 48) and ends
// when it has closed. `context` and `app` must outlive the sheet.
async::Task<void> showShareLinkSheet(Gtk::Widget& context, AppState& app, ShareSheetArgs args);

enum class SheetAction { none, lookup, create, expiry, password, removePassword, turnOff };

class ShareLinkSheet : public Gtk::Box, private toolkit::PopEntry {
 public:
  // `args` as resolved by showShareLinkSheet.
  ShareLinkSheet(AppState& app, ShareSheetArgs args);
  ~ShareLinkSheet() override;

  // Closes the sheet, asking first while a typed password would be lost; `afterClose` runs once it
  // has closed.
  async::Task<void> close(std::function<void()> afterClose = {});

  const std::optional<ShareLink>& link() const { return _link; }
  bool busy() const { return _busy; }
  const std::optional<std::string>& error() const { return _error; }
  SheetAction errorAction() const { return _errorAction; }
  std::optional<int64_t> expiryDays() const { return _expiryDays; }
  AppTextField& password() { return _password; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previous) override;

 private:
  bool canPop() const override { return !_hasUnsavedPassword(); }
  void popInvoked(bool didPop) override;
  bool _hasUnsavedPassword() const { return !_password.get_text().empty() && !_closing; }
  bool _shown() const { return !*_gone; }
  toolkit::Route* _route() const;

  void _render();
  void _renderNow();
  Gtk::Widget* _header();
  Gtk::Widget* _banner();
  Gtk::Widget* _createControls();
  Gtk::Widget* _editControls();
  Gtk::Widget* _passwordField();
  Gtk::Widget* _expiry();
  Gtk::Widget* _errorPlace(SheetAction action);
  Gtk::Button* _button(const std::string& key, const std::string& label, bool primary, const char* icon = nullptr,
                       bool danger = false);

  void _accept(const ShareLink& link);
  void _setError(std::exception_ptr failure, SheetAction action);
  void _clearError();
  // The write frame: nothing while busy; busy meanwhile; a failure shown at `action`.
  void _write(SheetAction action, std::function<async::Task<void>()> body);
  async::Task<void> _runWrite(SheetAction action, std::function<async::Task<void>()> body);
  async::Task<void> _lookup();
  void _create();
  void _setExpiry(std::optional<int64_t> days);
  void _savePassword();
  async::Task<void> _removePassword();
  async::Task<void> _turnOff();
  void _copy();
  void _clearPassword();
  void _startOver();

  AppState& _app;
  ShareSheetArgs _args;
  AppTextField _password;
  std::set<int64_t> _acknowledged;
  std::optional<ShareLink> _link;
  std::optional<ShareLink> _alertLink;
  bool _albumTarget = false;
  bool _busy = false;
  bool _withPassword = false;
  bool _obscured = true;
  bool _loading = false;
  bool _editingPassword = false;
  bool _copied = false;
  bool _confirmingClose = false;
  bool _closing = false;
  std::optional<int64_t> _expiryDays;
  std::optional<std::string> _error;
  SheetAction _errorAction = SheetAction::none;
  std::unique_ptr<async::Timer> _copiedTimer;
  bool _rendering = false;
  bool _renderQueued = false;

  Gtk::Box _body{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Box* _fieldSlot = nullptr;  // where the password field stands in this rendering
  std::shared_ptr<bool> _gone = std::make_shared<bool>(false);
  // Declared last: the writes end before anything they touch.
  async::TaskGroup _tasks{"share sheet"};
};

}  // namespace plimo
