#pragma once

// Method calls on the session bus, awaited as coroutines.

#include <gio/gio.h>

#include <stdexcept>
#include <string>

#include "app/async/gobject_ptr.h"
#include "app/async/task.h"

namespace plimo::desktop {

struct VariantRefTraits {
  static void ref(GVariant* p) { g_variant_ref(p); }
  static void unref(GVariant* p) { g_variant_unref(p); }
};
using VariantPtr = async::RefPtr<GVariant, VariantRefTraits>;

// A failed bus call. `remote` is true for an error reply (from the service or the bus daemon,
// time-outs included); false when the call could not be made at all (closed connection).
class BusError : public std::runtime_error {
 public:
  BusError(std::string message, bool remote) : std::runtime_error(std::move(message)), _remote(remote) {}
  bool remote() const { return _remote; }

 private:
  bool _remote;
};

// Opens a connection of its own to the bus at `address` ("" for the user's session bus), registered
// with the bus; closing it does not end the application. Throws BusError (not remote).
async::Task<async::GObjectPtr<GDBusConnection>> openBus(std::string address);

// Calls `method` and gives the reply (checked against `replyType`; null accepts any). A floating
// `args` is consumed. Throws BusError.
async::Task<VariantPtr> callBus(GDBusConnection* connection, std::string destination, std::string path,
                                std::string interface, std::string method, GVariant* args,
                                const GVariantType* replyType);

}  // namespace plimo::desktop
