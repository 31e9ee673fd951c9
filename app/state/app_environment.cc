/*
 * Assembles the environment the application runs on. fromProcess gathers the origin, folders and
 * variables into Parts, and the constructor fills in default stores for whatever Parts leaves
 * null.
 */
#include "app/state/app_environment.h"

#include <cstdlib>
#include <utility>

#include "app/kit/xdg.h"
#include "app/localstores/device_key_value_store.h"
#include "plimo/version.h"

namespace plimo {

AppFolders AppFolders::fromProcess() { return {kit::appConfigDir(), kit::appDataDir(), kit::appCacheDir()}; }

// The stores read _folders and _keyring, not `parts`, whose values have been moved out by then;
// this relies on the members' declaration order.
AppEnvironment::AppEnvironment(async::Clock& clock, Parts parts)
    : _clock(clock),
      _origin(std::move(parts.origin)),
      _folders(std::move(parts.folders)),
      _keyring(parts.keyring ? std::move(parts.keyring) : std::make_shared<DesktopKeyring>()),
      _keyValues(parts.keyValues ? std::move(parts.keyValues)
                                 : std::make_unique<DeviceKeyValueStore>(_folders.config)),
      _session(std::make_unique<SessionTokenStore>(_folders.config, _keyring)) {
  // Without a lookup function both trace members stay empty.
  if (parts.variables) {
    _trace = FirstMessageTrace::startIf(parts.variables, _clock);
    _traceChat = FirstMessageTrace::chatIn(parts.variables);
  }
}

AppEnvironment::~AppEnvironment() = default;

std::unique_ptr<AppEnvironment> AppEnvironment::fromProcess() {
  const char* configured = std::getenv("PLIMOCHAT_ORIGIN");
  Parts parts;
  parts.origin = homeOrigin(configured ? std::optional<std::string_view>(configured) : std::nullopt);
  parts.folders = AppFolders::fromProcess();
  parts.variables = processEnvironment();
  return std::make_unique<AppEnvironment>(async::Clock::real(), std::move(parts));
}

kit::Origin AppEnvironment::homeOrigin(std::optional<std::string_view> configured) {
  if (configured) {
    // A configured value that does not parse is passed over silently, and the public site is used
    // as if none were set.
    if (std::optional<kit::Origin> parsed = kit::parseOrigin(*configured)) return *parsed;
  }
  return kit::Origin{"https", kSiteHost, -1};
}

}  // namespace plimo
