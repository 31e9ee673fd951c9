#pragma once

// What the quick sign-in offer and the flow that turns quick sign-in on use of the state: the
// method's name, the enrolment, whether the service asked for the password, and the record of the
// offer's answer. Narrow so that view tests can script every answer; `appQuickCalls` is the real one.

#include <memory>
#include <optional>
#include <string>

#include <sigc++/signal.h>

#include "app/async/task.h"

namespace plimo {

class QuickState;

class QuickCalls {
 public:
  virtual ~QuickCalls() = default;
  // "Face ID", "Touch ID" or "khuôn mặt hoặc vân tay".
  virtual std::string quickName() const = 0;
  // The last enrolment stopped because the service wants the password.
  virtual bool quickNeedsPassword() const = 0;
  // True when quick sign-in is on at the end; false when it was not turned on without an error to
  // tell. Fails with ApiException (a service error) or QuickKeyError (the device's key).
  virtual async::Task<bool> enableQuick(std::optional<std::string> password) = 0;
  // True: the offer was shown in this run; false: the account put it off (kept on this device).
  virtual async::Task<void> answerQuickOffer(bool yes) = 0;
  // Emitted on every change of the state behind the calls.
  virtual sigc::signal<void()>& signalChanged() = 0;
};

// The calls over `state`, which must outlive them.
std::unique_ptr<QuickCalls> appQuickCalls(QuickState& state);

}  // namespace plimo
