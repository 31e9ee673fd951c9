/*
 * Switches one member between blocked and unblocked and tells the outcome in a toast. The state
 * decides the direction, not the caller: a blocked id is unblocked without a question, any other
 * is blocked after a confirmation. Refusals of both requests end in the same toast at the bottom.
 */
#include <memory>

#include "app/api/api_exception.h"
#include "app/controls/confirm_in_app.h"
#include "app/controls/toast.h"
#include "app/localisation/localisation.h"
#include "app/screens/report/flow_dialog.h"
#include "app/screens/report/report_flow.h"
#include "app/state/app_state.h"
#include "app/state/people/people_state.h"

namespace plimo {
namespace {

// `person` is tested first, so it wins over isBot; with neither set, the group member's text is
// used.
std::string blockMessage(bool isBot, bool person) {
  if (person) {
    return std::string(
        tr("Người này sẽ không nhắn tin, không thấy lần truy cập và ảnh đại diện của anh/chị nữa. Họ không được "
           "báo là bị chặn. Bỏ chặn bất cứ lúc nào trong Cài đặt → Đã chặn."));
  }
  if (isBot) {
    return std::string(
        tr("Bot này sẽ không gửi được tin cho anh/chị nữa và cuộc trò chuyện được ẩn. Bỏ chặn bất cứ lúc nào "
           "trong Cài đặt → Đã chặn."));
  }
  return std::string(
      tr("Tin của người này trong nhóm sẽ bị ẩn với anh/chị, và họ không thêm được anh/chị vào nhóm. Bỏ chặn bất "
         "cứ lúc nào trong Cài đặt → Đã chặn."));
}

}  // namespace

async::Task<void> toggleBlock(Gtk::Widget& context, AppState& state, int64_t id, bool isBot, std::string name,
                              bool person) {
  auto watch = std::make_unique<MountedWatch>(context);
  // Filled by the handler below alone; still empty at the end means there is no refusal to tell.
  std::optional<std::string> refusal;
  try {
    if (state.people().isBlocked(id)) {
      co_await state.owned(state.people().unblock(id));
      if (Gtk::Widget* screen = watch->mounted()) toast(*screen, trf("Đã bỏ chặn {name}", {{"name", name}}));
      co_return;
    }
    ConfirmOptions options;
    options.danger = true;
    const std::string title = trf("Chặn {name}?", {{"name", name}});
    const std::string message = blockMessage(isBot, person);
    const std::string confirmLabel(tr("Chặn"));
    // `context` is used directly here since nothing on this path has awaited yet; later uses go
    // through the watch.
    async::Deferred<bool> asked = confirmInApp(context, title, message, confirmLabel, options);
    const bool confirmed = co_await asked.wait();
    // A declined question ends the flow with no request and no toast.
    if (!confirmed) co_return;
    co_await state.owned(state.people().block(id));
    if (Gtk::Widget* screen = watch->mounted()) toast(*screen, trf("Đã chặn {name}", {{"name", name}}));
  } catch (const ApiException& error) {
    refusal = error.what();
  }
  if (refusal) {
    if (Gtk::Widget* screen = watch->mounted()) toast(*screen, *refusal);
  }
}

}  // namespace plimo
