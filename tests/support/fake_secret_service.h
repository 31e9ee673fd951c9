#pragma once

#include <glib.h>

#include <map>
#include <string>

namespace plimo::testing {

// tests/support/fake_secret_service.py on the bus at `address`, holding `items` (key: text) under
// this application's schema; with `locked`, nothing can be read or unlocked. Stopped when the object
// goes away.
class FakeSecretService {
 public:
  FakeSecretService(const std::string& address, const std::map<std::string, std::string>& items, bool locked = false);
  ~FakeSecretService();
  FakeSecretService(const FakeSecretService&) = delete;
  FakeSecretService& operator=(const FakeSecretService&) = delete;

 private:
  GPid _pid = 0;
};

}  // namespace plimo::testing
