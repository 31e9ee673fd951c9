/*
 * Runs the change of a password from three typed fields to a settled result. openChangePassword
 * pushes the dialog as a route and turns that route's pop result into a Deferred. Inside the
 * dialog, save checks locally and spawns _send, while requestClose leaves at once or spawns _ask;
 * both ways out end in _leave, the one place that pops. The flags _saving, _asking and _left keep
 * these flows from overlapping, and _alive tells a resumed coroutine whether the dialog still
 * exists.
 */
#include "app/controls/password_dialog.h"

#include <exception>
#include <utility>

#include "app/api/api_exception.h"
#include "app/appearance/text_size.h"
#include "app/controls/confirm_in_app.h"
#include "app/controls/top_notice.h"
#include "app/controls/widget_watch.h"
#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/popup_route.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

constexpr size_t kNewPasswordUnits = 8;
constexpr int kContentWidth = 380;

const std::string kStyle =
    "#password-dialog { background-color: @plimo_panel; border: 1px solid @plimo_line; border-radius: 18px;"
    " padding: 20px 20px 14px 20px; }"
    "#password-dialog .pw-title { color: @plimo_text; font-size: " + cssFontSize(17) + "; font-weight: 700; }"
    "#pw-save { background-image: none; background-color: @plimo_teal_fill; color: @plimo_on_fill; border: none;"
    " font-weight: 700; }"
    "#pw-cancel { color: @plimo_teal_text; }";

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
  // Length is counted in UTF-16 units, not bytes or visible characters: four emoji of two units
  // each make 8 and pass, while seven accented letters of one unit each fail whatever their byte
  // length. This check comes first, so a short password that also mismatches reports its length.
  if (kit::utf16Length(fresh) < kNewPasswordUnits) return std::string(tr("Mật khẩu mới cần ít nhất 8 ký tự."));
  if (again != fresh) return std::string(tr("Hai lần nhập mật khẩu mới không khớp."));
  return std::nullopt;
}

