#include "app/kit/sha256.h"

#include <glib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace plimo::kit {

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

namespace {

void check(int ok, const char* step) {
  if (ok != 1) throw std::runtime_error(std::string("sha256: ") + step + " failed");
}

}  // namespace

Sha256::Sha256() : _ctx(std::make_unique<Ctx>()) {
  _ctx->md = EVP_MD_CTX_new();
  if (_ctx->md == nullptr) throw std::bad_alloc();
  check(EVP_DigestInit_ex(_ctx->md, EVP_sha256(), nullptr), "init");
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (bytes.empty()) return;
  check(EVP_DigestUpdate(_ctx->md, bytes.data(), bytes.size()), "update");
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(_ctx->md, digest.data(), &length), "final");
  check(EVP_DigestInit_ex(_ctx->md, EVP_sha256(), nullptr), "init");
  return digest;
}

std::string Sha256::finishHex() {
  Sha256Digest digest = finish();
  return toHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Sha256Digest sha256(std::string_view bytes) {
  // GLib's hash, not OpenSSL's: the start hashes the server's origin for its cache folder, and the
  // first EVP call sets up all of OpenSSL (its configuration, error strings, providers and method
  // tables), some 2 MB resident, for a few dozen bytes. The inputs here are short; long data goes
  // through Sha256 below.
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  if (checksum == nullptr) throw std::runtime_error("sha256: init failed");
  // g_checksum_update takes a signed length: feed the rare huge input in slices.
  constexpr size_t kSlice = size_t{1} << 30;
  for (size_t at = 0; at < bytes.size(); at += kSlice) {
    const size_t count = std::min(kSlice, bytes.size() - at);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data() + at), static_cast<gssize>(count));
  }
  Sha256Digest digest{};
  gsize length = digest.size();
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  if (length != digest.size()) throw std::runtime_error("sha256: final failed");
  return digest;
}

std::string sha256Hex(std::string_view bytes) {
  Sha256Digest digest = sha256(bytes);
  return toHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::optional<std::string> sha256FileHex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Sha256 hash;
  std::string buffer(1 << 16, '\0');
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) hash.update(std::string_view(buffer.data(), static_cast<size_t>(got)));
  }
  if (in.bad()) return std::nullopt;
  return hash.finishHex();
}

std::string toHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace plimo::kit
