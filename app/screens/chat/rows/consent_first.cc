/*
 * Gates a send on the user's agreement. consentFirst lets a person chat through, hands ids below
 * kGroupIdBase to groupConsentFirst and puts the question for a single bot itself. Both questions
 * run in the same order: look up whether consent is needed, ask in a dialog, record the answer,
 * and only then return true. A WidgetWatch made before the first wait is read again after the
 * waits, since the view may be destroyed while the coroutine is suspended.
 */
#include "app/screens/chat/rows/consent_first.h"

#include "app/api/api.h"
#include "app/api/api_exception.h"
#include "app/controls/confirm_in_app.h"
#include "app/controls/toast.h"
#include "app/controls/widget_watch.h"
#include "app/localisation/localisation.h"
#include "app/state/chats/chats_state.h"
#include "app/state/prefs/prefs_state.h"

namespace plimo::chat {
namespace {

// Compared strictly: -1000000000001 takes the group question, -1000000000000 itself stays with the
// single-bot one.
constexpr int64_t kGroupIdBase = -1000000000000;

ConfirmOptions questionOptions() {
  // A stray Enter must not agree on the user's behalf.
  return ConfirmOptions{.cancel = std::string(tr("Không")), .enterConfirms = false};
}

}  // namespace

// The separator goes before every name but the first: "An (@an_bot), Bình". An empty list gives an
// empty string; groupConsentFirst returns before it could ask about nobody.
std::string consentNames(const std::vector<Member>& members) {
  std::string out;
  for (const Member& m : members) {
    if (!out.empty()) out += ", ";
    out += m.username.empty() ? m.name : m.name + " (@" + m.username + ")";
  }
  return out;
}

async::Task<bool> consentFirst(Gtk::Widget& context, AppState& state, int64_t chatId) {
  if (state.api().isPerson(chatId)) co_return true;
  if (chatId < kGroupIdBase) co_return co_await groupConsentFirst(context, state, chatId);
  WidgetWatch watch(context);
  const bool needed = co_await state.owned(state.prefsState().consentNeeded(chatId));
  if (!needed) co_return true;
  // With the view gone nobody can be asked, so the answer is false rather than a send without
  // consent.
  if (watch.get() == nullptr) co_return false;
  const BotInfo* profile = state.chatsState().bots().find(chatId);
  // The profile may be unknown, hence the generic name. It is copied here, so the pointer is not
  // needed across the dialog's wait.
  const std::string name = profile != nullptr ? profile->name() : std::string(tr("bot này"));
  const std::string text = trf(
      "Tin nhắn và tệp anh/chị gửi cho {name} sẽ do chủ bot (không phải PLIMO Chat) nhận và xử lý, và có thể được "
      "chuyển tới nhà cung cấp AI bên thứ ba. Chỉ gửi những gì anh/chị tin tưởng chủ bot này. Anh/chị đồng ý chia "
      "sẻ chứ?",
      {{"name", name}});
  const std::string title(tr("Chia sẻ tin nhắn với bot này?"));
  const std::string agree(tr("Đồng ý"));
  async::Deferred<bool> asked = confirmInApp(*watch.get(), title, text, agree, questionOptions());
  const bool agreed = co_await asked.wait();
  if (!agreed) {
    if (Gtk::Widget* w = watch.get()) toast(*w, std::string(tr("Chưa gửi: cần đồng ý thì mới nhắn được cho bot này.")));
    co_return false;
  }
  std::optional<std::string> refused;
  try {
    // The user's yes counts only once it is recorded; a refusal here still stops the send.
    co_await state.owned(state.prefsState().giveConsent(chatId));
  } catch (const ApiException& e) {
    refused = e.error;
  }
  if (!refused) co_return true;
  if (Gtk::Widget* w = watch.get()) toast(*w, *refused, std::nullopt, /*warning=*/true);
  co_return false;
}

async::Task<bool> groupConsentFirst(Gtk::Widget& context, AppState& state, int64_t chatId) {
  WidgetWatch watch(context);
  std::vector<Member> bots = co_await state.owned(state.prefsState().groupConsentNeeded(chatId));
  if (bots.empty()) co_return true;
  if (watch.get() == nullptr) co_return false;
  const std::string text = trf(
      "Tin anh/chị gửi trong nhóm này có thể được các bot sau xử lý: {names} — do chủ bot (không phải PLIMO Chat) "
      "vận hành, và có thể được chuyển tới nhà cung cấp AI bên thứ ba. Anh/chị đồng ý chia sẻ chứ?",
      {{"names", consentNames(bots)}});
  const std::string title(tr("Chia sẻ tin nhắn với các bot trong nhóm?"));
  const std::string agree(tr("Đồng ý"));
  async::Deferred<bool> asked = confirmInApp(*watch.get(), title, text, agree, questionOptions());
  const bool agreed = co_await asked.wait();
  if (!agreed) {
    if (Gtk::Widget* w = watch.get()) toast(*w, std::string(tr("Chưa gửi: cần đồng ý thì mới nhắn được vào nhóm này.")));
    co_return false;
  }
  std::optional<std::string> refused;
  try {
    // The bots recorded are exactly those named in the question. The list is moved away here, so
    // nothing below may read it.
    co_await state.owned(state.prefsState().giveGroupConsent(chatId, std::move(bots)));
  } catch (const ApiException& e) {
    refused = e.error;
  }
  if (!refused) co_return true;
  if (Gtk::Widget* w = watch.get()) toast(*w, *refused, std::nullopt, /*warning=*/true);
  co_return false;
}

}  // namespace plimo::chat
