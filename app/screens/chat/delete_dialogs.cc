/*
 * Asks before messages or a whole history are deleted, then runs the deletion and reports it. Both
 * flows refuse first when `_homeLive` is false, then ask: a person chat gets the two-choice
 * dialog, other chats a plain confirmation and a deletion with `forBoth` true. A `MountedWatch`
 * made before the first wait tells, after each wait, whether the starting widget is still there;
 * if not, the flow stops without touching it. `confirmAndDelete` also refuses for a blocked reason
 * and drives the caller's busy flag.
 */
#include "app/screens/chat/delete_dialogs.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/radiobutton.h>

#include <memory>

#include "app/controls/confirm_in_app.h"
#include "app/controls/toast.h"
#include "app/localisation/localisation.h"
#include "app/records/bot_info.h"
#include "app/screens/report/flow_dialog.h"
#include "app/selection/delete_texts.h"
#include "app/state/chats/chats_state.h"
#include "app/state/deletes/deletes_state.h"
#include "toolkit/control_key.h"

namespace plimo::chat {
namespace {

constexpr int kDialogWidth = 420 + 48;  // the content column is 420 wide

std::string explanation(bool forBoth, const std::string& name) {
  return forBoth ? trf("Tin sẽ biến mất ở cả anh/chị và {name}, và được xoá khỏi máy chủ. Không hoàn tác được.",
                       {{"name", name}})
                 : trf("Tin chỉ biến mất trên các thiết bị của anh/chị; {name} vẫn thấy.", {{"name", name}});
}

// Choosing a row changes the explanation at once; confirming keeps the current choice in `choice`.
class PersonDeleteDialog : public FlowDialog {
 public:
  // `choice` is shared with `confirmPersonDelete`, which reads it after the dialog has closed,
  // when the dialog itself may be gone.
  PersonDeleteDialog(const std::string& name, const std::string& title, const std::string& action,
                     std::shared_ptr<bool> choice)
      : FlowDialog(kDialogWidth, title, "confirm", "confirm-ok", action), _name(name), _choice(std::move(choice)) {
    _explanation.set_xalign(0);
    _explanation.set_line_wrap(true);
    _explanation.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    _explanation.get_style_context()->add_class("flow-text");
    // The list takes over the attribute put into it, and the label keeps its own reference to the
    // list, so the unref below gives up only the one held here.
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_line_height_new(1.4));
    gtk_label_set_attributes(_explanation.gobj(), attributes);
    pango_attr_list_unref(attributes);
    // One group makes the rows exclusive, so the toggled signal of `_forBoth` alone reports a
    // change in either direction.
    _forMe.join_group(_forBoth);
    _forBoth.set_label(trf("Xoá cho cả tôi và {name}", {{"name", name}}));
    _forMe.set_label(std::string(tr("Xoá cho tôi")));
    toolkit::setControlKey(_forBoth, "delete-for-both");
    toolkit::setControlKey(_forMe, "delete-for-me");
    _forBoth.set_active(true);
    _forBoth.signal_toggled().connect(sigc::mem_fun(*this, &PersonDeleteDialog::_chosen));
    _choices.pack_start(_forBoth, Gtk::PACK_SHRINK);
    _choices.pack_start(_forMe, Gtk::PACK_SHRINK);
    body().set_spacing(8);
    body().pack_start(_explanation, Gtk::PACK_SHRINK);
    body().pack_start(_choices, Gtk::PACK_SHRINK);
    // The row was made active before the handler was connected, so the first explanation is filled
    // in here.
    _chosen();
    show_all();
  }

 protected:
  // The choice is stored before `finish`, so it is set by the time the waiting flow resumes.
  void confirm() override {
    *_choice = _forBoth.get_active();
    finish(true);
  }

 private:
  void _chosen() { _explanation.set_text(explanation(_forBoth.get_active(), _name)); }

