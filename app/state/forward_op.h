#pragma once

// One forward of a set of messages to one target while it matters: its client key (fixed when it is
// made, so that a confirm repeated after a lost answer never copies twice), when it was made, the
// request that runs (joined by every confirm of the same messages and target), and which confirm
// last started or joined it (that one tells the outcome when the first one has closed).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/async/deferred.h"
#include "app/records/forward_reply.h"

namespace plimo {

struct ForwardOp {
  std::optional<std::string> clientKey;
  // Monotonic milliseconds of the clock when it was made.
  int64_t created = 0;
  // Shared, so that whoever started it can tell whether it is still the operation's request.
  std::shared_ptr<async::Deferred<ForwardReply>> running;
  // An opaque mark of the confirm dialog that owns it; 0 for none.
  uint64_t owner = 0;
};

// Operation id → operation. Shared pointers, so a dialog holding its operation can tell whether the
// table still maps the id to that same one.
using ForwardOps = std::map<std::string, std::shared_ptr<ForwardOp>>;

}  // namespace plimo
