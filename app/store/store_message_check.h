#pragma once

// The check that keeps malformed messages out of the store where they enter: a message that its record
// reader refuses is never recorded, so it can never fail a write batch.

#include "app/kit/json_read.h"

namespace plimo {

// True when `message` reads as a chat message (and so has an integer "id").
bool isValidStoreMessage(const Json& message);

}  // namespace plimo
