/*
 * Runs the picker, the confirm dialog and the report in order, and stops at the first step that
 * yields nothing. After each await a WidgetWatch tells whether the context still exists.
 */
#include "app/screens/people/forward_flow.h"

#include <optional>
#include <utility>

#include "app/controls/widget_watch.h"
#include "app/screens/people/forward_confirm.h"
#include "app/screens/people/forward_picker_screen.h"
#include "app/screens/people/forward_report.h"
#include "app/state/app_state.h"
#include "toolkit/overlay_host.h"

namespace plimo {

async::Task<void> forwardMessages(Gtk::Widget& context, AppState& state, std::vector<ChatMessage> messages,
                                  std::function<void()> done, AvatarSources avatars) {
  if (messages.empty()) co_return;
  WidgetWatch watch(context);
  std::vector<ChatMessage> sorted = sortedById(std::move(messages));
  // All messages share one chat, so the first one tells whether it is the saved chat. With 20
  // messages saving is offered, with 21 not.
  const bool allowSaved = !state.isSaved(sorted.front().botId) && sorted.size() <= kForwardSavedMost;
  std::optional<int64_t> target = co_await pickForwardTarget(context, state, allowSaved, avatars);
  if (!target || watch.get() == nullptr) co_return;
  std::optional<ForwardDone> outcome = co_await confirmForward(context, state, *target, sorted);
  if (!outcome || watch.get() == nullptr) co_return;
  // Found before done runs, as done may change the page that context sits on.
  toolkit::OverlayHost* overlay = toolkit::OverlayHost::of(context);
  if (done) done();
  if (overlay != nullptr) reportForward(*overlay, state, *target, std::move(sorted), *outcome);
}

}  // namespace plimo
