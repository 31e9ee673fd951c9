/*
 * Forwards the quick sign-in calls to one QuickState. It holds only a reference and caches
 * nothing, so an answer reflects the state at the moment of the call.
 */
#include "app/state/quick/quick_calls.h"

#include "app/state/quick/quick_state.h"

namespace plimo {
namespace {

class StateQuickCalls : public QuickCalls {
 public:
  explicit StateQuickCalls(QuickState& state) : _state(state) {}

  std::string quickName() const override { return _state.quickLabel(); }
  bool quickNeedsPassword() const override { return _state.quickPasswordNeeded(); }
  async::Task<bool> enableQuick(std::optional<std::string> password) override {
    return _state.enableQuick(std::move(password));
  }
  async::Task<void> answerQuickOffer(bool yes) override { return _state.answerQuickOffer(yes); }
  // The signal lives outside this object, so destroying the object does not disconnect its
  // listeners.
  sigc::signal<void()>& signalChanged() override { return _state.changes().signalChanged(); }

 private:
  QuickState& _state;
};

}  // namespace

std::unique_ptr<QuickCalls> appQuickCalls(QuickState& state) { return std::make_unique<StateQuickCalls>(state); }

}  // namespace plimo
