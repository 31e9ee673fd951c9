/*
 * Asks before a forward is sent and follows the request to its end, even when the dialog is closed
 * on the way. _go takes a ForwardOp, starts _send unless a request already runs on it, and starts
 * a _wait for this dialog; _send settles the shared request and each _wait picks up the outcome.
 * Both are static and detached, so the AppState must outlive them, and _wait uses the dialog only
 * after reading _alive. A success goes back through _result and pop(true) to confirmForward, or to
 * reportForward when the dialog cannot take it.
 */
#include "app/screens/people/forward_confirm.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <exception>
#include <memory>
#include <utility>

#include "app/controls/confirm_in_app.h"
#include "app/controls/widget_watch.h"
#include "app/localisation/localisation.h"
#include "app/records/chat_id.h"
#include "app/screens/groups/group_styles.h"
#include "app/screens/people/forward_report.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/outbox/outbox.h"
#include "toolkit/control_key.h"
#include "toolkit/focus_region.h"
#include "toolkit/navigator.h"
#include "toolkit/overlay_host.h"
#include "toolkit/route.h"

namespace plimo {
namespace {

// Counts from 1 and does not repeat, so a mark still tells dialogs apart after one is destroyed,
// which an address might not.
uint64_t nextOwnerMark() {
  static uint64_t last = 0;
  return ++last;
}

// The saved chat is tested first and needs no name. Without a stored profile the name in the other
// two titles is empty.
std::string titleOf(AppState& state, int64_t target, size_t count) {
  const BotInfo* profile = state.chatsState().bots().find(target);
  const std::string name = profile != nullptr ? profile->name() : "";
  const auto n = static_cast<int64_t>(count);
  if (state.isSaved(target)) return trf("Lưu {n} tin vào Tin nhắn lưu trữ?", {{"n", n}});
  if (isGroupChat(target)) return trf("Chuyển tiếp {n} tin tới nhóm {name}?", {{"n", n}, {"name", name}});
  return trf("Chuyển tiếp {n} tin tới {name}?", {{"n", n}, {"name", name}});
}

class ForwardConfirm : public Gtk::Box {
 public:
  ForwardConfirm(AppState& state, int64_t target, std::vector<ChatMessage> messages,
                 std::shared_ptr<std::optional<ForwardDone>> result)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10),
        _state(state),
        _target(target),
        _messages(std::move(messages)),
        _result(std::move(result)) {
    setUpGroupDialog(*this, _title, "forward-confirm-dialog", titleOf(state, target, _messages.size()));
    set_size_request(380, -1);
    _error.set_xalign(0);
    _error.set_line_wrap(true);
    _error.set_max_width_chars(52);
    _error.get_style_context()->add_class("group-danger");
    toolkit::setControlKey(_error, "forward-error");
    pack_start(_error, Gtk::PACK_SHRINK);
    _cancel.set_label(std::string(tr("Huỷ")));
    _cancel.get_style_context()->add_class("group-text");
    toolkit::setControlKey(_cancel, "forward-cancel");
    _cancel.signal_clicked().connect([this] { _close(); });
    _confirm.get_style_context()->add_class("group-filled");
    toolkit::setControlKey(_confirm, "forward-confirm");
    _spinner.set_size_request(14, 14);
    _confirmLine.pack_start(_spinner, Gtk::PACK_SHRINK);
    _confirmLine.pack_start(_confirmLabel, Gtk::PACK_SHRINK);
    _confirm.add(_confirmLine);
    _confirm.signal_clicked().connect([this] { _go(); });
    _actions.set_halign(Gtk::ALIGN_END);
    _actions.pack_start(_cancel, Gtk::PACK_SHRINK);
    _actions.pack_start(_confirm, Gtk::PACK_SHRINK);
    pack_start(_actions, Gtk::PACK_SHRINK);
    show_all();
    _error.set_no_show_all(true);
    _spinner.set_no_show_all(true);
    _show();
  }
  ~ForwardConfirm() override { *_alive = false; }

 protected:
  bool on_focus(Gtk::DirectionType direction) override { return toolkit::focusChildrenOnly(*this, direction); }

 private:
  // Redraws from _running and _errorText. The error decides the label first: after a failure even
  // the saved chat's button reads "Thử lại".
  void _show() {
    _confirm.set_sensitive(!_running);
    _spinner.set_visible(_running);
    if (_running) _spinner.start(); else _spinner.stop();
    const std::string label = _errorText                 ? std::string(tr("Thử lại"))
                              : _state.isSaved(_target) ? std::string(tr("Lưu vào Lưu trữ"))
                                                        : std::string(tr("Chuyển tiếp"));
    _confirmLabel.set_text(label);
    _confirm.get_accessible()->set_name(label);
    _error.set_text(_errorText.value_or(""));
    _error.set_visible(_errorText.has_value());
  }

  void _close() {
    toolkit::Route* route = toolkit::Route::of(*this);
    // pop takes the top route, so with another route above this one it would close the wrong
    // screen.
    if (route == nullptr || route->navigator() == nullptr || !route->isCurrent()) return;
    route->navigator()->pop();
  }

