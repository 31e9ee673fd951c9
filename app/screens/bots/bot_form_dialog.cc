/*
 * Shows a modal form for a bot's name, and for its username when creating, and keeps it open until
 * the submit step succeeds. showForm pushes the dialog on the navigator and waits for its route to
 * pop with a bool. The dialog runs the step as a coroutine and shows a failure in place, while the
 * step itself stores the created or renamed bot in a shared slot that the asking function reads
 * afterwards. `_busy` and `_closing` keep submitting and the discard question from overlapping.
 */
#include "app/screens/bots/bot_form_dialog.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <any>
#include <memory>
#include <utility>

#include "app/api/api_exception.h"
#include "app/async/deferred.h"
#include "app/async/task_group.h"
#include "app/controls/app_text_field.h"
#include "app/controls/confirm_in_app.h"
#include "app/controls/rune_limit.h"
#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/screens/groups/group_styles.h"
#include "toolkit/control_key.h"
#include "toolkit/focus_region.h"
#include "toolkit/navigator.h"
#include "toolkit/popup_route.h"
#include "toolkit/route.h"

namespace plimo {
namespace {

// Applies to the rename form only, both as the counter's limit and as the input limit; the create
// form sets neither.
constexpr size_t kNameRunes = 64;

// The submit step with its result kept aside; the dialog only learns whether it went through.
using Submit = std::function<async::Task<void>(std::string username, std::string name)>;

// One widget serves both forms: `_rename`, fixed at construction, picks the fields, labels and
// control keys.
class BotFormDialog : public Gtk::Box, public toolkit::PopEntry {
 public:
  BotFormDialog(const std::string& title, bool rename, std::string initialName, Submit submit)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10),
        _rename(rename),
        _initialName(std::move(initialName)),
        _submitStep(std::move(submit)),
        _name(_nameOptions()),
        _username(AppTextFieldOptions{.key = "new-bot-username",
                                      .hint = "claude20_bot",
                                      .textInputAction = TextInputAction::done,
                                      .onSubmitted = [this](const std::string&) { _submit(); }}) {
    setUpGroupDialog(*this, _title, "bot-form-dialog", title);
    set_size_request(400, -1);
    _field(std::string(tr("Tên hiển thị")), _name,
           _rename ? std::string(tr("Username và token giữ nguyên, bot vẫn chạy.")) : "");
    _name.set_text(_initialName);
    if (_rename) {
      // The initial name is counted here directly; later edits reach the counter through
      // onChanged.
      _counter.set_text(runeCount(_initialName, kNameRunes));
      _counter.set_xalign(1);
      _counter.get_style_context()->add_class("group-hint");
      pack_start(_counter, Gtk::PACK_SHRINK);
    } else {
      _field("Username", _username, std::string(tr("Phải kết thúc bằng \"bot\"")), 12);
    }
    _error.set_xalign(0);
    _error.set_line_wrap(true);
    _error.set_max_width_chars(48);
    _error.get_style_context()->add_class("group-danger");
    toolkit::setControlKey(_error, "bot-form-error");
    pack_start(_error, Gtk::PACK_SHRINK);
    _cancel.set_label(std::string(tr("Huỷ")));
    _cancel.get_style_context()->add_class("group-text");
    toolkit::setControlKey(_cancel, "bot-form-cancel");
    _cancel.signal_clicked().connect([this] { _close(); });
    _save.set_label(std::string(_rename ? tr("Lưu tên") : tr("Tạo bot")));
    _save.get_style_context()->add_class("group-filled");
    toolkit::setControlKey(_save, _rename ? "rename-bot-save" : "new-bot-create");
    _save.signal_clicked().connect([this] { _submit(); });
    _actions.set_halign(Gtk::ALIGN_END);
    _actions.pack_start(_cancel, Gtk::PACK_SHRINK);
    _actions.pack_start(_save, Gtk::PACK_SHRINK);
    pack_start(_actions, Gtk::PACK_SHRINK);
    show_all();
    // Set after show_all has run, so that a later show_all from a parent cannot reveal an empty
    // error line. From here _refresh alone decides its visibility.
    _error.set_no_show_all(true);
    _refresh();
  }
  // The flag is cleared first: a coroutine holding its own copy can still read it after the dialog
  // is gone.
  ~BotFormDialog() override {
    *_alive = false;
    _steps.cancelAll();
  }

  void focusFirst() { _name.grab_focus(); }

