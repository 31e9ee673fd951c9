/*
 * Asks for the password, deletes the account and resolves with whether that went through. The
 * dialog and the request run apart and meet in one shared `Deletion`: the dialog's `confirm`
 * spawns `runDeletion`, which settles the answer on success and calls the dialog's `ended` if the
 * dialog still exists. A refusal leaves an open dialog's answer unsettled, so the user can try
 * again with the same `Deletion`.
 */
#include <memory>

#include "app/api/api_exception.h"
#include "app/controls/app_text_field.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/screens/report/flow_dialog.h"
#include "app/screens/report/report_flow.h"
#include "app/state/app_state.h"

namespace plimo {
namespace {

// The size must match the number of texts: a missing one would leave a null pointer for the
// dialog's loop to pass to `tr`. The third text is two adjacent literals joined into one.
constexpr std::array<const char*, 4> kLosses{
    "Mọi tin nhắn anh/chị đã gửi và nhận, kể cả tin đã gửi vào nhóm, cùng ảnh, video và tệp.",
    "Các bot anh/chị sở hữu, cùng toàn bộ tin nhắn, tệp và tin đang chờ của chúng.",
    "Nhóm anh/chị làm chủ được chuyển cho quản trị viên (nếu không có thì thành viên) vào nhóm sớm nhất; nhóm không "
    "còn ai khác thì bị xoá cùng tin nhắn.",
    "Nháp, cài đặt, danh sách chặn, báo cáo đã gửi và phiên đăng nhập trên mọi thiết bị.",
};

// A bullet line: a small filled circle in the muted colour, the text wrapping beside it.
class Point : public Gtk::Box {
 public:
  explicit Point(const std::string& text) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8) {
    _dot.set_text("•");
    _dot.set_valign(Gtk::ALIGN_START);
    _dot.get_style_context()->add_class("flow-muted");
    _text.set_text(text);
    _text.set_xalign(0);
    _text.set_line_wrap(true);
    pack_start(_dot, Gtk::PACK_SHRINK);
    pack_start(_text, Gtk::PACK_EXPAND_WIDGET);
  }

 private:
  Gtk::Label _dot;
  Gtk::Label _text;
};

class DeleteAccountDialog;

// What the dialog and its request share. The request is not the dialog's: a deletion that went
// through signs the account out, and the root gate drops every page (this dialog included) before
// the request's own step ends, so the request tells its result here.
struct Deletion {
  // Set at the end of the dialog's constructor and cleared by its destructor, so non-null means
  // the dialog can still be called.
  DeleteAccountDialog* dialog = nullptr;
  // True while the request is under way; the dialog's destructor then leaves the answer alone.
  bool running = false;
  // The flow waits on a copy of this, so copies must share one result. It is settled once, hence
  // the `settled()` check before each `resolve`.
  async::Deferred<bool> answer;
};

// Declared ahead because `confirm` spawns it, while its body needs the complete dialog class.
async::Task<void> runDeletion(AppState& state, std::string password, std::shared_ptr<Deletion> deletion);

class DeleteAccountDialog : public FlowDialog {
 public:
  DeleteAccountDialog(AppState& state, std::shared_ptr<Deletion> deletion)
      : FlowDialog(440, std::string(tr("Xoá tài khoản vĩnh viễn?")), "delete", "delete-confirm",
                   std::string(tr("Xoá vĩnh viễn"))),
        _state(state),
        _deletion(std::move(deletion)),
        _password(AppTextFieldOptions{.key = "delete-password",
                                      .hint = std::string(tr("Nhập lại mật khẩu để xác nhận")),
                                      .autofocus = true,
                                      .obscureText = true,
                                      .autocorrect = false,
                                      .enableSuggestions = false,
                                      .onChanged = [this](const std::string&) { refresh(); }}) {
    const Account* user = state.user();
    _lead.set_text(trf("Tài khoản @{u} và mọi dữ liệu dưới đây bị xoá hẳn khỏi mọi máy chủ PLIMO Chat, ngay lập tức:",
                       {{"u", user ? user->username : std::string()}}));
    _lead.set_xalign(0);
    _lead.set_line_wrap(true);
    body().pack_start(_lead, Gtk::PACK_SHRINK);
    for (const char* loss : kLosses) {
      _points.push_back(std::make_unique<Point>(std::string(tr(loss))));
      body().pack_start(*_points.back(), Gtk::PACK_SHRINK);
    }
    _warning.set_text(std::string(
        tr("Không hoàn tác được. Bản sao mà chương trình của chủ bot đã nhận trước đó nằm ngoài PLIMO Chat.")));
    _warning.set_xalign(0);
    _warning.set_line_wrap(true);
    _warning.get_style_context()->add_class("flow-error");
    Pango::AttrList bold;
    auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_SEMIBOLD);
    bold.insert(weight);
    _warning.set_attributes(bold);
    body().pack_start(_warning, Gtk::PACK_SHRINK);
    body().pack_start(_password, Gtk::PACK_SHRINK);
    // The base constructor's `show_all` ran before these rows were added, so they need their own.
    show_all();
    showError(nullptr);
    refresh();
    _deletion->dialog = this;
  }
  ~DeleteAccountDialog() override {
    // Cleared first, so that a request still running finds no dialog to call when it ends.
    _deletion->dialog = nullptr;
    // Gone without a request under way: the account stays.
    if (!_deletion->running && !_deletion->answer.settled()) _deletion->answer.resolve(false);
  }

