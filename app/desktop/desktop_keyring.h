#pragma once

// DesktopKeyring: texts kept in the desktop keyring (the Secret Service on the session bus) through
// libsecret, one item per key under this application's schema. The secure storage plugin keeps its
// values here, and the tray reads the choices earlier versions left here.

#include <optional>
#include <stdexcept>
#include <string>

#include "app/async/gobject_ptr.h"
#include "app/async/task.h"

typedef struct _SecretService SecretService;

namespace plimo::desktop {

// The keyring could not be reached or would not answer (no service, a locked collection, ...).
class KeyringError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DesktopKeyring {
 public:
  // The service on the user's session bus, reached at first use.
  DesktopKeyring();
  ~DesktopKeyring();
  DesktopKeyring(const DesktopKeyring&) = delete;
  DesktopKeyring& operator=(const DesktopKeyring&) = delete;

  // The text under `key`; nothing when the keyring has none. Throws KeyringError.
  async::Task<std::optional<std::string>> read(std::string key);
  // Keeps `value` under `key` in the default collection, replacing an earlier one. Throws KeyringError.
  async::Task<void> write(std::string key, std::string value);
  // Takes every item under `key` away; none is not a failure. Throws KeyringError.
  async::Task<void> remove(std::string key);

 private:
  // The service, opened with a session; a failed open is tried again at the next use.
  async::Task<async::GObjectPtr<SecretService>> _open();

  async::GObjectPtr<SecretService> _service;
};

}  // namespace plimo::desktop
