/*
 * Shows the contact rename dialog and runs its save. askAlias hands a new AliasDialog to a popup
 * and returns the popup's yes or no. Enter in the field and the save button both lead to _save,
 * which starts one coroutine at a time. That coroutine awaits the caller's function, then either
 * pops the route with true or shows the failure text and lets the user try again. The cancel
 * button pops with false through the same _finish.
 */
#include "app/screens/people/alias_dialog.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <memory>
#include <utility>

#include "app/api/api_exception.h"
#include "app/async/task_group.h"
#include "app/controls/app_text_field.h"
#include "app/controls/confirm_in_app.h"
#include "app/controls/rune_limit.h"
#include "app/localisation/localisation.h"
#include "app/screens/groups/group_styles.h"
#include "toolkit/control_key.h"
#include "toolkit/focus_region.h"
#include "toolkit/navigator.h"
#include "toolkit/route.h"

namespace plimo {
namespace {

// Shared by the input limit and the counter, so both work with the same bound.
constexpr size_t kAliasRunes = 64;

class AliasDialog : public Gtk::Box {
 public:
  AliasDialog(const std::string& alias, const std::string& hint, std::function<async::Task<void>(std::string)> save)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10),
        _saveAction(std::move(save)),
        _field(AppTextFieldOptions{.key = "contact-alias",
                                   .hint = hint,
                                   .textInputAction = TextInputAction::done,
                                   .autofocus = true,
                                   .onChanged = [this](const std::string& text) { _counter.set_text(runeCount(text, kAliasRunes)); },
                                   .onSubmitted = [this](const std::string&) { _save(); },
                                   .inputFormatters = {std::make_shared<RuneLimit>(kAliasRunes)}}) {
    setUpGroupDialog(*this, _title, "contact-alias-dialog", std::string(tr("Sửa tên liên hệ")));
    set_size_request(380, -1);
    _text.set_text(std::string(tr("Tên này chỉ anh/chị thấy.")));
    _text.set_xalign(0);
    _text.get_style_context()->add_class("group-muted");
    pack_start(_text, Gtk::PACK_SHRINK);
    _field.set_text(alias);
    pack_start(_field, Gtk::PACK_SHRINK);
    _counter.set_text(runeCount(alias, kAliasRunes));
    _counter.set_xalign(1);
    _counter.get_style_context()->add_class("group-hint");
    pack_start(_counter, Gtk::PACK_SHRINK);
    _error.set_xalign(0);
    _error.set_line_wrap(true);
    _error.get_style_context()->add_class("group-danger");
    toolkit::setControlKey(_error, "contact-alias-error");
    pack_start(_error, Gtk::PACK_SHRINK);
    _cancel.set_label(std::string(tr("Huỷ")));
    _cancel.get_style_context()->add_class("group-text");
    toolkit::setControlKey(_cancel, "contact-alias-cancel");
    _cancel.signal_clicked().connect([this] { _finish(false); });
    _saveButton.set_label(std::string(tr("Lưu")));
    _saveButton.get_style_context()->add_class("group-filled");
    toolkit::setControlKey(_saveButton, "contact-alias-save");
    _saveButton.signal_clicked().connect([this] { _save(); });
    _actions.set_halign(Gtk::ALIGN_END);
    _actions.pack_start(_cancel, Gtk::PACK_SHRINK);
    _actions.pack_start(_saveButton, Gtk::PACK_SHRINK);
    pack_start(_actions, Gtk::PACK_SHRINK);
    show_all();
    // show_all has just made the empty error label visible, so it is hidden after that call;
    // no-show-all then keeps a later show_all from bringing it back. _saveStep shows it on a
    // failure.
    _error.hide();
    _error.set_no_show_all(true);
  }
  // The save coroutine uses this dialog's members after its await, so it is cancelled before they
  // go.
  ~AliasDialog() override { _steps.cancelAll(); }

 protected:
  bool on_focus(Gtk::DirectionType direction) override { return toolkit::focusChildrenOnly(*this, direction); }

 private:
  void _save() {
    // Enter reaches this even while the save button is disabled, so the flag, not the button,
    // keeps a second save out.
    if (_saving) return;
    _steps.add(_saveStep());
  }
  async::Task<void> _saveStep() {
    _saving = true;
    _error.hide();
    _cancel.set_sensitive(false);
    _saveButton.set_sensitive(false);
    std::optional<std::string> failure;
    try {
      co_await _saveAction(_field.text());
    } catch (const ApiException& e) {
      failure = e.error;
    } catch (const std::exception&) {
      failure = std::string(tr("Không kết nối được máy chủ."));
    }
    // Reset on success too: _finish leaves the dialog open when its route is not current, and the
    // buttons must work then.
    _saving = false;
    _cancel.set_sensitive(true);
    _saveButton.set_sensitive(true);
    if (!failure) {
      _finish(true);
      co_return;
    }
    _error.set_text(*failure);
    _error.show();
  }
  void _finish(bool saved) {
    toolkit::Route* route = toolkit::Route::of(*this);
    // Only the current route is popped, and only once: a click after the first pop, or while
    // another route lies on top, does nothing.
    if (_finished || route == nullptr || !route->isCurrent()) return;
    _finished = true;
    route->navigator()->pop(saved);
  }

  std::function<async::Task<void>(std::string)> _saveAction;
  bool _saving = false;
  bool _finished = false;
  Gtk::Label _title;
  Gtk::Label _text;
  AppTextField _field;
  Gtk::Label _counter;
  Gtk::Label _error;
  Gtk::Box _actions{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _cancel;
  Gtk::Button _saveButton;
  async::TaskGroup _steps{"people"};
};

}  // namespace

async::Deferred<bool> askAlias(Gtk::Widget& context, const std::string& alias, const std::string& hint,
                               std::function<async::Task<void>(std::string)> save) {
  return askInPopup(context, std::make_unique<AliasDialog>(alias, hint, std::move(save)));
}

}  // namespace plimo