  std::string _name;
  std::shared_ptr<bool> _choice;
  Gtk::Label _explanation;
  Gtk::Box _choices{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::RadioButton _forBoth;
  Gtk::RadioButton _forMe;
};

// Empty when the chat's profile is not loaded; titles and texts then show no name.
std::string profileName(const AppState& state, int64_t chat) {
  const BotInfo* profile = state.chatsState().bots().find(chat);
  return profile != nullptr ? profile->name() : std::string();
}

constexpr int64_t kGroupIdBelow = -1'000'000'000'000;

// An id below the bound is a group even without a loaded profile: -1'000'000'000'001 counts by its
// id, while -1'000'000'000'000 needs a profile with `isGroup` set.
bool isGroupChat(const AppState& state, int64_t chat) {
  const BotInfo* profile = state.chatsState().bots().find(chat);
  return chat < kGroupIdBelow || (profile != nullptr && profile->isGroup);
}

void tell(Gtk::Widget& context, const std::optional<selection::Notice>& notice) {
  if (notice) toast(context, notice->text, std::nullopt, notice->warning);
}

// `watch` is held by reference across the wait, so the caller must keep it alive until this ends.
// The widget is asked for only after the wait, since it may go while the request runs.
async::Task<void> clearNow(MountedWatch& watch, AppState& state, int64_t chat, bool forBoth) {
  const DeleteOutcome outcome = co_await state.owned(state.deletes().clearHistory(chat, forBoth));
  if (Gtk::Widget* context = watch.mounted()) tell(*context, selection::outcomeNotice(outcome, false));
}

}  // namespace

async::Task<std::optional<bool>> confirmPersonDelete(Gtk::Widget& context, std::string name, std::string title,
                                                     std::optional<std::string> action) {
  // Starts as the preselected row does; a dismissed dialog returns none before this is read.
  auto choice = std::make_shared<bool>(true);
  auto dialog =
      std::make_unique<PersonDeleteDialog>(name, title, action ? *action : std::string(tr("Xoá")), choice);
  // Cancel, Escape or a press outside close it without a result.
  async::Deferred<bool> closed = showFlowDialog(context, std::move(dialog));
  const bool confirmed = co_await closed.wait();
  if (!confirmed) co_return std::nullopt;
  co_return *choice;
}

message_list::MenuEntry clearHistoryItem(const std::string& key) {
  return message_list::MenuEntry{.value = "clear", .label = std::string(tr("Xoá lịch sử chat")), .key = key,
                                 .danger = true};
}

async::Task<void> confirmAndClear(Gtk::Widget& context, AppState& state, int64_t chat) {
  if (!state.deletes()._homeLive(chat)) {
    toast(context, std::string(tr("Cần có mạng để xoá tin.")), std::nullopt, true);
    co_return;
  }
  auto watch = std::make_unique<MountedWatch>(context);
  const std::string name = profileName(state, chat);
  const std::string title = trf("Xoá lịch sử chat với {name}?", {{"name", name}});
  const std::string label(tr("Xoá lịch sử"));
  if (state.api().isPerson(chat)) {
    const std::optional<bool> forBoth = co_await confirmPersonDelete(context, name, title, label);
    // None means cancelled, while false is a real answer (for me only), so the optional is tested
    // here and its value is passed on.
    if (!forBoth || watch->mounted() == nullptr) co_return;
    co_await clearNow(*watch, state, chat, *forBoth);
    co_return;
  }
  ConfirmOptions options;
  options.danger = true;
  std::string askTitle = title;
  std::string text;
  if (state.isSaved(chat)) {
    askTitle = std::string(tr("Xoá hết Tin nhắn lưu trữ?"));
    text = std::string(tr("Mọi tin trong chat này sẽ bị xoá trên mọi thiết bị của anh/chị, kể cả tin đã ghim. "
                          "Không hoàn tác được."));
  } else {
    text = trf("Mọi tin trong chat này sẽ bị xoá trên mọi thiết bị của anh/chị, kể cả tin đã ghim. Việc {bot} đang "
               "làm hoặc đang chờ làm cho các tin này sẽ bị huỷ. Không hoàn tác được.",
               {{"bot", name}}) +
           "\n\n" + trf("{bot} vẫn nhớ nội dung đã trao đổi trong phiên làm việc của {bot}.", {{"bot", name}});
  }
  async::Deferred<bool> asked = confirmInApp(context, askTitle, text, label, options);
  const bool confirmed = co_await asked.wait();
  if (!confirmed || watch->mounted() == nullptr) co_return;
  co_await clearNow(*watch, state, chat, true);
}

async::Task<void> confirmAndDelete(Gtk::Widget& context, AppState& state, int64_t chat,
                                   std::vector<ChatMessage> messages, BusyFlag busy, std::function<void()> onDone) {
  if (messages.empty()) co_return;
  if (!state.deletes()._homeLive(chat)) {
    toast(context, std::string(tr("Cần có mạng để xoá tin.")), std::nullopt, true);
    co_return;
  }
  // Checked before the question, so nobody confirms a deletion that would be refused.
  if (std::optional<std::string> reason = state.deletes().deleteBlockedReason(chat, messages)) {
    toast(context, *reason, std::nullopt, true);
    co_return;
  }
  auto watch = std::make_unique<MountedWatch>(context);
  const std::string title = selection::deleteTitle(messages.size());
  // Stays true in chats that are not with a person; only the two-choice dialog can make it false.
  bool forBoth = true;
  if (state.api().isPerson(chat)) {
    const std::optional<bool> answer = co_await confirmPersonDelete(context, profileName(state, chat), title);
    if (!answer || watch->mounted() == nullptr) co_return;
    forBoth = *answer;
  } else {
    const selection::ChatFacts facts{.saved = state.isSaved(chat),
                                     .group = isGroupChat(state, chat),
                                     .profileName = profileName(state, chat)};
    ConfirmOptions options;
    options.danger = true;
    async::Deferred<bool> asked =
        confirmInApp(context, title, selection::deleteBody(facts, messages), std::string(tr("Xoá")), options);
    const bool confirmed = co_await asked.wait();
    if (!confirmed || watch->mounted() == nullptr) co_return;
  }
  // Set only after a yes, so a cancelled question never touches the flag. `busy` may be empty,
  // hence the test: calling an empty std::function throws.
  if (busy) busy(true);
  DeleteOutcome outcome;
  // The caller must see the failure, but a view still shown would otherwise stay busy, so the flag
  // is cleared before the rethrow.
  try {
    outcome = co_await state.owned(state.deletes().deleteMessages(chat, messages, forBoth));
  } catch (...) {
    if (busy && watch->mounted() != nullptr) busy(false);
    throw;
  }
  Gtk::Widget* shown = watch->mounted();
  // The busy flag belongs to the view that went: left as it is.
  if (shown == nullptr) co_return;
  if (busy) busy(false);
  tell(*shown, selection::outcomeNotice(outcome, true));
  // `onDone` runs after the notice and only for `DeleteDone`; another outcome gets just its
  // notice, if it has one.
  if (std::holds_alternative<DeleteDone>(outcome) && onDone) onDone();
}

}  // namespace plimo::chat
