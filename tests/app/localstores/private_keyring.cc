/*
 * Runs a private D-Bus session bus and a gnome-keyring daemon on it, so that keyring tests never
 * touch the user's own. The constructor makes a temporary folder, starts the bus, reads its
 * address, starts the daemon with that address and waits until the secrets service has its name.
 * Locking and unlocking are calls to that service over the session bus, which the constructor has
 * pointed at the private one. The daemon needs the bus, so it is started second and stopped first.
 */
#include "tests/app/localstores/private_keyring.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <stdexcept>
#include <utility>
#include <vector>

namespace plimo::testing {

namespace {

// Used twice: the daemon reads it from standard input at start, and unlockDefault() sends it
// again. Both must be the same text.
constexpr const char* kKeyringPassword = "pass";

// Starts a program and returns its pid, or throws with GLib's message. A descriptor pointer asks
// for a pipe, whose end the caller must close. Values in env replace inherited ones.
pid_t spawn(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& env,
            int* stdinFd, int* stdoutFd) {
  gchar** envp = g_get_environ();
  // Nothing the bus starts (an unlock prompter) may reach a display.
  for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY"}) envp = g_environ_unsetenv(envp, display);
  // g_environ_setenv may move the array, so its result has to replace the old pointer.
  for (const auto& [name, value] : env) envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
  std::vector<gchar*> args;
  // These pointers lead into the strings of argv, which must not change until the program has been
  // started. The array has to end with a null pointer.
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the program a direct child of this process, which waitpid()
  // in stop() depends on.
  int flags = G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL;
  if (stdoutFd == nullptr) flags |= G_SPAWN_STDOUT_TO_DEV_NULL;
  // The daemons end with the test process, even when it dies without cleaning up.
  auto endWithParent = [](gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGTERM); };
  // The setup function runs in the child between fork and exec. Linux ties the death signal to the
  // thread that made the child, so that thread should last as long as the daemons are needed.
  const bool started = g_spawn_async_with_pipes(nullptr, args.data(), envp, static_cast<GSpawnFlags>(flags),
                                                endWithParent, nullptr, &pid, stdinFd, stdoutFd, nullptr, &error);
  g_strfreev(envp);
  if (!started) {
    // The message is copied first, because clearing the error frees it.
    std::string message = error != nullptr ? error->message : "spawn failed";
    g_clear_error(&error);
    throw std::runtime_error(message);
  }
  return pid;
}

void stop(pid_t pid) {
  // kill() gives 0 and negative numbers a wider meaning: -1, the value of a pid never set, would
  // signal every process it may reach.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Waits until the child has really ended, so the caller can then remove the files it used.
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// True once a name is owned on the bus at `address`.
bool nameOwned(const std::string& address, const char* name) {
  GError* error = nullptr;
  // Opens a connection of its own rather than GIO's shared one, so polling does not settle which
  // session bus the process uses. The message bus flag adds the greeting a bus expects.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    // A failed connection counts as "not owned", so the constructor's loop simply tries again.
    g_clear_error(&error);
    return false;
  }
  // NameHasOwner only asks; it does not start the service whose name it is given.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  bool owned = false;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return owned;
}

}  // namespace

PrivateKeyring::PrivateKeyring() {
  // mkdtemp replaces the X characters in place, so it needs a writable string, which afterwards
  // holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "plimo-keyring-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  _folder = pattern;
  // The daemon keeps its control socket under the runtime folder and its keyrings under the data
  // folder: both private to this object, whatever the test does with its own variables.
  std::filesystem::create_directories(_folder / "run");
  // The runtime folder holds sockets, so only its owner gets access.
  std::filesystem::permissions(_folder / "run", std::filesystem::perms::owner_all);
  const std::vector<std::pair<std::string, std::string>> env = {
      {"XDG_RUNTIME_DIR", (_folder / "run").string()},
      {"XDG_DATA_HOME", (_folder / "data").string()},
      {"HOME", (_folder / "home").string()},
  };

  int out = -1;
  // --nofork keeps the daemon under the pid that spawn() returns. The address goes to descriptor
  // 1, its standard output, which is why a pipe is asked for.
  _bus = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, env, nullptr, &out);
  // Read byte by byte up to the line end, since the daemon keeps its output open. If it dies
  // first, the read ends and the line stays empty.
  std::string line;
  char c = 0;
  while (::read(out, &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out);
  if (line.empty()) {
    // The destructor does not run when a constructor throws, so the processes started so far must
    // be stopped here.
    stop(_bus);
    throw std::runtime_error("dbus-daemon gave no address");
  }
  _address = line;
  // Set in this process too, before any test opens the shared session bus connection that call()
  // uses.
  setenv("DBUS_SESSION_BUS_ADDRESS", _address.c_str(), 1);

  // With --unlock the daemon takes the password from this pipe, and closing the pipe marks its
  // end. No line break is sent, as it would count as part of the password.
  int in = -1;
  std::vector<std::pair<std::string, std::string>> keyringEnv = env;
  keyringEnv.emplace_back("DBUS_SESSION_BUS_ADDRESS", _address);
  _keyring = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, keyringEnv, &in,
                   nullptr);
  (void)!::write(in, kKeyringPassword, std::char_traits<char>::length(kKeyringPassword));
  ::close(in);
  // Up to 200 pauses of 25 ms, about five seconds, plus the time the queries take. The check after
  // it tells success from running out of tries.
  for (int i = 0; i < 200 && !nameOwned(_address, "org.freedesktop.secrets"); ++i) g_usleep(25000);
  if (!nameOwned(_address, "org.freedesktop.secrets")) {
    stop(_keyring);
    stop(_bus);
    throw std::runtime_error("the keyring daemon did not come up");
  }
}