  // Every pop but the explicit one is refused and runs the close step.
  bool canPop() const override { return false; }
  // A refused pop turns into a close attempt, which may ask about unsaved text. One that did
  // happen needs nothing more.
  void popInvoked(bool didPop) override {
    if (!didPop) _close();
  }

 protected:
  bool on_focus(Gtk::DirectionType direction) override { return toolkit::focusChildrenOnly(*this, direction); }

 private:
  // Runs while `_name` is being initialised, so it may read only members declared before it, such
  // as `_rename`. The lambdas run later and may use the rest.
  AppTextFieldOptions _nameOptions() {
    AppTextFieldOptions options{.key = _rename ? "rename-bot-name" : "new-bot-name",
                                .hint = _rename ? "" : "Claude #20",
                                .textInputAction = TextInputAction::done,
                                .autofocus = true};
    // In the create form the username field carries the submit handler instead, so this field gets
    // none.
    if (_rename) {
      options.onChanged = [this](const std::string& text) { _counter.set_text(runeCount(text, kNameRunes)); };
      options.onSubmitted = [this](const std::string&) { _submit(); };
      options.inputFormatters = {std::make_shared<RuneLimit>(kNameRunes)};
    }
    return options;
  }

  void _field(const std::string& label, AppTextField& field, const std::string& help, int top = 0) {
    Gtk::Label* heading = groupLabel(label, "group-muted");
    heading->set_margin_top(top);
    pack_start(*heading, Gtk::PACK_SHRINK);
    pack_start(field, Gtk::PACK_SHRINK);
    // Named by its heading: the hint is only an example value.
    field.get_accessible()->set_name(label);
    if (!help.empty()) pack_start(*groupLabel(help, "group-hint", false), Gtk::PACK_SHRINK);
  }

  // Brings the widgets in line with `_busy` and `_errorText`; call it after changing either while
  // the form stays open.
  void _refresh() {
    _name.set_sensitive(!_busy);
    _username.set_sensitive(!_busy);
    _cancel.set_sensitive(!_busy);
    _save.set_sensitive(!_busy);
    _error.set_text(_errorText.value_or(""));
    _error.set_visible(_errorText.has_value());
  }

  bool _shown() {
    toolkit::Route* route = toolkit::Route::of(*this);
    return route != nullptr && route->navigator() != nullptr;
  }

  void _submit() {
    // `_busy` stops a second request from Enter followed by the button; `_closing` stops one from
    // starting while the discard question is open.
    if (_busy || _closing || !_shown()) return;
    // A rename passes an empty username, which its step ignores. Apart from the trim the text goes
    // on unchecked, and a refusal comes back as an exception.
    _steps.add(_submitRun(std::string(kit::trim(_rename ? "" : _username.text())), std::string(kit::trim(_name.text()))));
  }

  async::Task<void> _submitRun(std::string username, std::string name) {
    // All of this happens before the first suspension, so the controls are already disabled and
    // the old error gone while the request runs.
    _busy = true;
    _errorText.reset();
    _refresh();
    // Stays empty on success; otherwise it holds the text to show.
    std::optional<std::string> failure;
    try {
      co_await _submitStep(std::move(username), std::move(name));
    } catch (const ApiException& e) {
      // The API's own message is shown as it stands; other standard exceptions get a general text.
      failure = e.error;
    } catch (const std::exception&) {
      // An answer that could not be read: the form must not stay busy for good.
      logLine("bots", "the bot form's request failed unexpectedly");
      failure = std::string(tr("Có lỗi ngoài dự kiến, anh/chị thử lại."));
    }
    // A form that left its route during the wait neither pops nor shows an error.
    if (!_shown()) co_return;
    _busy = false;
    if (!failure) {
      _leave(true);
      co_return;
    }
    _errorText = failure;
    _refresh();
  }

  // Pops with `done` as the result, which showForm's onPopped handler reads. The isCurrent check
  // keeps it from popping another route that lies on top.
  void _leave(bool done) {
    toolkit::Route* route = toolkit::Route::of(*this);
    if (route == nullptr || route->navigator() == nullptr || !route->isCurrent()) return;
    route->navigator()->pop(done);
  }

