/*
 * Asks for a password in a popup route and hands it back as a deferred value. askQuickPassword
 * pushes the dialog on the nearest navigator and returns a deferred that settles when the route
 * pops. The field's own submit and the continue button both go through submit, the cancel button
 * through cancel. Both end in _close, which pops the route with the text or without one, so the
 * pop's result is what carries the password out.
 */
#include "app/screens/bots/quick_password_dialog.h"

#include <memory>
#include <utility>

#include "app/appearance/text_size.h"
#include "app/localisation/localisation.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/popup_route.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

constexpr int kContentWidth = 360;

const std::string kStyle =
    "#quick-password-dialog { background-color: @plimo_panel; border: 1px solid @plimo_line; border-radius: 18px;"
    " padding: 20px 20px 14px 20px; }"
    "#quick-password-dialog .qp-title { color: @plimo_text; font-size: " + cssFontSize(17) + "; font-weight: 700; }"
    "#quick-password-dialog .qp-text { color: @plimo_muted; }"
    "#quick-password-continue { background-image: none; background-color: @plimo_teal_fill; color: @plimo_on_fill;"
    " border: none; font-weight: 700; }"
    "#quick-password-cancel { color: @plimo_teal_text; }";

AppTextFormFieldOptions passwordField(bool wrong, std::function<void(const std::string&)> submitted) {
  AppTextFormFieldOptions options;
  options.key = "quick-password";
  options.hint = std::string(tr("Mật khẩu"));
  options.obscureText = true;
  options.autofillHints = {"password"};
  // The answer hangs on the flag alone, not on the text: with `wrong` set, each validation gives
  // the error, so the constructor can show it while the field is still empty.
  options.validator = [wrong](const std::string&) -> std::optional<std::string> {
    if (wrong) return std::string(tr("Mật khẩu không đúng."));
    return std::nullopt;
  };
  options.onFieldSubmitted = std::move(submitted);
  return options;
}

}  // namespace

QuickPasswordDialog::QuickPasswordDialog(const std::string& name, bool wrong)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      _wrong(wrong),
      _field(passwordField(wrong, [this](const std::string&) { submit(); })) {
  toolkit::addScreenStyle(kStyle);
  toolkit::setControlKey(*this, "quick-password-dialog");
  get_accessible()->set_role(Atk::ROLE_DIALOG);
  get_accessible()->set_name(std::string(tr("Nhập mật khẩu")));
  set_size_request(kContentWidth, -1);
  _title.set_text(std::string(tr("Nhập mật khẩu")));
  _title.set_xalign(0);
  _title.get_style_context()->add_class("qp-title");
  pack_start(_title, Gtk::PACK_SHRINK);
  _text.set_text(trf("Để bật đăng nhập bằng {name}, nhập mật khẩu một lần.", {{"name", name}}));
  _text.set_xalign(0);
  _text.set_line_wrap(true);
  // With wrapping on, a natural width of one character keeps a long name from widening the dialog;
  // the label fills the width its box gives it.
  _text.set_max_width_chars(1);
  _text.get_style_context()->add_class("qp-text");
  pack_start(_text, Gtk::PACK_SHRINK);
  _field.field().get_accessible()->set_name(std::string(tr("Mật khẩu")));
  _field.field().set_activates_default(false);
  pack_start(_field, Gtk::PACK_SHRINK);
  // The error line of a refused password shows from the start.
  if (_wrong) _field.validate();

  _cancel.set_label(std::string(tr("Huỷ")));
  _cancel.set_relief(Gtk::RELIEF_NONE);
  _continue.set_label(std::string(tr("Tiếp tục")));
  toolkit::setControlKey(_cancel, "quick-password-cancel");
  toolkit::setControlKey(_continue, "quick-password-continue");
  _cancel.signal_clicked().connect([this] { cancel(); });
  _continue.signal_clicked().connect([this] { submit(); });
  _actions.set_halign(Gtk::ALIGN_END);
  _actions.pack_start(_cancel, Gtk::PACK_SHRINK);
  _actions.pack_start(_continue, Gtk::PACK_SHRINK);
  pack_start(_actions, Gtk::PACK_SHRINK);
  show_all();
}

// An empty field leaves the dialog open. The text is not trimmed, so three spaces count as a
// password and close it.
void QuickPasswordDialog::submit() {
  std::string text = _field.text();
  if (text.empty()) return;
  _close(std::move(text));
}

void QuickPasswordDialog::cancel() { _close(std::nullopt); }

void QuickPasswordDialog::_close(std::optional<std::string> password) {
  toolkit::Route* route = toolkit::Route::of(*this);
  // pop names no route, so this one must be on top: a second press after the dialog was popped
  // must not take away the route beneath.
  if (route == nullptr || !route->isCurrent()) return;
  if (password) {
    route->navigator()->pop(std::any(std::move(*password)));
  } else {
    route->navigator()->pop();
  }
}

async::Deferred<std::optional<std::string>> askQuickPassword(Gtk::Widget& context, const std::string& name, bool wrong) {
  async::Deferred<std::optional<std::string>> typed;
  toolkit::Navigator* navigator = toolkit::Navigator::near(context);
  if (navigator == nullptr) {
    typed.resolve(std::nullopt);
    return typed;
  }
  auto dialog = std::make_unique<QuickPasswordDialog>(name, wrong);
  // Taken before the move, because the route owns the dialog from then on and the focus is set
  // after the push.
  QuickPasswordDialog& raw = *dialog;
  toolkit::Route& route = navigator->push(std::make_unique<toolkit::PopupRoute>(std::move(dialog)));
  raw.field().field().grab_focus();
  route.onPopped([typed](const std::any& result) mutable {
    // Cancelling pops without a string, so the cast gives null and the deferred settles with none.
    // A typed "abc" arrives as std::string, the exact type this cast asks for.
    const std::string* text = std::any_cast<std::string>(&result);
    typed.resolve(text != nullptr ? std::optional<std::string>(*text) : std::nullopt);
  });
  return typed;
}

}  // namespace plimo
