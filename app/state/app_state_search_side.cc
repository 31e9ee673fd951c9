// The search and the share-link state of the application state: what they reach of the rest of the
// state, the search made with the state, and the share-link state made on the first read, fed the
// live events by the frame dispatch and gone with the state.

#include <memory>
#include <string>

#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/app_state_parts.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/health/connection_health.h"
#include "app/state/history/history_state.h"
#include "app/state/origins/origins_state.h"
#include "app/state/search/search_state.h"
#include "app/state/search/share_links_state.h"

namespace plimo {

class AppState::Parts::SearchSide final : public SearchLinks, public ShareLinksLinks {
 public:
  explicit SearchSide(AppState& state) : _state(state) {}

  bool homeDown() const override { return _state.user() && !_state.health().homeSocketUp(); }
  Api& homeApi() override { return _state.api(); }
  Api& apiOf(const std::string& origin) override { return _state._parts->originsState->apiOf(origin); }
  bool isDeleted(int64_t chat, int64_t messageId) const override {
    return _state.historyState().isDeleted(chat, messageId);
  }
  sigc::signal<void(const DeletedMessages&)>& deletionsSeen() override { return _state.deletes().deletionsSeen(); }

  const Account* user() const override { return _state.user(); }
  sigc::signal<void()>& stateChanged() override { return _state.signalChanged(); }

 private:
  AppState& _state;
};

void AppState::_startSearch() {
  _parts->searchSide = {new Parts::SearchSide(*this), [](Parts::SearchSide* side) { delete side; }};
  ChatRouting& routing = *this;
  _parts->searchState = std::make_unique<SearchState>(routing, _environment.clock(), *_parts->searchSide);
}

ShareLinksState& AppState::shares() {
  if (!_parts->shares) {
    _parts->shares = {new ShareLinksState(*_parts->searchSide, api(), _environment.clock()),
                       [](ShareLinksState* shares) { delete shares; }};
  }
  return *_parts->shares;
}

void AppState::_onShareFrame(const Json& frame) { shares().onEvent(frame); }

}  // namespace plimo
