/*
 * Builds the sign-in and sign-up screen out of controls that are created once and then shown or
 * hidden. User actions change a few flags (mode, busy, picked card, error), and _refresh() derives
 * the whole display from those flags and the application state. State notifications take the same
 * path, after _rebuildCards() has brought the account cards in line with the remembered accounts.
 * A submit is validated first, then copied into an Attempt that a coroutine sends while the busy
 * flag blocks a second one. Both coroutines hold a weak reference to _alive and test it after an
 * await before they touch the screen again.
 */
#include "app/screens/auth/auth_screen.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/viewport.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/api/api_exception.h"
#include "app/appearance/text_size.h"
#include "app/controls/confirm_in_app.h"
#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/localstores/session_store.h"
#include "app/screens/auth/auth_rules.h"
#include "app/state/app_environment.h"
#include "app/state/remembered/remembered_state.h"
#include "toolkit/control_key.h"

namespace plimo {
namespace {

// Passed to Column as a lower bound in pixels, not as a fixed width.
constexpr int kColumnWidth = 420;

// The screen's own looks, on top of the theme's named colours. Added once for the whole display.
void installAuthStyles() {
  // Shared by all instances in the process. Without a default display the function returns with
  // the flag still false, so a later screen tries again.
  static bool installed = false;
  auto screen = Gdk::Screen::get_default();
  if (installed || !screen) return;
  // Set before the parse, so a style sheet that is refused gets logged once and is not retried by
  // later screens.
  installed = true;
  auto css = Gtk::CssProvider::create();
  try {
    css->load_from_data(
        // A page paints its own ground: under a sliding route or in any host it is never see-through.
        "scrolledwindow.auth-screen { background-color: @plimo_ink; }"
        ".auth-title { font-size: " + cssFontSize(24) + "; font-weight: 700; }"
        ".auth-subtitle, .auth-ended { color: @plimo_muted; }"
        ".auth-ended { font-size: " + cssFontSize(13.5) + "; margin-top: 10px; }"
        ".auth-heading { font-weight: 700; font-size: " + cssFontSize(16) + "; }"
        ".auth-error { color: @plimo_danger; background-color: alpha(@plimo_danger, 0.2); padding: 12px; "
        "border-radius: 12px; }"
        ".auth-keychain { color: @plimo_amber_text; background-color: @plimo_amber_fill; padding: 12px; "
        "border-radius: 12px; }"
        "button.auth-text { min-height: 44px; min-width: 64px; }"
        "button.auth-text label { color: @plimo_teal_text; }"
        "button.auth-text:disabled label { color: @plimo_muted; }"
        "button.auth-link { padding: 0; min-height: 0; color: @plimo_teal; }"
        "checkbutton.auth-row { min-height: 44px; }"
        ".account-card { background-color: @plimo_panel; border: 1px solid @plimo_line; border-radius: 14px; "
        "padding: 8px 2px 8px 14px; min-height: 72px; }"
        ".account-card.with-back { padding-left: 2px; }"
        ".account-card-title { font-size: " + cssFontSize(16) + "; font-weight: 700; color: @plimo_text; }"
        ".account-card-icon { color: @plimo_muted; font-size: 22px; }"
        "button.account-card-open { padding: 0; }");
  } catch (const Glib::Error& e) {
    // The return leaves the provider unregistered, so after a parse error the screen works with
    // the theme's looks alone.
    logLine("auth", "style refused: " + std::string(e.what()));
    return;
  }
  Gtk::StyleContext::add_provider_for_screen(screen, css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void textButton(Gtk::Button& button, const std::string& key) {
  button.set_relief(Gtk::RELIEF_NONE);
  button.get_style_context()->add_class("auth-text");
  toolkit::setControlKey(button, key);
}

void linkButton(Gtk::LinkButton& link, const std::string& uri, std::string_view label, const std::string& key) {
  link.set_uri(uri);
  link.set_label(std::string(label));
  link.set_relief(Gtk::RELIEF_NONE);
  link.get_style_context()->add_class("auth-link");
  // A visited link keeps its colour.
  link.set_visited(false);
  toolkit::setControlKey(link, key);
}

// Shown once, then shown or hidden by the screen alone: the root's show_all() must not undo that.
void ownVisibility(Gtk::Widget& widget) {
  // The order matters: GTK's show_all() does nothing on a widget that already has no-show-all set.
  // The children are shown here once, so afterwards set_visible() on the outer widget is enough to
  // show or hide the whole group.
  widget.show_all();
  widget.set_no_show_all(true);
}

}  // namespace

// Raises the minimum to _width and pins the natural width to it, so a long label's unwrapped width
// is ignored. With a width of 420, a base request of 300 minimum and 900 natural becomes 420 and
// 420, and a base minimum of 500 gives 500 and 500.
void AuthScreen::Column::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Box::get_preferred_width_vfunc(minimum, natural);
  minimum = std::max(minimum, _width);
  natural = minimum;
}

// The callbacks given to the fields capture this and read the members when they run, not now. The
// user name's validator therefore follows _signUp as it stands at that moment, and a mode switch
// needs no new validator.
AuthScreen::AuthScreen(AppState& state, AvatarSources avatars)
    : _state(state),
      _avatars(avatars),
      _column(kColumnWidth),
      _hiddenUsername(AppTextFieldOptions{.key = "username"}),
      _username(AppTextFormFieldOptions{
          .key = "username",
          .hint = std::string(tr("Tên đăng nhập")),
          .autofillHints = {"username"},
          .validator = [this](const std::string& text) { return usernameProblem(text, _signUp); },
          .onFieldSubmitted = [this](const std::string&) { _submit(); },
      }),
      _name(AppTextFormFieldOptions{
          .key = "name",
          .hint = std::string(tr("Tên hiển thị (không bắt buộc)")),
          .onFieldSubmitted = [this](const std::string&) { _submit(); },
      }),
      _password(AppTextFormFieldOptions{
          .key = "password",
          .hint = std::string(tr("Mật khẩu")),
          .obscureText = true,
          .autofillHints = {"password"},
          .validator = [](const std::string& text) { return passwordProblem(text); },
          .onFieldSubmitted = [this](const std::string&) { _submit(); },
      }),
      _remember(std::string(tr("Nhớ tài khoản"))),
      _agree(std::string(tr("Tôi đồng ý")) + " "),
      // The text table has no entry for the joining words.
      _agreeAnd(englishInForce() ? " and the " : " và "),
      _submitButton(GradientButtonOptions{.label = std::string(tr("Đăng nhập")), .key = "submit"}) {
  installAuthStyles();
  toolkit::setControlKey(*this, "auth-screen");
  get_style_context()->add_class("auth-screen");
  // The page never scrolls sideways, so the content's minimum width becomes part of the screen's
  // own request. A window that is too short gets a vertical scrollbar.
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  set_hexpand(true);
  set_vexpand(true);

  _title.set_text("PLIMO Chat");
  _title.get_style_context()->add_class("auth-title");
  _subtitle.get_style_context()->add_class("auth-subtitle");
  _subtitle.set_line_wrap(true);
  _subtitle.set_justify(Gtk::JUSTIFY_CENTER);
  _keychain.set_text(std::string(tr("Không đọc được phiên đăng nhập đã lưu trên máy này nên phải đăng nhập lại.")));
  _keychain.get_style_context()->add_class("auth-keychain");
  _keychain.set_line_wrap(true);
  _keychain.set_xalign(0);
  toolkit::setControlKey(_keychain, "keychain-problem");

  _heading.set_text(std::string(tr("Chọn tài khoản")));
  _heading.get_style_context()->add_class("auth-heading");
  _ended.set_text(std::string(tr("Phiên đăng nhập đã hết, đăng nhập lại để tiếp tục")));
  _ended.get_style_context()->add_class("auth-ended");
  _ended.set_line_wrap(true);
  _ended.set_justify(Gtk::JUSTIFY_CENTER);
  toolkit::setControlKey(_ended, "session-ended");

  // Only there so that a password manager pairs the card's password with the account's name.
  _hiddenUsername.set_input_purpose(Gtk::INPUT_PURPOSE_FREE_FORM);

  _eye.add(_eyeGlyph);
  _eyeGlyph.get_style_context()->add_class("plimo-icon");
  _eyeGlyph.get_style_context()->add_class("account-card-icon");
  _eye.set_relief(Gtk::RELIEF_NONE);
  _eye.set_valign(Gtk::ALIGN_START);
  _eye.set_size_request(44, 44);
  toolkit::setControlKey(_eye, "password-shown");
  _eye.signal_clicked().connect(sigc::mem_fun(*this, &AuthScreen::_toggleShown));
  _passwordRow.pack_start(_password, Gtk::PACK_EXPAND_WIDGET);
  _passwordRow.pack_start(_eye, Gtk::PACK_SHRINK);

  _remember.set_active(true);
  _remember.get_style_context()->add_class("auth-row");
  toolkit::setControlKey(_remember, "remember-me");

  _agree.get_style_context()->add_class("auth-row");
  toolkit::setControlKey(_agree, "agree-terms");
  _agree.signal_toggled().connect([this] {
    // Ticking the box answers the agreement error; unticking leaves whatever is shown.
    if (_agree.get_active()) _setError(std::nullopt);
  });
  linkButton(_agreeTerms, termsUrl(), tr("Điều khoản sử dụng"), "agree-terms-link");
  linkButton(_agreePrivacy, privacyUrl(), tr("Chính sách quyền riêng tư"), "agree-privacy-link");
  _agreeRow.pack_start(_agree, Gtk::PACK_SHRINK);
  _agreeRow.pack_start(_agreeTerms, Gtk::PACK_SHRINK);
  _agreeRow.pack_start(_agreeAnd, Gtk::PACK_SHRINK);
  _agreeRow.pack_start(_agreePrivacy, Gtk::PACK_SHRINK);

  // Server texts go in as plain text.
  _errorBox.get_style_context()->add_class("auth-error");
  _errorBox.set_line_wrap(true);
  _errorBox.set_xalign(0);
  _errorBox.set_selectable(false);
  toolkit::setControlKey(_errorBox, "auth-error");

  _submitButton.setOnTap([this] { _submit(); });
  textButton(_modeSwitch, "switch-mode");
  _modeSwitch.signal_clicked().connect(sigc::mem_fun(*this, &AuthScreen::_switchMode));
  textButton(_otherAccountButton, "other-account");
  _otherAccountButton.set_label(std::string(tr("Dùng tài khoản khác")));
  _otherAccountButton.signal_clicked().connect(sigc::mem_fun(*this, &AuthScreen::_useOtherAccount));

  // One order that serves every body; each body shows its own subset of it.
  for (Gtk::Widget* child : std::initializer_list<Gtk::Widget*>{
           &_heading, &_cardsBox, &_ended, &_hiddenUsername, &_username, &_name, &_passwordRow, &_remember,
           &_agreeRow, &_errorBox, &_submitButton, &_modeSwitch, &_otherAccountButton}) {
    _body.pack_start(*child, Gtk::PACK_SHRINK);
    // Needed before the show_all() at the end of the constructor, which would otherwise reveal the
    // controls that _refresh() has just hidden for the current body.
    ownVisibility(*child);
  }
  // Stays hidden from here on: _refresh() updates its text but does not change its visibility.
  _hiddenUsername.hide();

  linkButton(_terms, termsUrl(), tr("Điều khoản sử dụng"), "auth-terms");
  linkButton(_privacy, privacyUrl(), tr("Chính sách quyền riêng tư"), "auth-privacy");
  _footDot.get_style_context()->add_class("plimo-fg-muted");
  _foot.set_halign(Gtk::ALIGN_CENTER);
  _foot.pack_start(_terms, Gtk::PACK_SHRINK);
  _foot.pack_start(_footDot, Gtk::PACK_SHRINK);
  _foot.pack_start(_privacy, Gtk::PACK_SHRINK);

  _mark.set_halign(Gtk::ALIGN_CENTER);
  _column.set_halign(Gtk::ALIGN_CENTER);
  _column.set_valign(Gtk::ALIGN_CENTER);
  _column.set_margin_top(24);
  _column.set_margin_bottom(24);
  _column.pack_start(_mark, Gtk::PACK_SHRINK);
  _column.pack_start(_title, Gtk::PACK_SHRINK);
  _column.pack_start(_subtitle, Gtk::PACK_SHRINK);
  _column.pack_start(_keychain, Gtk::PACK_SHRINK);
  ownVisibility(_keychain);
  _column.pack_start(_body, Gtk::PACK_SHRINK);
  _column.pack_start(_foot, Gtk::PACK_SHRINK);
  _outer.pack_start(_column, Gtk::PACK_EXPAND_WIDGET);
  add(_outer);
  // A Gtk::Box cannot scroll by itself, so add() wraps it in a viewport, and get_child() returns
  // that wrapper rather than _outer. The wrapper would draw a frame by default.
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);

