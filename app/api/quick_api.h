#pragma once

// Quick sign-in. Signatures and public keys are raw bytes; they travel as base64url.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/api.h"

namespace plimo {

struct Account;
struct QuickEnrolment;

// Operations over the pipeline of `api`, which must outlive each call. They run on the UI loop and
// fail with ApiException for every transport or server failure; an answer of the wrong shape fails
// with FormatError.
class QuickApi {
 public:
  QuickApi() = delete;

  static async::Task<std::string> quickChallenge(Api& api, std::string keyId);  // not on Linux: no device key
  static async::Task<Account> quickLogin(  // not on Linux
      Api& api, std::string challenge, std::string keyId, std::string signature);
  static async::Task<QuickEnrolment> quickEnrollBegin(Api& api, std::optional<std::string> password);  // not on Linux
  static async::Task<void> quickEnrollFinish(  // not on Linux
      Api& api, std::string deviceName, std::string keyId, std::string platform, std::string publicKey,
      std::string signature);
  static async::Task<void> quickDelete(Api& api, std::string keyId);  // not on Linux
};

}  // namespace plimo
