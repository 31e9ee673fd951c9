#pragma once

// A private session bus with its own unlocked keyring daemon (gnome-keyring, secrets component),
// for tests of the desktop keyring. The daemon keeps its keyring files under $XDG_DATA_HOME of the
// moment it starts (a test's temporary home). Both processes end with the object.
//
// GIO keeps one session bus connection per process, so a process uses one PrivateKeyring at most:
// shared() starts it on first use and ends it at exit.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace plimo::testing {

class PrivateKeyring {
 public:
  // Throws std::runtime_error when the bus or the daemon cannot be started.
  PrivateKeyring();
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  const std::string& busAddress() const { return _address; }

  // Locks the default collection, as a desktop does when the screen locks; nothing prompts.
  void lockDefault();
  // Unlocks it again with its password, without a prompt (the daemon's own unlock call).
  void unlockDefault();

  static PrivateKeyring& shared();

 private:
  std::filesystem::path _folder;
  std::string _address;
  pid_t _bus = -1;
  pid_t _keyring = -1;
};

}  // namespace plimo::testing