  void _close() {
    toolkit::Route* route = toolkit::Route::of(*this);
    // _shown comes before isCurrent because it also rules out a null `route`.
    if (_busy || _closing || !_shown() || !route->isCurrent()) return;
    // Stays set until the discard question is answered, so a second Escape cannot open another
    // one.
    _closing = true;
    // Compares untrimmed text, so "Bot " against "Bot" counts as changed. In a rename the username
    // field is never packed and stays empty, leaving the name to decide.
    const bool dirty = _name.text() != _initialName || !_username.text().empty();
    if (!dirty) {
      _closing = false;
      _leave(false);
      return;
    }
    _steps.add(_askDiscard());
  }

  async::Task<void> _askDiscard() {
    // This copy lives in the coroutine frame, so it can be read after the wait even if the dialog
    // has been destroyed; `_alive` itself could not.
    std::shared_ptr<bool> alive = _alive;
    const bool discard = co_await confirmInApp(*this, std::string(tr("Bỏ thay đổi?")),
                                               std::string(tr("Những gì vừa sửa sẽ không được lưu.")),
                                               std::string(tr("Bỏ")),
                                               ConfirmOptions{.cancel = std::string(tr("Ở lại")), .danger = true})
                             .wait();
    if (!*alive) co_return;
    // Cleared on both answers: after staying, the form can be submitted or closed again.
    _closing = false;
    if (discard) _leave(false);
  }

  bool _rename;
  std::string _initialName;
  Submit _submitStep;
  bool _busy = false;
  bool _closing = false;
  std::optional<std::string> _errorText;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

  Gtk::Label _title;
  Gtk::Label _counter;
  AppTextField _name;
  AppTextField _username;
  Gtk::Label _error;
  Gtk::Box _actions{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _cancel;
  Gtk::Button _save;
  // Declared last and therefore destroyed first, while the widgets its coroutines use still exist.
  async::TaskGroup _steps{"bots"};
};

// True once the form went through.
async::Task<bool> showForm(Gtk::Widget& context, const std::string& title, bool rename, std::string initialName,
                           Submit submit) {
  toolkit::Navigator* navigator = toolkit::Navigator::near(context);
  if (navigator == nullptr) co_return false;
  auto dialog = std::make_unique<BotFormDialog>(title, rename, std::move(initialName), std::move(submit));
  // Moving the unique_ptr hands over ownership but leaves the object where it is, so this
  // reference stays good for the calls after the push.
  BotFormDialog& raw = *dialog;
  async::Deferred<bool> done;
  toolkit::Route& route = navigator->push(std::make_unique<toolkit::PopupRoute>(std::move(dialog)));
  // Connects canPop and popInvoked to the route; without it a dismissal would bypass the close
  // step.
  route.addPopEntry(raw);
  raw.focusFirst();
  // A pop whose result is missing or not a bool makes any_cast return null and counts as not gone
  // through.
  route.onPopped([done](const std::any& result) mutable {
    const bool* through = std::any_cast<bool>(&result);
    done.resolve(through != nullptr && *through);
  });
  co_return co_await done.wait();
}

}  // namespace

async::Task<std::optional<CreatedBot>> askCreateBot(
    Gtk::Widget& context, std::string title,
    std::function<async::Task<CreatedBot>(std::string username, std::string name)> submit) {
  // Shared between this coroutine and the step, so the result does not depend on the dialog's
  // lifetime.
  auto made = std::make_shared<std::optional<CreatedBot>>();
  // The captures live in the closure, not in the coroutine frame, so the dialog's `_submitStep`
  // must last until the awaited step has finished.
  Submit step = [submit = std::move(submit), made](std::string username, std::string name) -> async::Task<void> {
    *made = co_await submit(std::move(username), std::move(name));
  };
  const bool through = co_await showForm(context, title, false, "", std::move(step));
  // True comes only from _leave(true), which follows a completed step, so `made` is filled by
  // then.
  if (!through) co_return std::nullopt;
  co_return *made;
}

async::Task<std::optional<BotInfo>> askRenameBot(Gtk::Widget& context, std::string title, std::string initialName,
                                                 std::function<async::Task<BotInfo>(std::string name)> submit) {
  auto renamed = std::make_shared<std::optional<BotInfo>>();
  // The first argument is the form's username, always empty in a rename and dropped here.
  Submit step = [submit = std::move(submit), renamed](std::string, std::string name) -> async::Task<void> {
    *renamed = co_await submit(std::move(name));
  };
  const bool through = co_await showForm(context, title, true, std::move(initialName), std::move(step));
  if (!through) co_return std::nullopt;
  co_return *renamed;
}

}  // namespace plimo
