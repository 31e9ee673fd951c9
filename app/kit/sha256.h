#pragma once

// SHA-256: the one-shot digest of short inputs (names, tokens, keys) on GLib, which is loaded and set
// up anyway; incremental hashing of files and downloads on OpenSSL's EVP interface, which is several
// times faster on long data but costs its whole set-up at the first use.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plimo::kit {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);
// 64 lowercase hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

// The digest of a whole file, read in chunks; nullopt when the file cannot be read.
std::optional<std::string> sha256FileHex(const std::filesystem::path& path);

// Lowercase hexadecimal of any bytes.
std::string toHex(std::string_view bytes);

// Incremental hashing, for data that arrives in pieces (downloads). Not copyable.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // Ends the hash; the object starts over empty afterwards.
  Sha256Digest finish();
  std::string finishHex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> _ctx;
};

}  // namespace plimo::kit
