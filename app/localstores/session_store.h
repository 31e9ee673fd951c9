#pragma once

// Keeps the session's bearer token across restarts: in the private file "session" of the
// configuration folder, and in the desktop keyring when that file cannot be written.
//
// The folder is made private (0700) and the token file has mode 0600 from the moment it exists: the
// token is written to "session.new", created 0600 without following links, and renamed over
// "session"; a failed write removes the temporary file. Nothing here reports a failure to its caller:
// a token that reached neither the file nor the keyring sets the problem marker to "write" (the
// application tells the user once) and stays readable from memory for the rest of the run.
//
// Operations of one store run in call order, so a clear never overtakes the save before it.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/async/task.h"

namespace plimo {

// The entry name of the session token in the desktop keyring.
inline constexpr const char* kSessionKeyringKey = "plimochat.session";

// A keyring entry exists but could not be read: its collection is locked and the unlock was not
// given (a dismissed prompt, no prompter).
class KeyringLocked : public std::runtime_error {
 public:
  KeyringLocked() : std::runtime_error("the keyring is locked") {}
};

// Secure credential storage. Every operation may throw (the keyring daemon is missing, locked or
// refused); the exception's text never holds a secret.
class SecretKeyring {
 public:
  virtual ~SecretKeyring() = default;
  // The entry's text, or none when there is no entry at all. An entry that exists but stays locked
  // throws KeyringLocked: "none" is never the answer for an entry that is there.
  virtual async::Task<std::optional<std::string>> read(std::string key) = 0;
  virtual async::Task<void> write(std::string key, std::string value) = 0;
  // Removing a missing entry is not a failure.
  virtual async::Task<void> remove(std::string key) = 0;
};

// The desktop keyring through libsecret (the Secret Service on the session bus), in the default
// collection, one entry per key.
class DesktopKeyring final : public SecretKeyring {
 public:
  async::Task<std::optional<std::string>> read(std::string key) override;
  async::Task<void> write(std::string key, std::string value) override;
  async::Task<void> remove(std::string key) override;
};

class SessionTokenStore {
 public:
  // `folder`: the session folder, or none for deviceStoreFolder() at each operation.
  SessionTokenStore(std::optional<std::filesystem::path> folder, std::shared_ptr<SecretKeyring> keyring);
  ~SessionTokenStore();
  SessionTokenStore(const SessionTokenStore&) = delete;
  SessionTokenStore& operator=(const SessionTokenStore&) = delete;

  // The file's token with white space trimmed; when the file gives nothing, the keyring's entry as
  // stored; without an entry, the token cached in this run. "" when there is none.
  async::Task<std::string> load();
  // Completes when the token is in the file or the keyring, or both have failed.
  async::Task<void> save(std::string token);
  // Completes when the file and the keyring entry are gone or their removal has failed.
  async::Task<void> clear();

  // The token of the last save, "" after a clear.
  const std::string& cachedToken() const;
  // "" or "write": the last save reached neither the file nor the keyring.
  const std::string& problem() const;
  std::filesystem::path file() const;

  struct State;

 private:
  std::shared_ptr<State> _state;
};

// The application's session store is the environment's (AppEnvironment::session()): the file in the
// configuration folder and the desktop keyring.

// "session" in the configuration folder.
std::filesystem::path sessionFile();

}  // namespace plimo
