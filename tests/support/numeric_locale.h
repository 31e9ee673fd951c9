#pragma once

// LC_NUMERIC set to a locale with a decimal comma for a test's span, as gtk_init sets it from a
// Vietnamese environment, and put back afterwards. Use:
//   CommaLocale comma;
//   if (!comma.taken()) GTEST_SKIP() << comma.missing();

#include <clocale>
#include <string>

namespace plimo::testing {

class CommaLocale {
 public:
  static constexpr const char* kName = "vi_VN.UTF-8";

  CommaLocale() {
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    _before = before != nullptr ? before : "C";
    _taken = std::setlocale(LC_NUMERIC, kName) != nullptr && *std::localeconv()->decimal_point == ',';
    if (!_taken) std::setlocale(LC_NUMERIC, _before.c_str());
  }
  ~CommaLocale() { std::setlocale(LC_NUMERIC, _before.c_str()); }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  bool taken() const { return _taken; }
  std::string missing() const { return std::string("the locale ") + kName + " is not installed"; }

 private:
  std::string _before;
  bool _taken = false;
};

}  // namespace plimo::testing