  // Tracked: the connection ends with the screen.
  _state.signalChanged().connect(sigc::mem_fun(*this, &AuthScreen::_changed));
  // The cards must exist before _refresh(), which sets their visibility and callbacks.
  _rebuildCards();
  _refresh();
  show_all();
}

// This is the one lasting strong reference, so the reset expires the weak pointers held by _send()
// and _forget() before any member is destroyed.
AuthScreen::~AuthScreen() { _alive.reset(); }

void AuthScreen::on_map() {
  // The base class has to map the widget first, because _focusFirstEmpty() returns early on an
  // unmapped screen.
  Gtk::ScrolledWindow::on_map();
  // What is typed first goes into a field, never nowhere.
  _focusFirstEmpty();
}

void AuthScreen::_focusFirstEmpty() {
  if (!get_mapped()) return;
  for (AppTextFormField* field : {&_username, &_name, &_password}) {
    // A field inside a hidden parent is not mapped, so this test skips whatever the current body
    // does not show. In the card body the password is the one candidate. If no shown field is
    // empty, the focus stays where it is.
    if (field->field().get_mapped() && field->field().get_sensitive() && field->text().empty()) {
      field->field().grab_focus();
      return;
    }
  }
}

// Returns a pointer into the state's list, or null when the body is the form or the list. Use it
// before anything can change that list, and do not keep it across an await. A single remembered
// account counts as picked without _pickedId. With accounts 7 and 9 and _pickedId 9 the second is
// returned; with three accounts and an id that matches none, the result is null and the list
// shows.
const RememberedAccount* AuthScreen::_picked() const {
  const auto& cards = _state.rememberedState().remembered();
  if (_otherAccount || cards.empty()) return nullptr;
  if (cards.size() == 1) return &cards.front();
  for (const auto& card : cards) {
    if (_pickedId && card.userId == *_pickedId) return &card;
  }
  return nullptr;
}

// Computed on each call and never stored, so the body follows the remembered accounts by itself.
// When the last one disappears, the next _refresh() shows the form.
AuthScreen::Body AuthScreen::body() const {
  if (_otherAccount || _state.rememberedState().remembered().empty()) return Body::form;
  return _picked() == nullptr ? Body::list : Body::card;
}

// Runs from the state's notification: nothing may unwind through it.
void AuthScreen::_changed() {
  try {
    _rebuildCards();
    _refresh();
  } catch (const std::exception& e) {
    logError("auth", e);
  }
}

void AuthScreen::_rebuildCards() {
  const auto& accounts = _state.rememberedState().remembered();
  bool same = accounts.size() == _cards.size();
  // Testing same first keeps the index in range: if the sizes differ, the loop body never runs. An
  // unchanged list keeps its card widgets, and with them the keyboard focus, through unrelated
  // notifications.
  for (size_t i = 0; same && i < accounts.size(); ++i) same = _cards[i]->account() == accounts[i];
  if (same) return;
  // The cards are owned by _cards, not by the box, so they are taken out of the box before clear()
  // destroys them.
  for (auto& card : _cards) _cardsBox.remove(*card);
  _cards.clear();
  for (const auto& account : accounts) {
    // The account is captured by value, so the callback does not depend on the state's list
    // staying as it is.
    auto card = std::make_unique<AccountCard>(account, _avatars, [this, account] { _askToForget(account); });
    _cardsBox.pack_start(*card, Gtk::PACK_SHRINK);
    ownVisibility(*card);
    _cards.push_back(std::move(card));
  }
}

// Sets every changing control from the flags and the state, so it can run at any time and any
// number of times. Code that changes a flag must call it afterwards, or the display stays behind.
void AuthScreen::_refresh() {
  const Body shown = body();
  const RememberedAccount* picked = _picked();
  const bool form = shown == Body::form;
  const bool several = _state.rememberedState().remembered().size() >= 2;

  _subtitle.set_text(std::string(_signUp ? tr("Tạo tài khoản để trò chuyện với bot của anh/chị")
                                         : tr("Kênh trò chuyện riêng với các bot PLIMO")));
  // Other values of problem() leave the notice hidden.
  _keychain.set_visible(_state.environment().session().problem() == "read");

  _heading.set_visible(shown == Body::list);
  _cardsBox.set_visible(!form);
  for (auto& card : _cards) {
    const int64_t id = card->account().userId;
    // The list shows all cards and the card body shows just the picked one. In the form picked is
    // null, so none qualifies.
    card->set_visible(shown == Body::list || (picked != nullptr && picked->userId == id));
    if (shown == Body::list && !_busy) {
      card->setOnTap([this, id] { _open(id); });
    } else {
      // An empty callback replaces the one from an earlier refresh, so a card cannot be opened
      // while a request runs or when it is already open.
      card->setOnTap({});
    }
    // Back is offered from two accounts up. With a single one, _picked() would choose the same
    // card again and the list would never appear.
    if (shown == Body::card && several && !_busy) {
      card->setOnBack([this] { _open(std::nullopt); });
    } else {
      card->setOnBack({});
    }
  }
  _ended.set_visible(!form && _state.sessionEnded());
  // Written only when it differs, so repeated notifications do not rewrite the text.
  if (picked != nullptr && _hiddenUsername.text() != picked->username) _hiddenUsername.set_text(picked->username);

  _username.set_visible(form);
  _name.set_visible(form && _signUp);
  _passwordRow.set_visible(form || shown == Body::card);
  _password.field().set_visibility(_passwordShown);
  _eyeGlyph.set_text(_passwordShown ? "visibility_off" : "visibility");
  const std::string eyeTip(_passwordShown ? tr("Ẩn mật khẩu") : tr("Hiện mật khẩu"));
  _eye.set_tooltip_text(eyeTip);
  _eye.get_accessible()->set_name(eyeTip);
  _remember.set_visible(form);
  _agreeRow.set_visible(form && _signUp);
  _errorBox.set_visible(shown != Body::list && _error.has_value());
  _errorBox.set_text(_error.value_or(""));

  _submitButton.set_visible(shown != Body::list);
  // _signUp alone does not decide the label: it can still be set when a remembered account's card
  // is shown, and a card always signs in.
  _submitButton.setLabel(std::string(form && _signUp ? tr("Đăng ký") : tr("Đăng nhập")));
  _submitButton.setBusy(_busy);
  _modeSwitch.set_visible(form);
  _modeSwitch.set_label(std::string(_signUp ? tr("Đã có tài khoản? Đăng nhập") : tr("Chưa có tài khoản? Đăng ký")));
  _modeSwitch.set_sensitive(!_busy);
  _otherAccountButton.set_visible(!form);
  _otherAccountButton.set_sensitive(!_busy);
}

void AuthScreen::_setError(std::optional<std::string> text) {
  _error = std::move(text);
  _refresh();
}

void AuthScreen::_setBusy(bool busy) {
  _busy = busy;
  _refresh();
}

void AuthScreen::_toggleShown() {
  _passwordShown = !_passwordShown;
  _refresh();
}

// Clears the error but keeps the typed texts, so a user name and password entered in one mode
// carry over to the other. A name typed for sign-up also stays in its hidden field, and _submit()
// reads it in sign-up mode only.
void AuthScreen::_switchMode() {
  if (_busy) return;
  _signUp = !_signUp;
  _error.reset();
  _refresh();
}

void AuthScreen::_useOtherAccount() {
  if (_busy) return;
  // From here body() answers form, whatever accounts are remembered.
  _otherAccount = true;
  _error.reset();
  // A password typed on a card must not carry over to a different account.
  _password.field().set_text("");
  _refresh();
  _focusFirstEmpty();
}

// An id opens that account's card, and no value goes back to the list. Both ways drop the error
// and the typed password, which belonged to the previous card.
void AuthScreen::_open(std::optional<int64_t> userId) {
  if (_busy) return;
  // Saved before _pickedId is overwritten, because the way back needs to know which card was open.
  const std::optional<int64_t> left = _pickedId;
  _pickedId = userId;
  _error.reset();
  _password.field().set_text("");
  // Must come before the focus calls: the cards and fields of the new body have to be visible to
  // take the keyboard.
  _refresh();
  // Back on the list, the keyboard is on the card the user had opened.
  for (auto& card : _cards) {
    if (!userId && left && card->account().userId == *left) card->focusOpen();
  }
  // On the list no text field is mapped, so this call moves nothing and the card focused above
  // keeps the keyboard. On a card it goes to the password just cleared.
  _focusFirstEmpty();
}

// Reached from the button and from Enter in any of the three fields, so the checks here cannot
// rely on the button's state.
void AuthScreen::_submit() {
  if (_busy) return;
  const RememberedAccount* picked = _picked();
  const Body shown = body();
  if (shown == Body::list) return;
  // Every visible field shows its own verdict, so all of them are checked before stopping.
  bool valid = _password.validate();
  // The validate() call stands to the left of &&, so it runs even when the password has already
  // failed. Written the other way round, the user name would show no verdict in that case.
  if (shown == Body::form) valid = _username.validate() && valid;
  if (!valid) return;
  // Checked after the fields, so the agreement error appears once the fields themselves are valid.
  if (shown == Body::form && _signUp && !_agree.get_active()) {
    _setError(std::string(tr("Cần đồng ý Điều khoản sử dụng và Chính sách quyền riêng tư để đăng ký.")));
    return;
  }

  Attempt attempt;
  // The password goes as typed, never trimmed.
  attempt.password = _password.text();
  if (picked != nullptr) {
    // Copied now, because picked points into the state's list, which may change while the request
    // runs.
    attempt.username = picked->username;
  } else {
    attempt.username = std::string(kit::trim(_username.text()));
    if (_signUp) {
      attempt.kind = Attempt::Kind::signUp;
      attempt.name = std::string(kit::trim(_name.text()));
      attempt.agreed = _agree.get_active();
    }
  }
  _error.reset();
  // Set before the coroutine is spawned, so a second Enter or click stops at the first line of
  // this method.
  _setBusy(true);
  // A picked card signs in a remembered account: it stays remembered.
  _state.rememberedState().setRememberMe(picked != nullptr || _remember.get_active());
  async::spawn(_send(std::move(attempt)), "auth");
}

// Takes the attempt by value, so the texts live in the coroutine's own frame and survive the
// screen.
async::Task<void> AuthScreen::_send(Attempt attempt) {
  std::weak_ptr<char> alive = _alive;
  // A local reference, so the code does not go through this to reach the state once the screen may
  // be gone. The state outlives the screen.
  AppState& state = _state;
  std::optional<std::string> failure;
  try {
    if (attempt.kind == Attempt::Kind::signUp) {
      co_await state.owned(state.signUp(attempt.username, attempt.password, attempt.name, attempt.agreed));
    } else {
      co_await state.owned(state.signIn(attempt.username, attempt.password));
    }
  } catch (const ApiException& e) {
    failure = e.error;
  } catch (const std::exception& e) {
    // Only the kind of failure is logged: the attempt holds the password.
    logLine("auth", "sign-in failed unexpectedly");
    failure = std::string(tr("Có lỗi ngoài dự kiến, anh/chị thử lại."));
  }
  // A sign-in that worked has usually replaced this screen already.
  if (alive.expired()) co_return;
  // Assigned directly instead of through _setError(), since _setBusy() below refreshes the display
  // with both changes at once. After a success _error is still empty from _submit().
  if (failure) _error = std::move(failure);
  _setBusy(false);
}

// The reference has to last only until the call copies the account into the coroutine. The card
// that supplied it may be destroyed by _rebuildCards() long before the user answers.
void AuthScreen::_askToForget(const RememberedAccount& account) { async::spawn(_forget(account), "auth"); }

async::Task<void> AuthScreen::_forget(RememberedAccount account) {
  std::weak_ptr<char> alive = _alive;
  AppState& state = _state;
  ConfirmOptions options;
  options.danger = true;
  const std::string message = trf(
      "Thẻ của @{name} và đăng nhập nhanh trên máy này sẽ bị xoá. Tài khoản vẫn còn, đăng nhập lại bằng mật khẩu "
      "lúc nào cũng được.",
      {{"name", account.username}});
  async::Deferred<bool> answer =
      confirmInApp(*this, std::string(tr("Quên tài khoản này?")), message, std::string(tr("Quên")), options);
  const bool confirmed = co_await answer.wait();
  // A refusal ends here with nothing forgotten. The screen may also have been replaced while the
  // question was open, and then no member may be touched.
  if (!confirmed || alive.expired()) co_return;
  co_await state.owned(state.rememberedState().forgetRemembered(account.userId));
  // Tested again because this second await is another point at which the screen can disappear.
  if (alive.expired()) co_return;
  // An empty _pickedId never equals an id, so this resets the choice only when the forgotten
  // account was the open one.
  if (_pickedId == account.userId) _pickedId.reset();
  _error.reset();
  // If a notification has already updated the cards, the comparison inside finds them equal and
  // this costs nothing.
  _rebuildCards();
  _refresh();
}

}  // namespace plimo
