/*
 * Takes key texts, derives each key on the worker thread and puts it in the shared rings, then
 * posts the outcome to the main context the store was made on. Disposal wipes the rings at once; a
 * derivation still running then has its key refused by set and reports that as its error.
 */
#include "app/calls/webrtc/room_key_store.h"

#include <openssl/crypto.h>

#include <utility>

#include "app/calls/webrtc/later_on_loop.h"

namespace plimo::calls::media {

NativeKeyStore::NativeKeyStore(const rooms::KeyProviderOptions& options)
    : _context(g_main_context_ref_thread_default()),
      _keys(std::make_shared<RoomFrameKeys>(options.keyRingSize, options.sharedKey)) {}

NativeKeyStore::~NativeKeyStore() {
  _keys->wipe();
  g_main_context_unref(_context);
}

void NativeKeyStore::setKey(std::string identity, int index, std::string keyText, Done done) {
  if (_disposed || index < 0 || index >= _keys->ringSize()) {
    OPENSSL_cleanse(keyText.data(), keyText.size());
    std::string error = _disposed ? "the frame keys were disposed" : "key index " + std::to_string(index) + " out of range";
    laterOnLoop(_context, [done = std::move(done), error] { done(error); });
    return;
  }
  // A job dropped when the store goes still lets its reference go.
  std::shared_ptr<GMainContext> context(g_main_context_ref(_context), g_main_context_unref);
  // The job holds the rings and the context itself and does not capture the store.
  _worker.post([context, keys = _keys, identity = std::move(identity), index, keyText = std::move(keyText),
                done = std::move(done)]() mutable {
    std::optional<frame_crypto::Key> key = frame_crypto::deriveKey(keyText);
    OPENSSL_cleanse(keyText.data(), keyText.size());
    std::string error;
    if (!key) {
      error = "the frame key could not be derived";
    } else if (!keys->set(identity, index, *key)) {
      error = "the frame keys were disposed";
    }
    // Only this local copy is erased; the one in the rings stays until wipe.
    if (key) OPENSSL_cleanse(key->data(), key->size());
    laterOnLoop(context.get(), [done = std::move(done), error = std::move(error)] { done(error); });
  });
}

void NativeKeyStore::dispose() {
  _disposed = true;
  _keys->wipe();
}

}  // namespace plimo::calls::media
