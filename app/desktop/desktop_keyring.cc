/*
 * Stores, looks up and clears texts through libsecret's asynchronous calls. read(), write() and
 * remove() follow one path: _open() gives the service, attributesFor() names the item, awaitGio
 * suspends until the operation ends, and check() turns an error into KeyringError. The service is
 * kept after the first successful open and shared by later calls.
 */
#include "app/desktop/desktop_keyring.h"

#include <libsecret/secret.h>

#include <memory>

#include "app/async/gio_call.h"

namespace plimo::desktop {

namespace {

// The schema must outlive the calls that use it, hence the static. SECRET_SCHEMA_NONE makes
// libsecret match the schema's name too, so an item stored under another schema with the same
// "key" is not found.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.brastell.plimochat", SECRET_SCHEMA_NONE, {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}}};
  return &kSchema;
}

struct HashTableDeleter {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

struct SecretValueDeleter {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// The table owns copies of both texts and frees them with g_free, so it does not depend on `key`
// after the return.
Attributes attributesFor(const std::string& key) {
  Attributes attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(attributes.get(), g_strdup("key"), g_strdup(key.c_str()));
  return attributes;
}

// Turns a failed finish into KeyringError, freeing the error.
void check(GError* error, const std::string& what) {
  if (error == nullptr) return;
  std::string message = what + ": " + error->message;
  g_error_free(error);
  throw KeyringError(message);
}

}  // namespace

DesktopKeyring::DesktopKeyring() = default;

DesktopKeyring::~DesktopKeyring() = default;

// `_service` is tested before the wait, so two first uses that overlap each open a service; the
// one that finishes last is kept, and the other stays alive for the call holding it.
async::Task<async::GObjectPtr<SecretService>> DesktopKeyring::_open() {
  if (_service) co_return _service;
  // A service of its own rather than libsecret's shared one, so that a failed open is not remembered.
  async::GioStart start = [](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, done, data);
  };
  async::GObjectPtr<GAsyncResult> result = co_await async::awaitGio(std::move(start));
  GError* error = nullptr;
  SecretService* service = secret_service_open_finish(result.get(), &error);
  // This must come before the assignment: a failed open throws here and leaves `_service` empty,
  // so the next use tries again.
  check(error, "keyring");
  _service = async::adoptGObject(service);
  co_return _service;
}

async::Task<std::optional<std::string>> DesktopKeyring::read(std::string key) {
  async::GObjectPtr<SecretService> service = co_await _open();
  Attributes attributes = attributesFor(key);
  // The captures are references to locals in the coroutine's frame, which stay in place until the
  // lookup has finished.
  async::GioStart start = [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    secret_service_lookup(service.get(), schema(), attributes.get(), cancellable, done, data);
  };
  async::GObjectPtr<GAsyncResult> result = co_await async::awaitGio(std::move(start));
  GError* error = nullptr;
  std::unique_ptr<SecretValue, SecretValueDeleter> value(
      secret_service_lookup_finish(service.get(), result.get(), &error));
  check(error, "keyring read");
  // Null without an error means that no item matches, so the error has to be checked first. A
  // stored empty text is different: it comes back as an empty string.
  if (!value) co_return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // Built from the length, so zero bytes inside the value survive; the copy is made before `value`
  // is released.
  co_return std::string(bytes, length);
}

async::Task<void> DesktopKeyring::write(std::string key, std::string value) {
  async::GObjectPtr<SecretService> service = co_await _open();
  Attributes attributes = attributesFor(key);
  // The size is passed explicitly, so the value is not cut at a zero byte.
  std::unique_ptr<SecretValue, SecretValueDeleter> secret(
      secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
  // The label is what keyring managers show: for the key "theme" it reads "PLIMO Chat: theme".
  // Lookups go by the attributes, not by it.
  const std::string label = "PLIMO Chat: " + key;
  async::GioStart start = [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    secret_service_store(service.get(), schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                         secret.get(), cancellable, done, data);
  };
  async::GObjectPtr<GAsyncResult> result = co_await async::awaitGio(std::move(start));
  GError* error = nullptr;
  secret_service_store_finish(service.get(), result.get(), &error);
  check(error, "keyring write");
}

async::Task<void> DesktopKeyring::remove(std::string key) {
  async::GObjectPtr<SecretService> service = co_await _open();
  Attributes attributes = attributesFor(key);
  async::GioStart start = [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    secret_service_clear(service.get(), schema(), attributes.get(), cancellable, done, data);
  };
  async::GObjectPtr<GAsyncResult> result = co_await async::awaitGio(std::move(start));
  GError* error = nullptr;
  // The returned boolean is ignored on purpose: false without an error only says that there was
  // nothing to remove.
  secret_service_clear_finish(service.get(), result.get(), &error);
  check(error, "keyring remove");
}

}  // namespace plimo::desktop
