/*
 * Supplies the error type, the alias format and the provider for a device without keys, which
 * reports none, refuses to create or sign, and treats removal as done.
 */
#include "app/records/quick_key.h"

#include <utility>

namespace plimo {

std::string_view quickFailureName(QuickFailure failure) {
  switch (failure) {
    case QuickFailure::cancelled:
      return "cancelled";
    case QuickFailure::failed:
      return "failed";
  }
  return "failed";
}

QuickKeyError::QuickKeyError(QuickFailure failure, std::string detail)
    : _failure(failure), _detail(std::move(detail)) {
  // Built once here because what() hands out a pointer that must stay valid as long as the error.
  _text = "QuickKeyError(";
  _text += quickFailureName(_failure);
  if (!_detail.empty()) _text += " " + _detail;
  _text += ")";
}

std::string quickAlias(std::string_view keyId) { return "plimochat.quick." + std::string(keyId); }

async::Task<QuickKind> NoQuickKey::status() { co_return QuickKind::none; }

async::Task<std::string> NoQuickKey::create(std::string, QuickEnrolment) {
  throw QuickKeyError(QuickFailure::failed);
  // Never reached, but it makes the function a coroutine, so the throw happens inside the task's
  // body.
  co_return std::string();
}

async::Task<std::string> NoQuickKey::sign(std::string, std::string, std::string) {
  throw QuickKeyError(QuickFailure::failed);
  co_return std::string();
}

async::Task<void> NoQuickKey::remove(std::string) { co_return; }

std::unique_ptr<QuickKey> quickKey() { return std::make_unique<NoQuickKey>(); }

}  // namespace plimo
