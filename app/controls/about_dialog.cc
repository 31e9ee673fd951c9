/*
 * Runs the about-text dialog from its construction to the result of its route. A save moves
 * through `save()`, which locks the buttons and spawns `_send()`, and then either leaves the
 * dialog or shows the error. `_saving` blocks closing and a second save, while `_left` lets the
 * route be popped only once. `_refresh()` brings the counter, error line and buttons in line with
 * that state, so it has to follow each change to it.
 */
#include "app/controls/about_dialog.h"

#include <gtkmm/box.h>

#include <exception>
#include <utility>

#include "app/api/api_exception.h"
#include "app/controls/confirm_in_app.h"
#include "app/controls/in_app_dialog.h"
#include "app/controls/rune_limit.h"
#include "app/localisation/localisation.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"

namespace plimo {
namespace {

constexpr int kContentWidth = 420;

AppTextFieldOptions aboutField(const std::function<void(const std::string&)>& onChanged) {
  AppTextFieldOptions options;
  options.key = "about-field";
  options.hint = std::string(tr("Vài dòng về anh/chị"));
  options.autofocus = true;
  options.minLines = 2;
  options.maxLines = 4;
  options.onChanged = onChanged;
  // The limit acts on edits as they are made, so `save()` does no length check of its own.
  options.inputFormatters = {std::make_shared<RuneLimit>(AboutDialog::kMaxRunes)};
  return options;
}

}  // namespace

AboutDialog::AboutDialog(std::string initial, std::function<async::Task<void>(std::string)> saveText)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8),
      _save(std::move(saveText)),
      _field(aboutField([this](const std::string&) { _refresh(); })) {
  setUpInAppDialog(*this, _title, "about-dialog", std::string(tr("Giới thiệu")));
  // The field takes the focus, not the dialog.
  set_can_focus(false);
  set_size_request(kContentWidth, -1);
  _field.get_accessible()->set_name(_field.options().hint);
  pack_start(_field, Gtk::PACK_SHRINK);
  _counter.set_xalign(1);
  _counter.get_style_context()->add_class("plimo-fg-muted");
  pack_start(_counter, Gtk::PACK_SHRINK);
  _errorLine.get_style_context()->add_class("plimo-fg-danger");
  _errorLine.set_xalign(0);
  _errorLine.set_line_wrap(true);
  // Keeps the closing `show_all()` from revealing an error line that has no error; `_refresh()`
  // alone decides whether it shows.
  _errorLine.set_no_show_all(true);
  toolkit::setControlKey(_errorLine, "about-error");
  pack_start(_errorLine, Gtk::PACK_SHRINK);

  toolkit::setControlKey(_cancel, "about-cancel");
  toolkit::setControlKey(_saveButton, "about-save");
  _cancel.signal_clicked().connect([this] { requestClose(); });
  _saveButton.signal_clicked().connect([this] { save(); });
  Gtk::Box* actions = inAppDialogActions(_cancel, std::string(tr("Huỷ")), _saveButton, std::string(tr("Lưu")));
  actions->set_margin_top(4);
  pack_start(*actions, Gtk::PACK_SHRINK);
  // Once the buttons exist: the field reports the value as a change, and the refresh touches them.
  _field.setValue(TextEditingValue::collapsed(initial, Glib::ustring(initial).size()));
  _refresh();
  show_all();
}

// Expires the weak pointer held by a running `_send()`, which then ends without touching the
// destroyed dialog.
AboutDialog::~AboutDialog() { _alive.reset(); }

void AboutDialog::popInvoked(bool didPop) {
  // As `canPop()` is false, outside attempts to pop arrive here with false and become close
  // requests. The dialog's own pop arrives with true and needs nothing more.
  if (!didPop) requestClose();
}

void AboutDialog::requestClose() {
  if (_saving) return;
  _leave(false);
}

void AboutDialog::_leave(bool saved) {
  if (_left) return;
  toolkit::Route* route = toolkit::Route::of(*this);
  // Something pushed over the dialog keeps it: only the dialog's own route is popped, and only while
  // it is on top.
  if (route == nullptr || !route->isCurrent()) return;
  // Set only when the pop really follows. Had it been set before the route check, a refused
  // attempt would block all later ones.
  _left = true;
  route->navigator()->pop(saved);
}

void AboutDialog::save() {
  if (_saving || _left) return;
  // Set before the refresh and the spawn, so the buttons are already insensitive when the request
  // starts. The old error is cleared with it, so a retry begins with an empty error line.
  _saving = true;
  _error.reset();
  _refresh();
  async::spawn(_send(_field.text()), "about");
}

async::Task<void> AboutDialog::_send(std::string text) {
  // Copied before the first suspension, because afterwards `this` may be gone and `_alive` could
  // no longer be read.
  std::weak_ptr<char> alive = _alive;
  std::optional<std::string> failure;
  try {
    co_await _save(std::move(text));
  } catch (const ApiException& e) {
    failure = e.error;
  } catch (const std::exception&) {
    failure = std::string(tr("Không kết nối được máy chủ."));
  }
  // From here on members are used, so this check has to come first after the await. The result of
  // a save that outlives its dialog is dropped.
  if (alive.expired()) co_return;
  _saving = false;
  if (!failure) {
    _leave(true);
    co_return;
  }
  _error = std::move(failure);
  _refresh();
}

void AboutDialog::_refresh() {
  _counter.set_text(runeCount(_field.text(), kMaxRunes));
  _errorLine.set_text(_error.value_or(""));
  _errorLine.set_visible(_error.has_value());
  _cancel.set_sensitive(!_saving);
  _saveButton.set_sensitive(!_saving);
}

async::Deferred<bool> openAboutDialog(Gtk::Widget& context, std::string initial,
                                      std::function<async::Task<void>(std::string)> save) {
  auto dialog = std::make_unique<AboutDialog>(std::move(initial), std::move(save));
  // Taken before the move, which leaves `dialog` null. The callback needs the object itself, to
  // register it as a pop entry on its route and to focus the field.
  AboutDialog& raw = *dialog;
  return askInPopup(context, std::move(dialog), [&raw] {
    if (toolkit::Route* route = toolkit::Route::of(raw)) route->addPopEntry(raw);
    raw.field().textView().grab_focus();
  });
}

}  // namespace plimo
