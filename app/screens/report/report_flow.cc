/*
 * Collects a reason, an optional note and an optional block, and sends them from inside the
 * dialog. reportFlow opens the dialog and waits for its result; ReportDialog runs the requests
 * itself and closes with true once they went through, staying open otherwise. Because the dialog
 * is gone by then, a shared flag carries out whether a block went along, and it picks the toast's
 * text.
 */
#include "app/screens/report/report_flow.h"

#include <gtkmm/checkbutton.h>
#include <gtkmm/radiobutton.h>

#include <array>
#include <memory>

#include "app/api/api_exception.h"
#include "app/controls/app_text_view.h"
#include "app/controls/toast.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/screens/report/flow_dialog.h"
#include "app/state/app_state.h"
#include "app/state/people/people_state.h"
#include "toolkit/control_key.h"

namespace plimo {
namespace {

// The table holds the untranslated labels; they go through tr at each use.
constexpr std::array<std::pair<const char*, const char*>, 7> kReasons{{
    {"spam", "Thư rác hoặc lừa đảo"},
    {"abuse", "Quấy rối hoặc lăng mạ"},
    {"sexual", "Nội dung khiêu dâm"},
    {"violence", "Bạo lực hoặc đe doạ"},
    {"illegal", "Vi phạm pháp luật"},
    {"avatar", "Ảnh đại diện không phù hợp"},
    {"other", "Lý do khác"},
}};

// Strips ASCII blanks at both ends: for "  hi \n" the first kept index is 2 and the last 3, so
// substr(2, 2) gives "hi". Text of blanks alone returns early, since substr from npos would throw.
std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

class ReportDialog : public FlowDialog {
 public:
  ReportDialog(AppState& state, std::optional<int64_t> blockId, const std::string& blockName,
               const std::string& title, ReportTarget target, std::shared_ptr<bool> blocked)
      : FlowDialog(420, title, "report", "report-send", std::string(tr("Gửi báo cáo"))),
        _state(state),
        _blockId(blockId),
        _target(target),
        _blocked(std::move(blocked)),
        _note(AppTextFieldOptions{.key = "report-note",
                                  .hint = std::string(tr("Ghi chú thêm (không bắt buộc)")),
                                  .maxLines = 3,
                                  .minLines = 1,
                                  .maxLength = 500}) {
    _intro.set_text(std::string(
        tr("Quản trị viên được báo ngay và xử lý trong vòng 24 giờ. Người bị báo cáo không biết ai đã báo.")));
    _intro.set_xalign(0);
    _intro.set_line_wrap(true);
    _intro.get_style_context()->add_class("flow-muted");
    body().pack_start(_intro, Gtk::PACK_SHRINK);

    // An unseen radio button holds the group's "nothing chosen yet".
    _none.set_group(_group);
    // With this one active, no reason looks chosen although a radio group keeps one button active.
    _none.set_active(true);
    for (const auto& [code, label] : kReasons) {
      auto button = std::make_unique<Gtk::RadioButton>(_group, std::string(tr(label)));
      toolkit::setControlKey(*button, std::string("reason-") + code);
      button->set_active(false);
      // A choice toggles two buttons, the one going off and the one coming on; the check lets just
      // the latter write its code.
      button->signal_toggled().connect([this, raw = button.get(), code = std::string(code)] {
        if (raw->get_active()) _reason = code;
        refresh();
      });
      _reasons.pack_start(*button, Gtk::PACK_SHRINK);
      _reasonButtons.push_back(std::move(button));
    }
    body().pack_start(_reasons, Gtk::PACK_SHRINK);
    body().pack_start(_note, Gtk::PACK_SHRINK);

    // The box is packed only when there is someone to block who is not blocked yet. Its having a
    // parent is what blockTicked later tests.
    if (_blockId && !state.people().isBlocked(*_blockId)) {
      _block.set_label(trf("Chặn luôn {name}", {{"name", blockName}}));
      toolkit::setControlKey(_block, "report-block");
      body().pack_start(_block, Gtk::PACK_SHRINK);
    }
    // Comes before showError(nullptr), which hides the error line again.
    show_all();
    showError(nullptr);
    refresh();
  }

