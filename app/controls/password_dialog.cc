#include "app/controls/password_dialog.h"

#include <glibmm/main.h>
#include <gtkmm/box.h>

#include <exception>
#include <utility>

#include "app/api_exception.h"
#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/localisation.h"
#include "toolkit/control_key.h"

namespace plimo {
namespace {

constexpr size_t kNewPasswordUnits = 8;
constexpr int kContentWidth = 380;

AppTextFieldOptions hiddenField(const std::string& key, std::string_view label, bool focused) {
  AppTextFieldOptions options;
  options.key = key;
  options.hint = std::string(label);
  options.obscureText = true;
  options.autofocus = focused;
  options.autocorrect = false;
  options.enableSuggestions = false;
  return options;
}

}  // namespace

std::optional<std::string> newPasswordProblem(const std::string& fresh, const std::string& again) {
  if (kit::utf16Length(fresh) < kNewPasswordUnits) return std::string(tr("Mật khẩu mới cần ít nhất 8 ký tự."));
  if (again != fresh) return std::string(tr("Hai lần nhập mật khẩu mới không khớp."));
  return std::nullopt;
}

PasswordDialog::PasswordDialog(AppState& state, std::function<void(bool)> onDone)
    : Gtk::Dialog(std::string(tr("Đổi mật khẩu")), true),
      _state(state),
      _onDone(std::move(onDone)),
      _current(hiddenField("pw-current", tr("Mật khẩu hiện tại"), true)),
      _fresh(hiddenField("pw-new", tr("Mật khẩu mới"), false)),
      _again(hiddenField("pw-again", tr("Nhập lại mật khẩu mới"), false)) {
  get_style_context()->add_class("plimo-dialog");
  set_default_size(kContentWidth, -1);
  Gtk::Box* content = get_content_area();
  content->set_spacing(12);
  content->set_margin_start(20);
  content->set_margin_end(20);
  content->set_margin_top(16);
  for (AppTextField* field : {&_current, &_fresh, &_again}) {
    field->get_accessible()->set_name(field->options().hint);
    content->pack_start(*field, Gtk::PACK_SHRINK);
  }
  _errorLine.get_style_context()->add_class("plimo-fg-danger");
  _errorLine.set_xalign(0);
  _errorLine.set_line_wrap(true);
  _errorLine.set_no_show_all(true);
  toolkit::setControlKey(_errorLine, "pw-error");
  content->pack_start(_errorLine, Gtk::PACK_SHRINK);

  _cancel = add_button(std::string(tr("Huỷ")), Gtk::RESPONSE_CANCEL);
  _save = add_button(std::string(tr("Lưu")), Gtk::RESPONSE_OK);
  _cancel->get_style_context()->add_class("flat");
  _save->get_style_context()->add_class("suggested-action");
  toolkit::setControlKey(*_cancel, "pw-cancel");
  toolkit::setControlKey(*_save, "pw-save");
  signal_response().connect([this](int response) {
    if (response == Gtk::RESPONSE_OK) {
      save();
    } else {
      requestClose();
    }
  });
  show_all();
}

PasswordDialog::~PasswordDialog() {
  _alive.reset();
  _discard.reset();
}

bool PasswordDialog::on_delete_event(GdkEventAny*) {
  requestClose();
  return true;
}

bool PasswordDialog::_dirty() const {
  return !_current.text().empty() || !_fresh.text().empty() || !_again.text().empty();
}

void PasswordDialog::requestClose() {
  if (_saving || _discard || _left) return;
  if (!_dirty()) {
    _leave(false);
    return;
  }
  // Stands for confirmInApp: title, text, "Bỏ" in the danger style, "Ở lại".
  _discard = std::make_unique<Gtk::MessageDialog>(*this, std::string(tr("Bỏ thay đổi?")), false,
                                                  Gtk::MESSAGE_QUESTION, Gtk::BUTTONS_NONE, true);
  _discard->set_secondary_text(std::string(tr("Những gì vừa sửa sẽ không được lưu.")));
  _discard->add_button(std::string(tr("Ở lại")), Gtk::RESPONSE_CANCEL);
  Gtk::Button* discard = _discard->add_button(std::string(tr("Bỏ")), Gtk::RESPONSE_ACCEPT);
  discard->get_style_context()->add_class("destructive-action");
  toolkit::setControlKey(*discard, "confirm-discard");
  _discard->signal_response().connect([this](int response) {
    _discard->hide();
    // The question goes after its own signal has returned.
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<char>(_alive)] {
      if (!alive.expired()) _discard.reset();
    });
    if (response == Gtk::RESPONSE_ACCEPT) _leave(false);
  });
  _discard->show();
}

void PasswordDialog::_leave(bool changed) {
  if (_left) return;
  _left = true;
  hide();
  if (_onDone) _onDone(changed);
}

void PasswordDialog::save() {
  if (_saving || _left) return;
  // Exactly as typed: a password is never trimmed.
  const std::string fresh = _fresh.text();
  if (auto problem = newPasswordProblem(fresh, _again.text())) {
    _setError(std::move(problem));
    return;
  }
  _saving = true;
  _setError(std::nullopt);
  async::spawn(_send(_current.text(), fresh), "password");
}

async::Task<void> PasswordDialog::_send(std::string current, std::string fresh) {
  std::weak_ptr<char> alive = _alive;
  std::optional<std::string> failure;
  try {
    co_await _state.changePassword(std::move(current), std::move(fresh));
  } catch (const ApiException& e) {
    failure = e.error;
  } catch (const std::exception&) {
    // Only the kind of failure: the request held both passwords.
    logLine("password", "change failed unexpectedly");
    failure = std::string(tr("Có lỗi ngoài dự kiến, anh/chị thử lại."));
  }
  // A dialog removed while the request ran is left alone, and no notice follows.
  if (alive.expired()) co_return;
  _saving = false;
  if (failure) {
    _setError(std::move(failure));
  } else {
    _leave(true);
  }
}

void PasswordDialog::_setError(std::optional<std::string> text) {
  _error = std::move(text);
  _refresh();
}

void PasswordDialog::_refresh() {
  _errorLine.set_text(_error.value_or(""));
  _errorLine.set_visible(_error.has_value());
  _cancel->set_sensitive(!_saving);
  _save->set_sensitive(!_saving);
}

void showChangePassword(Gtk::Window& parent, AppState& state, std::function<void(const std::string&)> notice) {
  auto self = std::make_shared<PasswordDialog*>(nullptr);
  auto done = [self, notice = std::move(notice)](bool changed) {
    if (changed && notice) notice(std::string(tr("Đã đổi mật khẩu. Các thiết bị khác đã được đăng xuất.")));
    // Freed on the next idle turn, after the signal that ended the dialog has returned.
    PasswordDialog* dialog = *self;
    Glib::signal_idle().connect_once([dialog] { delete dialog; });
  };
  *self = new PasswordDialog(state, std::move(done));
  (*self)->set_transient_for(parent);
}

}  // namespace plimo
