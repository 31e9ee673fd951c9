#pragma once

// The one call on the account's preferences that the shared test fixtures make, kept apart from
// account_prefs.h so that a change there does not rebuild every test built on those fixtures.

#include "app/async/task.h"

namespace plimo {

class AccountPrefs;

// AccountPrefs::prefsLoadEnded: completes when the preference load in flight, if any, has ended.
async::Task<void> prefsLoadEnded(AccountPrefs& prefs);  // test seam: fixtures wait for the sign-in's load

}  // namespace plimo