  // The request's end: closed when it went through, the server's text shown when refused.
  void ended(const std::string* refusal) {
    _deleting = false;
    if (refusal == nullptr) {
      // Closing may destroy this dialog, so nothing of it is touched afterwards.
      finish(true);
      return;
    }
    showError(refusal);
    refresh();
  }

 protected:
  void confirm() override {
    // One request at a time, and none with an empty password. The flag is raised before `refresh`,
    // which then turns both buttons off and starts the ring.
    if (_deleting || _password.text().empty()) return;
    _deleting = true;
    showError(nullptr);
    refresh();
    // As typed: a password may begin or end with a blank.
    async::spawn(runDeletion(_state, _password.text(), _deletion), "delete account");
  }

 private:
  // With no password typed only cancel is enabled; with one typed both are; while deleting neither
  // is and the ring shows.
  void refresh() { setActions(!_deleting, !_deleting && !_password.text().empty(), _deleting); }

  AppState& _state;
  std::shared_ptr<Deletion> _deletion;
  Gtk::Label _lead;
  std::vector<std::unique_ptr<Point>> _points;
  Gtk::Label _warning;
  AppTextField _password;
  bool _deleting = false;
};

// The password and the shared record are taken by value, as the coroutine may outlive the dialog
// that started it.
async::Task<void> runDeletion(AppState& state, std::string password, std::shared_ptr<Deletion> deletion) {
  deletion->running = true;
  std::optional<std::string> refusal;
  try {
    co_await state.owned(state.deleteAccount(password));
  } catch (const ApiException& error) {
    refusal = error.what();
  } catch (const std::exception& error) {
    logLine("delete account", std::string("the deletion failed: ") + error.what());
    refusal = std::string(error.what());
  }
  deletion->running = false;
  // Must come before `ended`: that may destroy the dialog, whose destructor would settle an open
  // answer with false now that `running` is off.
  if (!refusal && !deletion->answer.settled()) deletion->answer.resolve(true);
  if (deletion->dialog != nullptr) {
    deletion->dialog->ended(refusal ? &*refusal : nullptr);
  } else if (!deletion->answer.settled()) {
    // Refused with the dialog gone: nobody can read the text or try again, so the flow ends with
    // false.
    deletion->answer.resolve(false);
  }
}

}  // namespace

async::Task<bool> deleteAccountFlow(Gtk::Widget& context, AppState& state) {
  auto deletion = std::make_shared<Deletion>();
  async::Deferred<bool> answer = deletion->answer;
  // The same answer goes to the popup, so a cancel, or having no navigator, also ends the wait
  // below.
  showFlowDialog(context, std::make_unique<DeleteAccountDialog>(state, deletion), answer);
  const bool deleted = co_await answer.wait();
  co_return deleted;
}

}  // namespace plimo