  bool blockTicked() const { return _block.get_parent() != nullptr && _block.get_active(); }

 protected:
  void confirm() override {
    // A second press during a send would replace the running task in _run, and send() reads
    // *_reason, so both cases stop here.
    if (_sending || !_reason) return;
    _run = send();
  }

 private:
  // Sending disables both actions; otherwise cancel is open and send waits for a reason.
  void refresh() { setActions(!_sending, _reason.has_value() && !_sending); }

  async::Task<void> send() {
    _sending = true;
    showError(nullptr);
    refresh();
    // Note, reason and tick are copied before the first await, so what the user changes while the
    // request runs does not alter it.
    const std::string note = trimmed(_note.text());
    const std::string reason = *_reason;
    const bool block = blockTicked() && _blockId;
    try {
      co_await _state.owned(_state.people().report(_target.accountId, _target.chatId, _target.messageId, note, reason));
      // Reached only after the report was accepted: a refused report throws past it and blocks no
      // one.
      if (block) co_await _state.owned(_state.people().block(*_blockId));
      _sending = false;
      *_blocked = block;
      // The flag is set before this call because closing wakes reportFlow, which reads it.
      finish(true);
    } catch (const ApiException& refusal) {
      // A refusal keeps the dialog open with the server's text, and the actions come back with the
      // user's input intact.
      _sending = false;
      const std::string text = refusal.what();
      showError(&text);
      refresh();
    } catch (const std::exception& error) {
      // Other failures go to the log, and the actions are enabled again.
      logLine("report", std::string("the report failed: ") + error.what());
      _sending = false;
      refresh();
    }
  }

  AppState& _state;
  std::optional<int64_t> _blockId;
  ReportTarget _target;
  // Shared with reportFlow, which reads it after this dialog is destroyed.
  std::shared_ptr<bool> _blocked;
  Gtk::Label _intro;
  Gtk::RadioButtonGroup _group;
  Gtk::RadioButton _none;
  Gtk::Box _reasons{Gtk::ORIENTATION_VERTICAL};
  std::vector<std::unique_ptr<Gtk::RadioButton>> _reasonButtons;
  // Empty until a reason is picked.
  std::optional<std::string> _reason;
  AppTextView _note;
  Gtk::CheckButton _block;
  bool _sending = false;
  // Declared last, so it is destroyed before the fields that send() uses.
  async::Task<void> _run;
};

}  // namespace

std::vector<std::pair<std::string, std::string>> reportReasons() {
  std::vector<std::pair<std::string, std::string>> reasons;
  for (const auto& [code, label] : kReasons) reasons.emplace_back(code, std::string(tr(label)));
  return reasons;
}

async::Task<void> reportFlow(Gtk::Widget& context, AppState& state, std::optional<int64_t> blockId,
                             std::string blockName, std::string title, ReportTarget target) {
  // The screen may be destroyed while the dialog is open, so after the wait it is reached through
  // this watch and not through `context`.
  auto watch = std::make_unique<MountedWatch>(context);
  // The dialog is gone once it closes: it leaves here whether the block went with the report.
  auto ticked = std::make_shared<bool>(false);
  auto dialog = std::make_unique<ReportDialog>(state, blockId, blockName, title, target, ticked);
  async::Deferred<bool> shown = showFlowDialog(context, std::move(dialog));
  const bool sent = co_await shown.wait();
  Gtk::Widget* screen = watch->mounted();
  if (!sent || screen == nullptr) co_return;
  toast(*screen, *ticked ? std::string(tr("Đã gửi báo cáo và chặn. Quản trị viên sẽ xem xét trong 24 giờ."))
                         : std::string(tr("Đã gửi báo cáo. Quản trị viên sẽ xem xét trong 24 giờ.")));
}

}  // namespace plimo
