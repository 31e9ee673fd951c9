/*
 * Builds the share-link sheet of a chat file or album and opens it as a popup that is awaited
 * until it closes. State lives in the sheet's fields, and the whole view is rebuilt from them on
 * an idle turn after a change. A sheet opened without a link first looks one up, then offers the
 * create or the edit controls. Changes to the link go through one write path that lets a single
 * request run at a time and ties a failure to the action that caused it. Coroutines hold a shared
 * flag that tells them, after a wait, whether the sheet still exists.
 */
#include "app/screens/search/share_link_sheet.h"

#include "app/screens/settings/shared_link_thumb.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include "app/api/share_api.h"
#include "app/async/deferred.h"
#include "app/controls/confirm_in_app.h"
#include "app/controls/copy_text.h"
#include "app/localisation/localisation.h"
#include "app/records/share_password_length.h"
#include "app/screens/chat/rows/saved_text.h"
#include "app/screens/search/search_styles.h"
#include "app/screens/search/share_sheet_rules.h"
#include "app/screens/settings/shared_link_thumb.h"
#include "app/selection/share_actions.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/search/share_links_state.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/popup_route.h"

namespace plimo {
namespace {

// Shared by the sheet, its scroller and the room reckoned for the shortened address, so the three
// change together.
constexpr int kWidth = 440;

// The label is managed, so the container it is packed into owns it. Callers pass wrap = false for
// text that has to stay on one line, such as the ellipsized title.
Gtk::Label* text(const std::string& value, const char* style, bool wrap = true) {
  auto* label = Gtk::manage(new Gtk::Label(value));
  label->set_xalign(0);
  if (wrap) label->set_line_wrap(true);
  label->get_style_context()->add_class(style);
  return label;
}

// The label's text is the icon's name itself; the "plimo-icon" class is what turns it into a
// picture, so it is added whatever second style is asked for.
Gtk::Label* icon(const char* name, const char* style = "share-icon") {
  auto* label = Gtk::manage(new Gtk::Label(name));
  label->get_style_context()->add_class("plimo-icon");
  label->get_style_context()->add_class(style);
  return label;
}

// Seven days give "share-expiry-7", and no expiry gives "share-expiry-none".
std::string expiryKey(std::optional<int64_t> days) {
  return "share-expiry-" + (days ? std::to_string(*days) : std::string("none"));
}

// Reads the environment's clock, the one the copy timer also runs on, so expiry choices and timers
// follow the same time source.
ShareTime shareNow(AppState& app) {
  return ShareTime(std::chrono::milliseconds(app.environment().clock().wallMs()));
}

}  // namespace

// The constructor picks the starting state: a given link is accepted at once, otherwise the sheet
// starts loading and busy while _lookup runs. Either way the first view is built directly, not
// queued.
ShareLinkSheet::ShareLinkSheet(AppState& app, ShareSheetArgs args)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      _app(app),
      _args(std::move(args)),
      _password(AppTextFieldOptions{.key = "share-password",
                                    .hint = std::string(tr("Mật khẩu")),
                                    .obscureText = true,
                                    .autocorrect = false,
                                    .enableSuggestions = false,
                                    .onChanged = [this](const std::string&) {
                                      // Set while _clearPassword empties the field, so that a
                                      // change made by code neither wipes a fresh error nor asks
                                      // for a rendering.
                                      if (_rendering) return;
                                      _clearError();
                                      // The length hints and the enabled state of the create and
                                      // save buttons depend on the typed text, so an edit has to
                                      // rebuild the view.
                                      _render();
                                    }}) {
  installSearchStyles();
  toolkit::setControlKey(*this, "share-sheet");
  get_style_context()->add_class("share-sheet");
  set_size_request(kWidth, -1);
  // Settled before _lookup starts, because the lookup sends it to ask for an album's link or a
  // single file's.
  _albumTarget = _args.album || (_args.link && _args.link->kind == "album");
  pack_start(_body, Gtk::PACK_EXPAND_WIDGET);
  if (_args.link) {
    _accept(*_args.link);
  } else {
    // Both flags are set before the lookup starts, since its end clears them. _loading shows the
    // spinner in place of the controls, and _busy keeps writes out.
    _loading = true;
    _busy = true;
    _tasks.add(_lookup());
  }
  _renderNow();
}

// Raising the flag first makes waiting coroutines, idle renderings and the copy timer return
// without touching the sheet. The coroutines keep their own shared pointer to it, so the flag can
// be read after the sheet is gone.
ShareLinkSheet::~ShareLinkSheet() {
  *_gone = true;
  _copiedTimer.reset();
  // The field is a member, not a managed widget, so it leaves its row before the row is destroyed;
  // a GTK container destroys the children it still holds.
  if (_password.get_parent() != nullptr) _password.get_parent()->remove(_password);
}

// The sheet is built before showShareLinkSheet pushes its route, so following the route waits
// until the sheet is placed in the widget tree.
void ShareLinkSheet::on_hierarchy_changed(Gtk::Widget* previous) {
  Gtk::Box::on_hierarchy_changed(previous);
  followRouteOf(*this);
}

toolkit::Route* ShareLinkSheet::_route() const { return toolkit::Route::of(const_cast<ShareLinkSheet&>(*this)); }

void ShareLinkSheet::popInvoked(bool didPop) {
  // A refused pop (Escape, the barrier, Back) asks before the typed password goes.
  if (!didPop && _shown()) _tasks.add(close());
}

// ---- Closing ---------------------------------------------------------------------------------------

async::Task<void> ShareLinkSheet::close(std::function<void()> afterClose) {
  // Without a current route there is nothing to pop, and a route on top of this one must not be
  // popped by mistake. _confirmingClose keeps a second close request from stacking another
  // question.
  toolkit::Route* route = _route();
  if (_confirmingClose || route == nullptr || !route->isCurrent()) co_return;
  // Copied into the coroutine before the wait; reading the member afterwards would touch a sheet
  // that may have been destroyed while the question was open.
  std::shared_ptr<bool> gone = _gone;
  if (_hasUnsavedPassword()) {
    _confirmingClose = true;
    async::Deferred<bool> asked = confirmInApp(
        *this, std::string(tr("Bỏ thay đổi?")), std::string(tr("Những gì vừa sửa sẽ không được lưu.")),
        std::string(tr("Bỏ")), ConfirmOptions{.cancel = std::string(tr("Ở lại")), .danger = true});
    const bool confirmed = co_await asked.wait();
    if (*gone) co_return;
    // Lowered whatever the answer, so that a user who chose to stay can ask to close again.
    _confirmingClose = false;
    if (!confirmed) co_return;
  }
  // Looked up again because the route may have changed while the question was open.
  route = _route();
  if (*gone || route == nullptr || !route->isCurrent()) co_return;
  _closing = true;
  route->navigator()->pop();
  // Runs after the pop, so that what it opens does not end up under this sheet. It is not reached
  // when the user stays, and it is the coroutine's own parameter, so running it needs nothing from
  // the sheet.
  if (afterClose) afterClose();
}

// ---- State -----------------------------------------------------------------------------------------

void ShareLinkSheet::_accept(const ShareLink& link) {
  // Takes over the link as the server returned it and brings the dependent fields in line with it.
  // The lookup, creation and the password and expiry updates all end here, after their check that
  // the sheet still exists.
  _link = link;
  if (link.kind == "album") _albumTarget = true;
  _withPassword = link.isProtected;
  // A link stores a point in time while the chips stand for lengths in days, so the choice is
  // worked out from the time left. _setExpiry puts the tapped value back afterwards.
  _expiryDays = expiryChoice(link.expiresAt, shareNow(_app));
  if (!link.alert.empty()) {
    // Kept apart from _link, so the banner survives a later update whose answer carries no alert;
    // _startOver is what drops it.
    _alertLink = link;
    // insert() reports true the first time an id enters the set, so accepting the same link after
    // a password change sends nothing more.
    if (_acknowledged.insert(link.id).second) {
      // Reported once per sheet, however often the link is accepted; a failure is ignored.
      auto seen = [](ShareApi& client, int64_t id) -> async::Task<void> {
        try {
          co_await client.shareLinkSeen(id);
        } catch (const std::exception&) {
        }
      };
      // The lambda captures nothing and takes the id by value, because the closure object is gone
      // at the end of this block while the coroutine may still be waiting.
      _tasks.add(seen(_app.shares().client(), link.id));
    }
  }
}

// The message is stored together with the action it belongs to, and _errorPlace then draws it
// beside that action's controls.
void ShareLinkSheet::_setError(std::exception_ptr failure, SheetAction action) {
  if (!_shown()) return;
  _error = selection::shareWarning(failure);
  _errorAction = action;
}

void ShareLinkSheet::_clearError() {
  _error.reset();
  _errorAction = SheetAction::none;
}

// The single entry for changes to the link. The busy check and the flag are set in the same turn,
// so a second tap before the controls are redrawn as disabled is dropped. An earlier error goes
// away as the new attempt starts.
void ShareLinkSheet::_write(SheetAction action, std::function<async::Task<void>()> body) {
  if (_busy) return;
  _busy = true;
  _clearError();
  _render();
  _tasks.add(_runWrite(action, std::move(body)));
}

// The body is taken by value, so the closure stays in this coroutine's frame for as long as the
// coroutine it creates runs; the captures of a lambda coroutine live in the closure, not in its
// own frame.
async::Task<void> ShareLinkSheet::_runWrite(SheetAction action, std::function<async::Task<void>()> body) {
  std::shared_ptr<bool> gone = _gone;
  std::exception_ptr failure;
  try {
    co_await body();
  } catch (...) {
    // Only kept here; whether the sheet still exists is checked first, as storing the error writes
    // to its fields.
    failure = std::current_exception();
  }
  if (*gone) co_return;
  if (failure) _setError(failure, action);
  // Cleared on success and failure alike, otherwise one failed request would leave the controls
  // disabled for good.
  _busy = false;
  _render();
}

// Asks whether the file or album already has a link. Finding none is not an error: _link stays
// empty and the create controls appear. After a failure they appear too, with the error below
// them.
async::Task<void> ShareLinkSheet::_lookup() {
  std::shared_ptr<bool> gone = _gone;
  try {
    std::optional<ShareLink> found =
        co_await _app.shares().client().shareLinkFor(_args.file.botId, _args.file.id, _albumTarget);
    // The flag is tested first, as _accept writes to the sheet.
    if (!*gone && found) _accept(*found);
  } catch (...) {
    if (!*gone) _setError(std::current_exception(), SheetAction::lookup);
  }
  if (*gone) co_return;
  _busy = false;
  _loading = false;
  _render();
}

// Creates the link from the choices made so far. If the request throws, the lines after it are
// skipped, so the typed password stays in the field for another try.
void ShareLinkSheet::_create() {
  _write(SheetAction::create, [this]() -> async::Task<void> {
    std::shared_ptr<bool> gone = _gone;
    std::optional<std::string> password;
    // Text typed before switching back to the public card stays in the field but is not sent:
    // without _withPassword the password is left empty.
    if (_withPassword) password = _password.get_text();
    auto [link, existing] = co_await _app.shares().client().createShareLink(
        _albumTarget, _args.file.botId, _args.file.id, password, _expiryDays);
    if (*gone) co_return;
    _accept(link);
    _clearPassword();
    _editingPassword = false;
  });
}

// Changes the expiry of an existing link. _expiryDays moves only after the server's answer, so
// until then, and after a failure, the rebuilt chips show the previous choice.
void ShareLinkSheet::_setExpiry(std::optional<int64_t> days) {
  if (!_link) return;
  // The id is copied so that the request does not depend on _link still holding a value when the
  // body runs.
  const int64_t id = _link->id;
  _write(SheetAction::expiry, [this, id, days]() -> async::Task<void> {
    std::shared_ptr<bool> gone = _gone;
    // The empty second argument leaves the password out of the update. The expiry is marked as
    // given even when days is empty, which is how "no expiry" differs from "not changed".
    ShareLink link = co_await _app.shares().client().updateShareLink(id, {}, Given<int64_t>{true, days});
    if (*gone) co_return;
    _accept(link);
    // The chosen chip stays chosen, whatever the new expiry time rounds to.
    _expiryDays = days;
  });
}

// Sends the field's text as the link's new password. The field is emptied and closed only after
// success, so a failed save leaves the text to try again, with the error shown under the button.
void ShareLinkSheet::_savePassword() {
  if (!_link) return;
  const int64_t id = _link->id;
  _write(SheetAction::password, [this, id]() -> async::Task<void> {
    std::shared_ptr<bool> gone = _gone;
    ShareLink link =
        co_await _app.shares().client().updateShareLink(id, Given<std::string>{true, _password.get_text()});
    if (*gone) co_return;
    _accept(link);
    _clearPassword();
    _editingPassword = false;
    // The next password typed starts hidden, even if this one was made visible.
    _obscured = true;
  });
}

async::Task<void> ShareLinkSheet::_removePassword() {
  // Checked before asking, so that no question appears for an action that _write would then drop.
  if (_busy || !_link) co_return;
  std::shared_ptr<bool> gone = _gone;
  async::Deferred<bool> asked = confirmInApp(*this, std::string(tr("Xoá mật khẩu?")),
                                             std::string(tr("Ai có liên kết sẽ xem được ngay.")),
                                             std::string(tr("Xoá mật khẩu")));
  const bool confirmed = co_await asked.wait();
  // The link is checked again because the sheet's state can change while the question is open;
  // _write repeats the busy check for the same reason.
  if (!confirmed || *gone || !_link) co_return;
  const int64_t id = _link->id;
  _write(SheetAction::removePassword, [this, id]() -> async::Task<void> {
    std::shared_ptr<bool> gone = _gone;
    // Given with no value removes the password, unlike the default argument in _setExpiry, which
    // does not mention it.
    ShareLink link = co_await _app.shares().client().updateShareLink(id, Given<std::string>{true, std::nullopt});
    if (*gone) co_return;
    _accept(link);
    _clearPassword();
    _editingPassword = false;
  });
}

// Asks first, then turns the link off and closes the sheet. On a failure the sheet stays open with
// the error under the button.
async::Task<void> ShareLinkSheet::_turnOff() {
  if (_busy || !_link) co_return;
  std::shared_ptr<bool> gone = _gone;
  async::Deferred<bool> asked = confirmInApp(
      *this, std::string(tr("Tắt liên kết?")),
      std::string(tr("Ai đang giữ liên kết sẽ không mở được nữa. Tạo lại sẽ ra liên kết mới.")),
      std::string(tr("Tắt liên kết")), ConfirmOptions{.danger = true});
  const bool confirmed = co_await asked.wait();
  if (!confirmed || *gone || !_link) co_return;
  const int64_t id = _link->id;
  _write(SheetAction::turnOff, [this, id]() -> async::Task<void> {
    std::shared_ptr<bool> gone = _gone;
    co_await _app.shares().client().turnOffShareLink(id);
    if (*gone) co_return;
    // Closing still asks before a typed password goes.
    _tasks.add(close());
  });
}

void ShareLinkSheet::_clearPassword() {
  // Not an edit of the user's: the error stays and no rendering is asked for.
  _rendering = true;
  _password.set_text("");
  // Lowered right after the text is set, since the field's change callback ignores edits while the
  // flag is up.
  _rendering = false;
}

// Copies the full address, not the shortened one on display, and lets the button read "Đã chép"
// for two seconds.
void ShareLinkSheet::_copy() {
  if (!_link) return;
  copyText(_link->url);
  _copied = true;
  // A new copy replaces the timer, so the two seconds count from the latest tap: copies at 0 s and
  // 1.5 s bring the old label back at 3.5 s.
  _copiedTimer = std::make_unique<async::Timer>(_app.environment().clock());
  std::shared_ptr<bool> gone = _gone;
  _copiedTimer->start(std::chrono::seconds(2), [this, gone] {
    if (*gone) return;
    _copied = false;
    _render();
  });
  _render();
}

// Returns to the create controls by forgetting the ended link; nothing is sent to the server.
// _albumTarget is kept, so the new link is for the same file or album.
void ShareLinkSheet::_startOver() {
  _link.reset();
  _alertLink.reset();
  _withPassword = false;
  _expiryDays.reset();
  _editingPassword = false;
  _clearPassword();
  _clearError();
  _render();
}

// ---- The view --------------------------------------------------------------------------------------

Gtk::Button* ShareLinkSheet::_button(const std::string& key, const std::string& label, bool primary,
                                     const char* glyph, bool danger) {
  auto* button = Gtk::manage(new Gtk::Button());
  toolkit::setControlKey(*button, key);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  row->set_halign(Gtk::ALIGN_CENTER);
  if (glyph != nullptr) row->pack_start(*icon(glyph, "share-button-icon"), Gtk::PACK_SHRINK);
  row->pack_start(*text(label, "share-button-label", false), Gtk::PACK_SHRINK);
  button->add(*row);
  // The button holds a box with an icon and a label rather than a plain text label, so its
  // accessible name is set by hand.
  button->get_accessible()->set_name(label);
  button->get_style_context()->add_class(primary ? "share-primary" : "share-secondary");
  if (danger) button->get_style_context()->add_class("danger");
  return button;
}

// Returns a new label when the stored error belongs to this action, else null, so callers can
// place it without checking the state themselves.
Gtk::Widget* ShareLinkSheet::_errorPlace(SheetAction action) {
  if (!_error || _errorAction != action) return nullptr;
  // Indexed by the enum's integer value: a new or moved SheetAction needs its name at the same
  // position here, or the keys go wrong or the read runs past the end.
  static const char* kNames[] = {"none", "lookup", "create", "expiry", "password", "remove-password", "turn-off"};
  Gtk::Label* label = text(*_error, "share-error");
  toolkit::setControlKey(*label, std::string("share-error-") + kNames[int(action)]);
  return label;
}

Gtk::Widget* ShareLinkSheet::_header() {
  const ChatFile& file = _args.file;
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  // The mime type also counts as a photo, for images that isImage() does not report. A video is
  // tested first where icon and subtitle are chosen.
  const bool photo = file.isImage() || file.mime.rfind("image/", 0) == 0;
  const char* glyph = file.isVideo() ? "videocam" : photo ? "image" : "description";
  if (file.hasThumb && !file.gone) {
    // The file's own picture, the kind's icon only when it cannot be loaded.
    auto* picture = Gtk::manage(new SharedLinkThumb(_app, file, glyph, 48));
    toolkit::setControlKey(*picture, "share-picture");
    picture->ask();
    row->pack_start(*picture, Gtk::PACK_SHRINK);
  } else {
    Gtk::Label* square = icon(glyph, "share-thumb");
    square->set_size_request(48, 48);
    row->pack_start(*square, Gtk::PACK_SHRINK);
  }
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  std::string title;
  std::optional<std::string> subtitle;
  if (_albumTarget) {
    const std::optional<int64_t> linkCount = _link ? albumCountOf(*_link) : std::nullopt;
    // The link's own count wins over the one found in the chat. With no usable count the title
    // falls back to the link's title, or to "Album" before there is a link.
    const int64_t n = linkCount.value_or(_args.albumCount);
    title = n < 1 ? (_link ? _link->title : std::string(tr("Album"))) : trf("Album · {n} tệp", {{"n", n}});
    if (_link && _link->bytes) {
      subtitle = chat::sizeLabel(*_link->bytes);
    } else if (_args.albumBytes && !(linkCount && *linkCount != _args.albumCount)) {
      subtitle = chat::sizeLabel(*_args.albumBytes);
    }
  } else {
    title = _link ? _link->title : file.name;
    const std::string size = chat::sizeLabel(file.size);
    subtitle = file.isVideo() ? trf("Video · {size}", {{"size", size}})
               : photo        ? trf("Ảnh · {size}", {{"size", size}})
                              : trf("Tệp · {size}", {{"size", size}});
  }
  Gtk::Label* name = text(title, "share-title", false);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  toolkit::setControlKey(*name, "share-title");
  texts->pack_start(*name, Gtk::PACK_SHRINK);
  if (subtitle) texts->pack_start(*text(*subtitle, "share-subtitle", false), Gtk::PACK_SHRINK);
  texts->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  auto* closeButton = Gtk::manage(new Gtk::Button());
  closeButton->add(*icon("close"));
  closeButton->set_tooltip_text(std::string(tr("Đóng")));
  closeButton->get_accessible()->set_name(std::string(tr("Đóng")));
  closeButton->get_style_context()->add_class("share-flat");
  closeButton->set_valign(Gtk::ALIGN_START);
  toolkit::setControlKey(*closeButton, "share-close");
  closeButton->signal_clicked().connect([this] { _tasks.add(close()); });
  row->pack_end(*closeButton, Gtk::PACK_SHRINK);
  return row;
}

Gtk::Widget* ShareLinkSheet::_banner() {
  // Having an alert is not enough for a banner: alertText may have no message for it, and then
  // nothing is drawn.
  if (!_alertLink) return nullptr;
  const std::optional<std::string> message = alertText(*_alertLink);
  if (!message) return nullptr;
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  toolkit::setControlKey(*row, "share-banner");
  row->get_style_context()->add_class("share-banner");
  row->pack_start(*icon("warning_amber", "share-banner-icon"), Gtk::PACK_SHRINK);
  row->pack_start(*text(*message, "share-banner-text"), Gtk::PACK_EXPAND_WIDGET);
  return row;
}

// Places the one password member into a fresh row. It must have no parent at this point, which
// _renderNow sees to, and the create and edit controls are not built in the same rendering, so it
// is placed once.
Gtk::Widget* ShareLinkSheet::_passwordField() {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  _password.set_visibility(!_obscured);
  _password.set_sensitive(!_busy);
  _password.set_hexpand(true);
  line->pack_start(_password, Gtk::PACK_EXPAND_WIDGET);
  auto* eye = Gtk::manage(new Gtk::Button());
  eye->add(*icon(_obscured ? "visibility" : "visibility_off"));
  const std::string tip(_obscured ? tr("Hiện mật khẩu") : tr("Ẩn mật khẩu"));
  eye->set_tooltip_text(tip);
  eye->get_accessible()->set_name(tip);
  eye->get_style_context()->add_class("share-flat");
  eye->set_sensitive(!_busy);
  toolkit::setControlKey(*eye, "share-password-eye");
  eye->signal_clicked().connect([this] {
    _obscured = !_obscured;
    _render();
  });
  line->pack_start(*eye, Gtk::PACK_SHRINK);
  column->pack_start(*line, Gtk::PACK_SHRINK);
  const size_t length = sharePasswordLength(_password.get_text().raw());
  // A length of 3 shows "3/4 ký tự", 4 to 64 shows neither message, and 65 shows the error below.
  if (length < 4) {
    Gtk::Label* hint = text(trf("{n}/4 ký tự", {{"n", int64_t(length)}}), "share-hint", false);
    toolkit::setControlKey(*hint, "share-password-hint");
    column->pack_start(*hint, Gtk::PACK_SHRINK);
  }
  if (length > 64) {
    Gtk::Label* tooLong = text(std::string(tr("Mật khẩu phải có từ 4 đến 64 ký tự.")), "share-error");
    toolkit::setControlKey(*tooLong, "share-password-length");
    column->pack_start(*tooLong, Gtk::PACK_SHRINK);
  }
  column->pack_start(*text(std::string(tr("Mật khẩu không xem lại được. Quên thì đặt mật khẩu mới.")), "share-note"),
                     Gtk::PACK_SHRINK);
  return column;
}

// Used both before and after the link exists; the chips read _expiryDays in both cases, but a tap
// is stored locally in the first and sent to the server in the second.
Gtk::Widget* ShareLinkSheet::_expiry() {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  column->pack_start(*text(std::string(tr("Hạn")), "share-label"), Gtk::PACK_SHRINK);
  // The four chips fit the sheet's width on one line.
  auto* chips = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  const std::vector<std::pair<std::optional<int64_t>, std::string>> choices = {
      {std::nullopt, std::string(tr("Không hết hạn"))},
      {1, std::string(tr("1 ngày"))},
      {7, std::string(tr("7 ngày"))},
      {30, std::string(tr("30 ngày"))}};
  for (const auto& [days, label] : choices) {
    auto* chip = Gtk::manage(new Gtk::ToggleButton(label));
    toolkit::setControlKey(*chip, expiryKey(days));
    chip->get_style_context()->add_class("share-chip");
    // Set before the handler is connected, so building the chips does not count as a tap. An empty
    // choice equals an empty _expiryDays, which marks the "no expiry" chip.
    chip->set_active(days == _expiryDays);
    chip->set_sensitive(!_busy);
    chip->signal_toggled().connect([this, chip, days = days] {
      if (_rendering) return;
      // GTK has already switched the tapped chip off by now, so the view is rebuilt to show it
      // chosen again.
      if (days == _expiryDays) {
        // The chosen chip stays chosen.
        _render();
        return;
      }
      if (_link) {
        _setExpiry(days);
      } else {
        _expiryDays = days;
        _render();
      }
      (void)chip;
    });
    chips->pack_start(*chip, Gtk::PACK_SHRINK);
  }
  column->pack_start(*chips, Gtk::PACK_SHRINK);
  if (Gtk::Widget* error = _errorPlace(SheetAction::expiry)) column->pack_start(*error, Gtk::PACK_SHRINK);
  if (_link && _link->expiresAt) {
    column->pack_start(*text(trf("Hết hạn {time}", {{"time", shareTimeText(*_link->expiresAt, true)}}), "share-note"),
                       Gtk::PACK_SHRINK);
  }
  return column;
}

// Nothing here reaches the server before the create button: audience, password and expiry are
// plain fields until _create reads them together.
Gtk::Widget* ShareLinkSheet::_createControls() {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  column->pack_start(*text(std::string(tr("Ai xem được")), "share-label"), Gtk::PACK_SHRINK);
  auto* cards = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  cards->set_homogeneous(true);
  struct Card {
    bool value;
    const char* key;
    const char* glyph;
    std::string title;
    std::string note;
  };
  const std::vector<Card> audience = {
      {false, "share-audience-public", "public", std::string(tr("Ai có liên kết")),
       std::string(tr("Xem và tải không cần mật khẩu"))},
      {true, "share-audience-password", "lock", std::string(tr("Cần mật khẩu")), ""}};
  for (const Card& card : audience) {
    auto* button = Gtk::manage(new Gtk::Button());
    toolkit::setControlKey(*button, card.key);
    button->get_accessible()->set_name(card.title);
    button->get_style_context()->add_class("share-card");
    const bool chosen = card.value == _withPassword;
    if (chosen) button->get_style_context()->add_class("chosen");
    auto* inside = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    top->pack_start(*icon(card.glyph), Gtk::PACK_SHRINK);
    top->pack_start(*text(card.title, "share-card-title", false), Gtk::PACK_EXPAND_WIDGET);
    top->pack_end(*icon(chosen ? "radio_button_checked" : "radio_button_unchecked", "share-radio"), Gtk::PACK_SHRINK);
    inside->pack_start(*top, Gtk::PACK_SHRINK);
    if (!card.note.empty()) inside->pack_start(*text(card.note, "share-note"), Gtk::PACK_SHRINK);
    button->add(*inside);
    button->signal_clicked().connect([this, value = card.value] {
      // The cards are not greyed out during a request, so the handler itself refuses the change.
      if (_busy) return;
      _withPassword = value;
      _clearError();
      _render();
    });
    cards->pack_start(*button, Gtk::PACK_EXPAND_WIDGET);
  }
  column->pack_start(*cards, Gtk::PACK_SHRINK);
  if (_withPassword) column->pack_start(*_passwordField(), Gtk::PACK_SHRINK);
  column->pack_start(*_expiry(), Gtk::PACK_SHRINK);
  Gtk::Button* create = _button("share-create", std::string(tr("Tạo liên kết")), true);
  // The password counts only when one is asked for: a public link can be created whatever text is
  // left in the field.
  create->set_sensitive(!_busy && !(_withPassword && !validSharePassword(_password.get_text())));
  create->signal_clicked().connect([this] { _create(); });
  column->pack_start(*create, Gtk::PACK_SHRINK);
  if (Gtk::Widget* error = _errorPlace(SheetAction::create)) column->pack_start(*error, Gtk::PACK_SHRINK);
  return column;
}

// Needs a link: _renderNow calls this only when _link is set. An ended link keeps the address,
// counts and chat button, but loses the password, expiry and turn-off controls.
Gtk::Widget* ShareLinkSheet::_editControls() {
  const ShareLink& link = *_link;
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  // The room for the address is the sheet's width less 24 and 12 on both sides: 440 - 48 - 24 =
  // 368. The tooltip and accessible name carry the full address.
  Gtk::Label* address = text(middleShortened(link.url, kWidth - 2 * 24 - 2 * 12), "share-url", false);
  toolkit::setControlKey(*address, "share-url");
  address->set_tooltip_text(link.url);
  address->get_accessible()->set_name(link.url);
  address->set_selectable(true);
  column->pack_start(*address, Gtk::PACK_SHRINK);
  Gtk::Button* copy = _button("share-copy", std::string(_copied ? tr("Đã chép") : tr("Sao chép")), false, "content_copy");
  copy->signal_clicked().connect([this] { _copy(); });
  column->pack_start(*copy, Gtk::PACK_SHRINK);
  auto* access = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  access->pack_start(*icon(link.isProtected ? "lock" : "public"), Gtk::PACK_SHRINK);
  Gtk::Label* accessText =
      text(std::string(link.isProtected ? tr("Cần mật khẩu") : tr("Ai có liên kết đều xem được")), "share-body", false);
  toolkit::setControlKey(*accessText, "share-access");
  access->pack_start(*accessText, Gtk::PACK_SHRINK);
  column->pack_start(*access, Gtk::PACK_SHRINK);
  column->pack_start(*text(trf("{n} lượt xem · {downloads} lượt tải", {{"n", link.views}, {"downloads", link.downloads}}),
                           "share-note"),
                     Gtk::PACK_SHRINK);
  const bool active = link.status == ShareStatus::active;
  if (!active) {
    const bool violation = link.offReason == "admin" || link.offReason == "banned";
    std::string end;
    // The reason is read before the status, so a link with a known reason is described by it; the
    // plain "Hết hạn" or "Đã tắt" is left for the others.
    if (link.offReason == "gone") {
      end = std::string(tr("Tệp đã bị xoá hoặc thu hồi"));
    } else if (violation) {
      end = std::string(tr("Đã bị tắt do vi phạm"));
    } else if (link.offReason == "account_locked") {
      end = std::string(tr("Tài khoản đã bị khoá"));
    } else {
      end = std::string(link.status == ShareStatus::expired ? tr("Hết hạn") : tr("Đã tắt"));
    }
    Gtk::Label* endText = text(end, violation ? "share-error" : "share-note");
    toolkit::setControlKey(*endText, "share-end");
    column->pack_start(*endText, Gtk::PACK_SHRINK);
    // A new link is offered after an expiry or an ordinary turn-off, but not when the file is
    // gone, sharing is disabled or the link was ended for a violation.
    const bool canRecreate = !_args.file.gone && _app.shares().enabled() && link.offReason != "gone" && !violation;
    if (canRecreate) {
      Gtk::Button* again = _button("share-recreate", std::string(tr("Tạo liên kết mới")), true);
      again->set_sensitive(!_busy);
      again->signal_clicked().connect([this] { _startOver(); });
      column->pack_start(*again, Gtk::PACK_SHRINK);
    }
  } else {
    Gtk::Button* editor = _button("share-set-password",
                                  std::string(link.isProtected ? tr("Đổi mật khẩu") : tr("Đặt mật khẩu")), false, "key");
    editor->set_sensitive(!_busy);
    editor->signal_clicked().connect([this] {
      // The same button opens and closes the field, and the typed text is dropped both ways, so
      // the field opens empty and hidden.
      _editingPassword = !_editingPassword;
      _clearPassword();
      _obscured = true;
      _clearError();
      _render();
    });
    column->pack_start(*editor, Gtk::PACK_SHRINK);
    if (_editingPassword) {
      column->pack_start(*_passwordField(), Gtk::PACK_SHRINK);
      Gtk::Button* save = _button("share-save-password", std::string(tr("Lưu")), true);
      save->set_sensitive(!_busy && validSharePassword(_password.get_text()));
      save->signal_clicked().connect([this] { _savePassword(); });
      column->pack_start(*save, Gtk::PACK_SHRINK);
      if (Gtk::Widget* error = _errorPlace(SheetAction::password)) column->pack_start(*error, Gtk::PACK_SHRINK);
    }
    if (link.isProtected) {
      Gtk::Button* remove = _button("share-remove-password", std::string(tr("Xoá mật khẩu")), false, "public");
      remove->set_sensitive(!_busy);
      remove->signal_clicked().connect([this] { _tasks.add(_removePassword()); });
      column->pack_start(*remove, Gtk::PACK_SHRINK);
      if (Gtk::Widget* error = _errorPlace(SheetAction::removePassword)) column->pack_start(*error, Gtk::PACK_SHRINK);
    }
    column->pack_start(*_expiry(), Gtk::PACK_SHRINK);
  }
  Gtk::Button* openChat = _button("share-open-chat", std::string(tr("Mở chat chứa tệp")), false, "chat");
  // Goes through close(), so a typed password is asked about first and the chat is not opened if
  // the user stays.
  openChat->signal_clicked().connect([this] { _tasks.add(close(_args.onOpenChat)); });
  column->pack_start(*openChat, Gtk::PACK_SHRINK);
  if (active) {
    Gtk::Button* off = _button("share-turn-off", std::string(tr("Tắt liên kết")), false, "block", true);
    off->set_sensitive(!_busy);
    off->signal_clicked().connect([this] { _tasks.add(_turnOff()); });
    column->pack_start(*off, Gtk::PACK_SHRINK);
    if (Gtk::Widget* error = _errorPlace(SheetAction::turnOff)) column->pack_start(*error, Gtk::PACK_SHRINK);
    column->pack_start(*text(std::string(tr("Mật khẩu không xem lại được. Quên thì đặt mật khẩu mới.")), "share-note"),
                       Gtk::PACK_SHRINK);
  }
  return column;
}

// Queues one rebuild however many calls are made before it runs. The fields are read when it runs,
// so changes made after the call in the same turn are shown as well.
void ShareLinkSheet::_render() {
  // On a later turn: the control that asked may be one of those built again.
  if (_renderQueued || !_shown()) return;
  _renderQueued = true;
  std::shared_ptr<bool> gone = _gone;
  Glib::signal_idle().connect_once([this, gone] {
    if (*gone) return;
    // Lowered before rebuilding, so that a request made during the rebuild queues another one
    // instead of being lost.
    _renderQueued = false;
    _renderNow();
  });
}

void ShareLinkSheet::_renderNow() {
  // Rebuilds the whole body from the fields. Focus is noted first, then the password field is
  // taken out, then the old children are deleted; the order matters, as taking the field out loses
  // its focus and deleting its row first would destroy it.
  if (!_shown()) return;
  // The password field keeps its text, caret and focus across renderings.
  const bool focused = _password.is_focus();
  if (_password.get_parent() != nullptr) _password.get_parent()->remove(_password);
  for (Gtk::Widget* child : _body.get_children()) delete child;
  _body.pack_start(*_header(), Gtk::PACK_SHRINK);
  if (Gtk::Widget* banner = _banner()) _body.pack_start(*banner, Gtk::PACK_SHRINK);
  if (_loading) {
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_size_request(24, 24);
    spinner->start();
    toolkit::setControlKey(*spinner, "share-loading");
    _body.pack_start(*spinner, Gtk::PACK_SHRINK);
  } else if (!_link) {
    _body.pack_start(*_createControls(), Gtk::PACK_SHRINK);
  } else {
    _body.pack_start(*_editControls(), Gtk::PACK_SHRINK);
  }
  // A failed lookup has no control of its own, so its error goes under whatever the body shows.
  if (Gtk::Widget* error = _errorPlace(SheetAction::lookup)) _body.pack_start(*error, Gtk::PACK_SHRINK);
  _body.show_all();
  // The new view may have no password field, in which case focus is not restored. Grabbing without
  // selecting matters because a plain grab would select the text, and the next key would replace
  // it.
  if (focused && _password.get_parent() != nullptr) _password.grab_focus_without_selecting();
}

// ---- Opening ---------------------------------------------------------------------------------------

async::Task<void> showShareLinkSheet(Gtk::Widget& context, AppState& app, ShareSheetArgs args) {
  // Finishes at once, without a sheet, when no navigator is found near the widget.
  toolkit::Navigator* navigator = toolkit::Navigator::near(context);
  if (navigator == nullptr) co_return;
  const auto found = app.chatsState().history().find(args.file.botId);
  static const std::vector<ChatMessage> kNone;
  // A chat with no loaded history is treated as an empty message list, so the album is resolved
  // from the arguments alone.
  const AlbumResolution album = resolveAlbum(found == app.chatsState().history().end() ? kNone : found->second, args.file,
                                             args.albumMessage, args.albumCount, args.albumBytes);
  // Written back before args is moved into the sheet, as the header reads the count and size from
  // there.
  args.albumCount = album.count;
  args.albumBytes = album.bytes;
  Gtk::Widget* top = context.get_toplevel();
  const int height = top != nullptr ? top->get_allocated_height() : 0;
  auto sheet = std::make_unique<ShareLinkSheet>(app, std::move(args));
  auto scroller = std::make_unique<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  // The scroller grows with its content up to the window's height less 48, so a window of 800 caps
  // it at 752 and taller content scrolls. At a height of 48 or less no cap is set, as it would be
  // zero or negative.
  if (height > 48) scroller->set_max_content_height(height - 48);
  scroller->set_size_request(kWidth, -1);
  scroller->get_style_context()->add_class("share-dialog");
  toolkit::setControlKey(*scroller, "share-dialog");
  // Ownership passes from the unique pointer to the scroller, so the sheet is destroyed along with
  // it.
  scroller->add(*Gtk::manage(sheet.release()));
  scroller->show_all();
  async::Deferred<void> closed;
  toolkit::Route& pushed = navigator->push(std::make_unique<toolkit::PopupRoute>(std::move(scroller)));
  // The callback holds a copy of the deferred, and resolving that copy wakes the wait below.
  // However the route is popped, the caller's await ends then and not when the sheet appears.
  pushed.onPopped([closed](const std::any&) mutable { closed.resolve(); });
  co_await closed.wait();
}

}  // namespace plimo