  void _go() {
    if (_running) return;
    const std::string opId = forwardOperationId(_state, _target, _messages);
    if (_op == nullptr) _op = takeForwardOp(_state, opId, _target, _messages);
    // Looked up now, while the dialog is still inside it; _wait may need it after the dialog is
    // gone.
    toolkit::OverlayHost* overlay = toolkit::OverlayHost::of(*this);
    _running = true;
    _errorText.reset();
    // The last dialog to press takes over the telling. Say dialog 1 starts a forward and is
    // closed, then dialog 2 joins it and is closed too: the owner is 2, so the wait of dialog 1
    // stays silent and that of dialog 2 reports.
    _op->owner = _mark;
    _show();
    if (_op->running == nullptr) {
      auto request = std::make_shared<async::Deferred<ForwardReply>>();
      // Stored before the send starts, so that _wait below and another dialog on this operation
      // find the same request and join it.
      _op->running = request;
      async::spawn(_send(_state, _target, _messages, _op->clientKey, *request), "forward");
    }
    // The step outlives the dialog: the request goes on and its outcome is still told.
    async::spawn(_wait(this, _alive, _state, _op, opId, _target, _messages, _mark, _result,
                       overlay != nullptr ? std::make_shared<WidgetWatch>(*overlay) : nullptr),
                 "forward");
  }

  // Every exception becomes a rejection, so each _wait on the request learns of the failure.
  static async::Task<void> _send(AppState& state, int64_t target, std::vector<ChatMessage> messages,
                                 std::optional<std::string> key, async::Deferred<ForwardReply> request) {
    try {
      request.resolve(co_await runForward(state, target, std::move(messages), std::move(key)));
    } catch (...) {
      request.reject(std::current_exception());
    }
  }

  static async::Task<void> _wait(ForwardConfirm* dialog, std::shared_ptr<bool> alive, AppState& state,
                                 std::shared_ptr<ForwardOp> op, std::string opId, int64_t target,
                                 std::vector<ChatMessage> messages, uint64_t mark,
                                 std::shared_ptr<std::optional<ForwardDone>> result,
                                 std::shared_ptr<WidgetWatch> overlay) {
    // Its own hold on the request, since op->running can be cleared or replaced during the wait.
    std::shared_ptr<async::Deferred<ForwardReply>> request = op->running;
    std::optional<ForwardReply> reply;
    std::exception_ptr failure;
    try {
      reply = co_await request->wait();
    } catch (...) {
      failure = std::current_exception();
    }
    // Two dialogs can wait on one request. If the first has failed, cleared it and started a
    // retry, the second must not clear that new request.
    if (op->running == request) op->running.reset();
    if (failure) {
      // The dialog keeps its operation: "Thử lại" sends again under the same client key.
      if (!*alive) co_return;
      dialog->_running = false;
      dialog->_errorText = forwardFailureText(failure);
      dialog->_show();
      co_return;
    }
    ForwardOps& ops = state.outbox().forwardOps();
    // A finished operation leaves the table, so it is no longer found under its id. The entry is
    // compared first, as the id may stand for another operation by now.
    if (auto found = ops.find(opId); found != ops.end() && found->second == op) ops.erase(found);
    ForwardDone done{*reply, op->clientKey};
    if (*alive) {
      // The result is stored ahead of the pop, because confirmForward reads it once the popup has
      // answered. A dialog covered by another route does not pop and goes on to the ownership
      // check below.
      dialog->_running = false;
      *result = done;
      toolkit::Route* route = toolkit::Route::of(*dialog);
      if (route != nullptr && route->navigator() != nullptr && route->isCurrent()) {
        route->navigator()->pop(true);
        co_return;
      }
    }
    // Closed meanwhile: the dialog that took the operation last tells the outcome.
    if (op->owner != mark || overlay == nullptr) co_return;
    auto* host = dynamic_cast<toolkit::OverlayHost*>(overlay->get());
    if (host != nullptr) reportForward(*host, state, target, std::move(messages), done);
  }

  AppState& _state;
  int64_t _target;
  std::vector<ChatMessage> _messages;
  std::shared_ptr<std::optional<ForwardDone>> _result;
  std::shared_ptr<ForwardOp> _op;
  bool _running = false;
  std::optional<std::string> _errorText;
  const uint64_t _mark = nextOwnerMark();
  // Shared with each _wait, which has to read it before using its dialog pointer; the destructor
  // sets it to false.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

  Gtk::Label _title;
  Gtk::Label _error;
  Gtk::Box _actions{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _cancel;
  Gtk::Button _confirm;
  Gtk::Box _confirmLine{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Spinner _spinner;
  Gtk::Label _confirmLabel;
};

}  // namespace

async::Task<std::optional<ForwardDone>> confirmForward(Gtk::Widget& context, AppState& state, int64_t target,
                                                       std::vector<ChatMessage> messages) {
  auto result = std::make_shared<std::optional<ForwardDone>>();
  const bool confirmed =
      co_await askInPopup(context, std::make_unique<ForwardConfirm>(state, target, std::move(messages), result)).wait();
  // A dialog closed with a plain pop ends here, whether or not its request is still running.
  if (!confirmed) co_return std::nullopt;
  co_return *result;
}

}  // namespace plimo
