#include "app/calls/native_calls.h"

namespace plimo::calls {

std::unique_ptr<NativeCalls> NativeCalls::platform() { return std::make_unique<NoNativeCalls>(); }

}  // namespace plimo::calls
