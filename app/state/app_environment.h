#pragma once

// What the application takes from the process it runs in, read once at start and handed down from
// the entry: the home server's origin, the user's folders, the clock, the keyring and the shared
// key-value store of this device, and the services that used to be process-wide (the session token
// store, the first-message trace). Nothing below the entry reads the process environment for these
// again, so a test builds its own environment with a virtual clock and private folders.
//
// The members are declared in dependency order (the stores lean on the folders and the keyring), so
// they are made in that order and go in the reverse one. Main thread only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "app/async/clock.h"
#include "app/kit/url.h"
#include "app/localstores/first_message_trace.h"
#include "app/localstores/local_store.h"
#include "app/localstores/session_store.h"

namespace plimo {

// The application's own folders ("plimochat" under each XDG base).
struct AppFolders {
  std::filesystem::path config;
  std::filesystem::path data;
  std::filesystem::path cache;

  // As the XDG variables and $HOME say at this moment.
  static AppFolders fromProcess();
};

class AppEnvironment {
 public:
  struct Parts {
    kit::Origin origin;
    AppFolders folders;
    // Null for the desktop keyring.
    std::shared_ptr<SecretKeyring> keyring;
    // Null for the file store in folders.config.
    std::unique_ptr<LocalStore> keyValues;
    // Looks the trace switches up; null for none (the trace stays off).
    Environment variables;
  };

  // `clock` must outlive the environment.
  AppEnvironment(async::Clock& clock, Parts parts);
  ~AppEnvironment();
  AppEnvironment(const AppEnvironment&) = delete;
  AppEnvironment& operator=(const AppEnvironment&) = delete;

  // The process's environment on the real clock: PLIMOCHAT_ORIGIN, the XDG folders, the desktop
  // keyring and the trace switches, each read here and never again. Only the entry calls it.
  static std::unique_ptr<AppEnvironment> fromProcess();

  // The home server's origin: `configured` when it is an absolute http or https URL (the value of
  // PLIMOCHAT_ORIGIN), else the service's public web site over HTTPS.
  static kit::Origin homeOrigin(std::optional<std::string_view> configured);

  async::Clock& clock() const { return _clock; }
  const kit::Origin& origin() const { return _origin; }
  const AppFolders& folders() const { return _folders; }
  SecretKeyring& keyring() { return *_keyring; }
  // The device key-value store every local store of the application shares.
  LocalStore& keyValues() { return *_keyValues; }
  SessionTokenStore& session() { return *_session; }
  // Null when the trace is off.
  FirstMessageTrace* trace() { return _trace.get(); }
  // The chat the trace opens at start (FirstMessageTrace::chatIn); none when the trace is off.
  std::optional<int64_t> traceChat() const { return _traceChat; }

 private:
  async::Clock& _clock;
  kit::Origin _origin;
  AppFolders _folders;
  std::shared_ptr<SecretKeyring> _keyring;
  std::unique_ptr<LocalStore> _keyValues;
  std::unique_ptr<SessionTokenStore> _session;
  std::unique_ptr<FirstMessageTrace> _trace;
  std::optional<int64_t> _traceChat;
};

}  // namespace plimo
