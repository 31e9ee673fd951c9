#pragma once

// What the state benchmarks that talk to the service double give their environment: the double's
// origin, the client's folders under a private home, a keyring and key-value store in memory.

#include <memory>
#include <string>

#include "app/kit/url.h"
#include "app/localstores/local_store.h"
#include "app/state/app_environment.h"
#include "tests/app/state/memory_keyring.h"
#include "tests/support/temp_home.h"

namespace plimo::bench {

inline AppEnvironment::Parts homeParts(const testing::TempHome& home, const std::string& origin) {
  AppEnvironment::Parts parts;
  parts.origin = kit::parseOrigin(origin).value();
  parts.folders = {home.config() / "plimochat", home.data() / "plimochat", home.cache() / "plimochat"};
  parts.keyring = std::make_shared<testing::MemoryKeyring>();
  parts.keyValues = std::make_unique<MemoryStore>();
  return parts;
}

}  // namespace plimo::bench
