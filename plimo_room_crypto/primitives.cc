/*
 * Wraps OpenSSL's EVP interface in functions that take and return Bytes. Each cryptographic
 * function counts its call, checks any fixed sizes, runs the library steps through need, which
 * throws on failure, and returns a fresh buffer. The functions share no state but the call
 * counter. Two outcomes are kept apart from library faults: x25519 returns zeros when derivation
 * fails, and aesGcmOpen throws AuthFailure when the data does not authenticate.
 */
#include "plimo_room_crypto/primitives.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

namespace plimo::room_crypto::primitives {

namespace {

// Raised on entry, before the size checks, so a call refused for its arguments counts as well.
// Atomic because it is shared by the whole process.
std::atomic<uint64_t> gCalls{0};

// These deleters let unique_ptr own the OpenSSL objects, so a throw from need halfway through a
// function still frees them.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct KdfFree {
  void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("openssl: ") + what); }

// The condition is evaluated by the caller, so the OpenSSL call inside it has already run when
// this tests the result.
void need(bool ok, const char* what) {
  if (!ok) fail(what);
}

Pkey privateKey(const Bytes& raw) {
  if (raw.size() != 32) fail("x25519 private key size");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()));
  need(key != nullptr, "x25519 private key");
  return key;
}

}  // namespace

uint64_t callCount() { return gCalls.load(); }

Bytes secureRandom(size_t count) {
  ++gCalls;
  Bytes out(count);
  // RAND_bytes reports success as exactly 1. A count of 0 skips the call and yields an empty
  // result.
  if (count > 0) need(RAND_bytes(out.data(), static_cast<int>(count)) == 1, "random");
  return out;
}

Bytes x25519Public(const Bytes& raw) {
  ++gCalls;
  Pkey key = privateKey(raw);
  Bytes out(32);
  // In and out: it goes in as the buffer's capacity and comes back as the number of bytes written,
  // which is why it is tested after the call.
  size_t length = out.size();
  need(EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) == 1 && length == 32, "x25519 public key");
  return out;
}

Bytes x25519(const Bytes& raw, const Bytes& publicKey) {
  ++gCalls;
  if (publicKey.size() != 32) fail("x25519 public key size");
  Pkey own = privateKey(raw);
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, publicKey.data(), publicKey.size()));
  need(peer != nullptr, "x25519 peer key");
  // The context is bound to the own private key; the peer's public key must be set after
  // derive_init and before derive.
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  need(ctx != nullptr && EVP_PKEY_derive_init(ctx.get()) == 1, "x25519 init");
  need(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) == 1, "x25519 peer");
  Bytes out(32);
  size_t length = out.size();
  // OpenSSL refuses an all-zero result; report it as zeros so the caller's low-order test decides.
  if (EVP_PKEY_derive(ctx.get(), out.data(), &length) != 1 || length != 32) return Bytes(32, 0);
  return out;
}

Bytes hkdfSha256(const Bytes& salt, const Bytes& ikm, const Bytes& info, size_t length) {
  ++gCalls;
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  need(kdf != nullptr, "hkdf fetch");
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  need(ctx != nullptr, "hkdf context");
  // A mutable array because the builder takes a char pointer; the size 0 passed with it makes
  // OpenSSL measure the string. The parameters only point at their data, so this array and the
  // input buffers must live until EVP_KDF_derive returns.
  char digest[] = "SHA256";
  // The parameter builders take non-const pointers but only read through them. An empty salt or
  // info is left out: HKDF then uses its defaults (a zero salt, no info), as RFC 5869 says.
  std::vector<OSSL_PARAM> params{OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                                                   const_cast<uint8_t*>(ikm.data()), ikm.size())};
  if (!salt.empty()) {
    params.push_back(
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()), salt.size()));
  }
  if (!info.empty()) {
    params.push_back(
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info.data()), info.size()));
  }
  // OpenSSL finds the end of the list by this marker, so it has to come last, after the optional
  // entries.
  params.push_back(OSSL_PARAM_construct_end());
  Bytes out(length);
  // HKDF can give at most 255 hash blocks, 8160 bytes for SHA-256; a longer request fails here and
  // throws.
  need(EVP_KDF_derive(ctx.get(), out.data(), out.size(), params.data()) == 1, "hkdf derive");
  return out;
}

Bytes sha256(const Bytes& data) {
  ++gCalls;
  Bytes out(32);
  unsigned int length = 0;
  need(EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr) == 1 && length == 32,
       "sha256");
  return out;
}

// The result is 16 bytes longer than the plaintext: 5 bytes of text give 21, ciphertext at 0 to 4
// and the tag at 5 to 20. The caller must never use a nonce twice with the same key, since GCM
// loses both secrecy and authenticity then.
Bytes aesGcmSeal(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& plaintext) {
  ++gCalls;
  // Twelve bytes is GCM's default nonce length in OpenSSL, so no length has to be set on the
  // context.
  if (key.size() != 32 || nonce.size() != 12) fail("aes-gcm sizes");
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  need(ctx != nullptr, "aes-gcm context");
  need(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1, "aes-gcm init");
  int n = 0;
  // A null output buffer marks the data as associated data: authenticated but not encrypted. It
  // has to be fed before any text.
  if (!aad.empty()) need(EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1, "aad");
  Bytes out(plaintext.size() + 16);
  int written = 0;
  if (!plaintext.empty()) {
    need(EVP_EncryptUpdate(ctx.get(), out.data(), &written, plaintext.data(), static_cast<int>(plaintext.size())) == 1,
         "aes-gcm encrypt");
  }
  need(EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &n) == 1, "aes-gcm final");
  // The tag exists only after the final step, so this cannot move above it.
  need(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + plaintext.size()) == 1, "aes-gcm tag");
  return out;
}

Bytes aesGcmOpen(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& sealed) {
  ++gCalls;
  if (key.size() != 32 || nonce.size() != 12) fail("aes-gcm sizes");
  // Input too short to hold a tag counts as failed authentication, not as a library fault: 15
  // bytes throw here, while 16 bytes are a tag over empty text and go on.
  if (sealed.size() < 16) throw AuthFailure();
  const size_t textSize = sealed.size() - 16;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  need(ctx != nullptr, "aes-gcm context");
  need(EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1, "aes-gcm init");
  int n = 0;
  if (!aad.empty()) need(EVP_DecryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1, "aad");
  Bytes out(textSize);
  int written = 0;
  if (textSize > 0) {
    need(EVP_DecryptUpdate(ctx.get(), out.data(), &written, sealed.data(), static_cast<int>(textSize)) == 1,
         "aes-gcm decrypt");
  }
  Bytes tag(sealed.end() - 16, sealed.end());
  // The expected tag must be set before the final step, which is where it is compared.
  need(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1, "aes-gcm tag");
  // Until this succeeds, out holds decrypted but unauthenticated bytes, so on failure they are
  // wiped and never reach the caller.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &n) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    throw AuthFailure();
  }
  return out;
}

}  // namespace plimo::room_crypto::primitives