PrivateKeyring::~PrivateKeyring() {
  // The folder is removed only after both processes have ended, as a live daemon could still write
  // into it.
  stop(_keyring);
  stop(_bus);
  // The overload with an error code does not throw on a file system error, which a destructor must
  // not let out.
  std::error_code ignored;
  std::filesystem::remove_all(_folder, ignored);
}

namespace {

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
// A call on the session bus (the private one: set in the environment by the constructor).
GVariant* call(const char* interface, const char* method, GVariant* args, const char* type) {
  GError* error = nullptr;
  // Returns a new reference to the connection the process shares, so the unref below gives back
  // just that reference.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string message = error->message;
    g_clear_error(&error);
    throw std::runtime_error(message);
  }
  // Takes over a floating args value, so callers do not free it. A reply of another type than the
  // one named counts as an error; a good reply belongs to the caller.
  GVariant* reply = g_dbus_connection_call_sync(bus, kSecrets, kServicePath, interface, method, args,
                                                G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    std::string message = std::string(method) + ": " + error->message;
    g_clear_error(&error);
    throw std::runtime_error(message);
  }
  return reply;
}

std::string defaultCollection() {
  GVariant* reply = call(kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
  const gchar* path = nullptr;
  // "&o" lends a pointer into the reply, so the path is copied before the reply is freed.
  g_variant_get(reply, "(&o)", &path);
  std::string out = path;
  g_variant_unref(reply);
  // The service answers "/" when no collection has the alias.
  if (out == "/") throw std::runtime_error("no default collection");
  return out;
}

}  // namespace

void PrivateKeyring::lockDefault() {
  const std::string collection = defaultCollection();
  // Lock takes a list of objects, here with a single path. g_variant_new consumes the builder, so
  // it needs no clearing.
  GVariantBuilder paths;
  g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
  g_variant_builder_add(&paths, "o", collection.c_str());
  g_variant_unref(call(kServiceInterface, "Lock", g_variant_new("(ao)", &paths), "(aoo)"));
}

void PrivateKeyring::unlockDefault() {
  const std::string collection = defaultCollection();
  // A secret can only be passed within a session. "plain" means that it crosses the bus
  // unencrypted, so the algorithm's input is an empty string.
  GVariant* opened = call(kServiceInterface, "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")),
                          "(vo)");
  GVariant* output = nullptr;
  const gchar* session = nullptr;
  // The variant comes with a reference of its own to give back, while the session path is borrowed
  // from the reply and must be copied before that is freed.
  g_variant_get(opened, "(v&o)", &output, &session);
  const std::string sessionPath = session;
  g_variant_unref(output);
  g_variant_unref(opened);
  // The four parts are the session, the algorithm's parameters (none for "plain"), the password
  // bytes without their terminator, and the content type.
  GVariant* secret = g_variant_new(
      "(o@ay@ays)", sessionPath.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kKeyringPassword, std::char_traits<char>::length(kKeyringPassword), 1),
      "text/plain");
  g_variant_unref(call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                       g_variant_new("(o@(oayays))", collection.c_str(), secret), "()"));
}

PrivateKeyring& PrivateKeyring::shared() {
  // Should the constructor throw, the static stays unset and the next call tries again.
  static std::unique_ptr<PrivateKeyring> keyring = std::make_unique<PrivateKeyring>();
  return *keyring;
}

}  // namespace plimo::testing
