#include "app/screens/people/scanned_link.h"

#include <optional>
#include <vector>

#include "app/api/api_exception.h"
#include "app/controls/toast.h"
#include "app/controls/widget_watch.h"
#include "app/localisation/localisation.h"
#include "app/screens/groups/group_preview_dialog.h"
#include "app/state/app_state.h"
#include "plimo/version.h"

namespace plimo {
namespace {

std::vector<std::string> pathParts(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::string myPersonLink(const std::string& username) { return "https://" + std::string(kSiteHost) + "/u/" + username; }

async::Task<void> openScannedLink(Gtk::Widget& context, AppState& state, ScannedLink link, AvatarSources avatars) {
  WidgetWatch watch(context);
  std::optional<std::string> failure;
  try {
    if (link.kind == ScannedLink::Kind::person) {
      co_await state.openPersonLink(link.text);
      co_return;
    }
    const std::vector<std::string> parts = pathParts(link.text);
    if (parts.size() < 2) {
      // Names no group: told rather than dropped, and nothing is asked of the server.
      if (watch.get() != nullptr) toast(context, std::string(tr("Có lỗi ngoài dự kiến, anh/chị thử lại.")), std::nullopt, true);
      co_return;
    }
    const std::string invite = parts[0] == "join" ? parts[1] : "";
    GroupPreview preview = invite.empty() ? co_await state.findGroup("", parts[1]) : co_await state.findGroup(invite);
    if (watch.get() == nullptr) co_return;
    std::optional<BotInfo> group = co_await previewGroup(context, state, avatars, std::move(preview), invite);
    if (group) state.requestOpen(group->id);
  } catch (const ApiException& e) {
    failure = e.error;
  }
  if (failure && watch.get() != nullptr) toast(*watch.get(), *failure, std::nullopt, true);
}

}  // namespace plimo
