// The share-link state of the application state: made on the first read, fed the live events by the
// frame dispatch, disposed with the state.

#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/share_links_state.h"

namespace plimo {

ShareLinksState& AppState::shares() {
  if (!_shares) {
    _shares = {new ShareLinksState(*this, _environment.clock()), [](ShareLinksState* shares) { delete shares; }};
  }
  return *_shares;
}

void AppState::_onShareFrame(const Json& frame) { shares().onEvent(frame); }

}  // namespace plimo
