#pragma once

// Quick sign-in: a remembered account signs in without its password by signing the server's one-time
// challenge with a key pair that the device keeps behind its own unlock. Desktop Linux has no such
// key store, so its provider (NoQuickKey) has no keys and quick sign-in stays unavailable.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/async/task.h"

namespace plimo {

// What the device offers.
enum class QuickKind { none, notEnrolled, touch, face, fingerprintOrFace };

enum class QuickFailure { cancelled, failed };

std::string_view quickFailureName(QuickFailure failure);

// A failure of the key provider; `cancelled` when the user dismissed the system prompt.
class QuickKeyError : public std::exception {
 public:
  QuickKeyError(QuickFailure failure, std::string detail = {});

  QuickFailure failure() const { return _failure; }
  const std::string& detail() const { return _detail; }
  // "QuickKeyError(failed)" or "QuickKeyError(failed <detail>)".
  const std::string& text() const { return _text; }
  const char* what() const noexcept override { return _text.c_str(); }

 private:
  QuickFailure _failure;
  std::string _detail;
  std::string _text;
};

// The challenge and key id that the server gives for an enrolment.
struct QuickEnrolment {
  std::string challenge;
  std::string keyId;

  friend bool operator==(const QuickEnrolment&, const QuickEnrolment&) = default;
};

// The name under which the provider keeps the key of a key id.
std::string quickAlias(std::string_view keyId);

// The device's key provider. Byte strings are raw bytes.
class QuickKey {
 public:
  virtual ~QuickKey() = default;

  virtual async::Task<QuickKind> status() = 0;
  // Makes a key pair under `alias` and returns its public key. Throws QuickKeyError.
  virtual async::Task<std::string> create(std::string alias, QuickEnrolment enrolment) = 0;
  // Asks the user to unlock (showing `reason`) and signs. Throws QuickKeyError.
  virtual async::Task<std::string> sign(std::string alias, std::string message, std::string reason) = 0;
  // Drops the key of `alias`; nothing when there is none.
  virtual async::Task<void> remove(std::string alias) = 0;
};

// The provider of a device without secure key hardware: no keys, every create and sign fails.
class NoQuickKey final : public QuickKey {
 public:
  async::Task<QuickKind> status() override;
  async::Task<std::string> create(std::string alias, QuickEnrolment enrolment) override;
  async::Task<std::string> sign(std::string alias, std::string message, std::string reason) override;
  async::Task<void> remove(std::string alias) override;
};

// The provider of this platform.
std::unique_ptr<QuickKey> quickKey();

}  // namespace plimo
