/*
 * Recognises addresses of this service and opens what they name inside the app, handing other
 * addresses to the desktop's browser. openAddress passes a URL to serviceLinkOf; a recognised link
 * goes on to openScannedLink, which opens a person at once or turns a group link into a lookup, a
 * preview and a request to open the chat. Both coroutines watch the context widget, since it may
 * be gone when a wait ends.
 */
#include "app/screens/people/scanned_link.h"

#include <optional>
#include <vector>

#include "app/api/api_exception.h"
#include "app/controls/toast.h"
#include "app/controls/widget_watch.h"
#include "app/desktop/open_link.h"
#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/screens/groups/group_preview_dialog.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/groups/groups_state.h"
#include "app/state/people/people_state.h"
#include "plimo/version.h"

namespace plimo {
namespace {

// Empty parts are dropped, so leading, doubled and trailing slashes do not count: "/u/an/" gives
// "u" and "an".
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

void warnUnexpected(Gtk::Widget& context) {
  toast(context, std::string(tr("Có lỗi ngoài dự kiến, anh/chị thử lại.")), std::nullopt, true);
}

}  // namespace

std::optional<ScannedLink> serviceLinkOf(std::string_view url, const kit::Origin& home) {
  const std::optional<kit::Origin> origin = kit::parseOrigin(url);
  if (!origin) return std::nullopt;
  // The public site under either scheme on its usual port, or the home server itself.
  const bool site = origin->host == kit::asciiLower(kSiteHost) && origin->port < 0;
  if (!site && !kit::sameOrigin(origin, home)) return std::nullopt;
  const std::optional<std::string> path = kit::urlPath(url);
  if (!path) return std::nullopt;
  std::vector<std::string> parts;
  // Decoding comes after splitting, and a part that decodes to text with a slash is refused:
  // "/join/a%2Fb" gives none. Otherwise the group text built below would split into three parts in
  // groupLookupOf.
  for (const std::string& part : pathParts(*path)) {
    std::optional<std::string> decoded = kit::percentDecode(part);
    if (!decoded || decoded->empty() || decoded->find('/') != std::string::npos) return std::nullopt;
    parts.push_back(std::move(*decoded));
  }
  // Exactly two parts: "/u/an" passes, "/u" and "/u/an/x" do not.
  if (parts.size() != 2) return std::nullopt;
  if (parts[0] == "u") return ScannedLink{ScannedLink::Kind::person, parts[1]};
  // The first word stays in the text because groupLookupOf tells an invite code from a public name
  // by it.
  if (parts[0] == "join" || parts[0] == "g") return ScannedLink{ScannedLink::Kind::group, parts[0] + "/" + parts[1]};
  return std::nullopt;
}

// One field is filled and the other stays empty: "join/abc" gives invite "abc", "g/abc" gives
// username "abc".
std::optional<GroupLookup> groupLookupOf(const ScannedLink& link) {
  const std::vector<std::string> parts = pathParts(link.text);
  if (parts.size() < 2) return std::nullopt;
  if (parts[0] == "join") return GroupLookup{.invite = parts[1]};
  return GroupLookup{.username = parts[1]};
}

std::string myPersonLink(const std::string& username) { return "https://" + std::string(kSiteHost) + "/u/" + username; }

async::Task<void> openScannedLink(Gtk::Widget& context, AppState& state, ScannedLink link, AvatarSources avatars) {
  WidgetWatch watch(context);
  std::optional<std::string> failure;
  try {
    if (link.kind == ScannedLink::Kind::person) {
      co_await state.owned(state.people().openPersonLink(link.text));
      co_return;
    }
    const std::optional<GroupLookup> lookup = groupLookupOf(link);
    if (!lookup) {
      // Names no group: told rather than dropped, and nothing is asked of the server.
      if (watch.get() != nullptr) warnUnexpected(context);
      co_return;
    }
    GroupPreview preview = co_await state.owned(state.groups().findGroup(lookup->invite, lookup->username));
    // The widget may have gone during the lookup, and the preview needs it as its context.
    if (watch.get() == nullptr) co_return;
    std::optional<BotInfo> group = co_await previewGroup(context, state, avatars, std::move(preview), lookup->invite);
    // Opening goes through the state, not the widget, so no further watch check is needed here.
    if (group) state.sections().requestOpen(group->id);
  } catch (const ApiException& e) {
    failure = e.error;
  }
  if (failure && watch.get() != nullptr) toast(*watch.get(), *failure, std::nullopt, true);
}

async::Task<void> openAddress(Gtk::Widget& context, AppState& state, std::string url, AvatarSources avatars) {
  if (std::optional<ScannedLink> link = serviceLinkOf(url, state.environment().origin())) {
    co_await openScannedLink(context, state, std::move(*link), avatars);
    co_return;
  }
  WidgetWatch watch(context);
  // Stays false both when the browser refuses and when openLink throws BadLink, so one notice
  // below serves both.
  bool opened = false;
  try {
    opened = co_await desktop::openLink(url);
  } catch (const desktop::BadLink& e) {
    logError("people", e);
  }
  // Without a word the click would seem to have missed.
  if (!opened && watch.get() != nullptr) warnUnexpected(*watch.get());
}

}  // namespace plimo
