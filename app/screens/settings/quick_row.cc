// QuickRow: quick sign-in on or off for this device, from the settings page.

#include "app/screens/settings/quick_row.h"

#include <exception>

#include "app/localisation/localisation.h"
#include "app/screens/bots/quick_offer.h"
#include "app/state/app_state.h"
#include "app/state/quick/quick_calls.h"
#include "app/state/quick/quick_state.h"

namespace plimo {
namespace {

bool enrolled(const AppState& state) { return state.quick().quickKind() != QuickState::QuickKind::none; }

}  // namespace

QuickRow::QuickRow(AppState& state)
    : SettingsSwitch("set-quick", state.quick().quickKind() == QuickState::QuickKind::face ? "face" : "fingerprint",
                     state.quick().quickLabel(),
                     std::string(enrolled(state) ? tr("Vào app không cần gõ mật khẩu trên máy này")
                                                 : tr("Cài khuôn mặt hoặc vân tay trong cài đặt của máy để bật."))),
      _state(state) {
  // One action for the row's life: it is not swapped from inside its own call.
  if (enrolled(_state)) setAction([this](bool on) { async::spawn(_flip(on), "settings"); });
  // Ends with the row.
  _stateChanged.watch(_state.coreChanges(), [this] { _refresh(); });
  _stateChanged.watch(_state.quick().changes(), [this] { _refresh(); });
  _refresh();
}

QuickRow::~QuickRow() { *_alive = false; }

void QuickRow::_refresh() {
  setValue(_state.quick().quickOn());
  set_sensitive(enrolled(_state) && !_busy);
}

async::Task<void> QuickRow::_flip(bool on) {
  if (_busy) co_return;
  std::shared_ptr<bool> alive = _alive;
  _busy = true;
  _refresh();
  std::exception_ptr failure;
  try {
    if (on) {
      co_await enableQuickFlow(*this, appQuickCalls(_state.quick()));
    } else {
      co_await _state.owned(_state.quick().disableQuick());
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (*alive) {
    _busy = false;
    _refresh();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace plimo