PasswordDialog::PasswordDialog(AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      _state(state),
      _current(hiddenField("pw-current", tr("Mật khẩu hiện tại"), true)),
      _fresh(hiddenField("pw-new", tr("Mật khẩu mới"), false)),
      _again(hiddenField("pw-again", tr("Nhập lại mật khẩu mới"), false)) {
  toolkit::addScreenStyle(kStyle);
  set_name("password-dialog");
  get_accessible()->set_role(Atk::ROLE_DIALOG);
  get_accessible()->set_name(std::string(tr("Đổi mật khẩu")));
  set_size_request(kContentWidth, -1);
  _title.set_text(std::string(tr("Đổi mật khẩu")));
  _title.set_xalign(0);
  _title.get_style_context()->add_class("pw-title");
  pack_start(_title, Gtk::PACK_SHRINK);
  for (AppTextField* field : {&_current, &_fresh, &_again}) {
    field->get_accessible()->set_name(field->options().hint);
    pack_start(*field, Gtk::PACK_SHRINK);
  }
  _errorLine.get_style_context()->add_class("plimo-fg-danger");
  _errorLine.set_xalign(0);
  _errorLine.set_line_wrap(true);
  // Keeps the show_all at the end of the constructor from revealing an empty error line; _refresh
  // alone decides when it shows.
  _errorLine.set_no_show_all(true);
  toolkit::setControlKey(_errorLine, "pw-error");
  pack_start(_errorLine, Gtk::PACK_SHRINK);

  _cancel.set_label(std::string(tr("Huỷ")));
  _cancel.set_relief(Gtk::RELIEF_NONE);
  _save.set_label(std::string(tr("Lưu")));
  toolkit::setControlKey(_cancel, "pw-cancel");
  toolkit::setControlKey(_save, "pw-save");
  _cancel.signal_clicked().connect([this] { requestClose(); });
  _save.signal_clicked().connect([this] { save(); });
  _actions.set_halign(Gtk::ALIGN_END);
  _actions.pack_start(_cancel, Gtk::PACK_SHRINK);
  _actions.pack_start(_save, Gtk::PACK_SHRINK);
  pack_start(_actions, Gtk::PACK_SHRINK);
  show_all();
}

// Dropped before the members and the base are torn down, so a coroutine that looks at its weak
// pointer from here on finds it expired.
PasswordDialog::~PasswordDialog() { _alive.reset(); }

void PasswordDialog::popInvoked(bool didPop) {
  // canPop is false, so an outside attempt arrives with didPop false and becomes a close request.
  // A true value means the route has already popped and nothing is left to ask.
  if (!didPop) requestClose();
}

bool PasswordDialog::_dirty() const {
  return !_current.text().empty() || !_fresh.text().empty() || !_again.text().empty();
}

void PasswordDialog::requestClose() {
  if (_saving || _asking || _left) return;
  if (!_dirty()) {
    _leave(false);
    return;
  }
  // Set before the coroutine is spawned, so a second Escape cannot stack another question on the
  // first.
  _asking = true;
  async::spawn(_ask(), "password");
}

async::Task<void> PasswordDialog::_ask() {
  // Taken before the wait, because the dialog may be destroyed while the question is open. After
  // the wait no member may be touched until this has been checked.
  std::weak_ptr<char> alive = _alive;
  ConfirmOptions options;
  options.cancel = std::string(tr("Ở lại"));
  options.danger = true;
  async::Deferred<bool> answer = confirmInApp(*this, std::string(tr("Bỏ thay đổi?")),
                                              std::string(tr("Những gì vừa sửa sẽ không được lưu.")),
                                              std::string(tr("Bỏ")), options);
  const bool discard = co_await answer.wait();
  if (alive.expired()) co_return;
  _asking = false;
  if (discard) _leave(false);
}

void PasswordDialog::_leave(bool changed) {
  if (_left) return;
  toolkit::Route* route = toolkit::Route::of(*this);
  // Something pushed over the dialog keeps it: only the dialog's own route is popped, and only while
  // it is on top.
  if (route == nullptr || !route->isCurrent()) return;
  // Marked only once the pop is certain, so a leave refused above can be tried again later. It is
  // marked before the pop, so a close request raised during it stops at the guard.
  _left = true;
  route->navigator()->pop(changed);
}

void PasswordDialog::save() {
  if (_saving || _left) return;
  // Exactly as typed: a password is never trimmed.
  const std::string fresh = _fresh.text();
  if (auto problem = newPasswordProblem(fresh, _again.text())) {
    _setError(std::move(problem));
    return;
  }
  // Set before _setError, whose _refresh reads it to disable both buttons along with clearing the
  // old error.
  _saving = true;
  _setError(std::nullopt);
  // Both passwords are passed by value, so the coroutine owns them across the request and does not
  // depend on the fields still existing.
  async::spawn(_send(_current.text(), fresh), "password");
}

async::Task<void> PasswordDialog::_send(std::string current, std::string fresh) {
  std::weak_ptr<char> alive = _alive;
  std::optional<std::string> failure;
  try {
    co_await _state.owned(_state.changePassword(std::move(current), std::move(fresh)));
  } catch (const ApiException& e) {
    failure = e.error;
  } catch (const std::exception&) {
    // Only the kind of failure: the request held both passwords.
    logLine("password", "change failed unexpectedly");
    failure = std::string(tr("Có lỗi ngoài dự kiến, anh/chị thử lại."));
  }
  // A dialog removed while the request ran is left alone, and no notice follows.
  if (alive.expired()) co_return;
  // Cleared before _setError, so the refresh that shows the failure also enables the buttons for
  // another attempt.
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
  _cancel.set_sensitive(!_saving);
  _save.set_sensitive(!_saving);
}

async::Deferred<bool> openChangePassword(Gtk::Widget& context, AppState& state) {
  async::Deferred<bool> changed;
  toolkit::Navigator* navigator = toolkit::Navigator::near(context);
  if (navigator == nullptr) {
    changed.resolve(false);
    return changed;
  }
  auto dialog = std::make_unique<PasswordDialog>(state);
  // Ownership moves into the route on the next line, so the dialog is reached through this
  // reference afterwards. It stays valid for as long as the route keeps its content.
  PasswordDialog& raw = *dialog;
  toolkit::Route& route = navigator->push(std::make_unique<toolkit::PopupRoute>(std::move(dialog)));
  route.addPopEntry(raw);
  raw.focusFirst();
  route.onPopped([changed](const std::any& result) mutable {
    // The pointer form of any_cast yields null for an empty result or one of another type, so a
    // route popped without a bool settles as not changed instead of throwing.
    const bool* done = std::any_cast<bool>(&result);
    changed.resolve(done != nullptr && *done);
  });
  return changed;
}

void showChangePassword(Gtk::Widget& context, AppState& state) {
  // The lambda captures nothing and takes its state as parameters, which are moved into the
  // coroutine's own frame. Captures would live in the temporary lambda, which is gone once this
  // statement ends, while the coroutine is still waiting.
  async::spawn(
      // The context may go while the dialog is up (a sign-out replaces every page): it is watched.
      [](async::Deferred<bool> changed, std::unique_ptr<WidgetWatch> context) -> async::Task<void> {
        const bool done = co_await changed.wait();
        Gtk::Widget* shown = context->get();
        if (done && shown != nullptr) {
          TopNotice::show(*shown, std::string(tr("Đã đổi mật khẩu. Các thiết bị khác đã được đăng xuất.")));
        }
      }(openChangePassword(context, state), std::make_unique<WidgetWatch>(context)),
      "password");
}

}  // namespace plimo
