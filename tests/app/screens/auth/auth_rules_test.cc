// The sign-in form's checks: the user name's shape on its trimmed text (an e-mail-like name only at
// sign-in) and the password's length in UTF-16 code units of the untrimmed text.

#include <gtest/gtest.h>

#include <string>

#include "app/screens/auth/auth_rules.h"

namespace plimo::testing {
namespace {

struct NameCase {
  const char* text;
  bool signInPasses;
  bool signUpPasses;
};

TEST(AuthRulesTest, UserNamesFollowTheShapeAndMailNamesPassOnlyAtSignIn) {
  const NameCase cases[] = {
      {"abc", false, false},
      {"abcd", true, true},
      {"1abc", false, false},
      {"a@b.co", true, false},
      {"  anna_01  ", true, true},
      {"Anna_Demo", true, true},
      {"a234567890123456789012345678901b", true, true},    // 32 characters
      {"a2345678901234567890123456789012c", false, false},  // 33
      {"_anna", false, false},
      {"an-na", false, false},
      {"ánna", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!usernameProblem(c.text, /*signUp=*/false), c.signInPasses) << "sign-in: " << c.text;
    EXPECT_EQ(!usernameProblem(c.text, /*signUp=*/true), c.signUpPasses) << "sign-up: " << c.text;
  }
  EXPECT_EQ(usernameProblem("abc", false).value_or(""), "4–32 ký tự: chữ, số, gạch dưới; bắt đầu bằng chữ");
}

TEST(AuthRulesTest, MailLikeNamesNeedOneInnerAtAndAnInnerDotAfterIt) {
  const std::pair<const char*, bool> cases[] = {
      {"a@b.co", true},       {"anna@mail.example", true}, {"a@b.c", true},
      {"a@bc", false},        // no dot
      {"@b.co", false},       // the at-sign first
      {"a@b@c.co", false},    // two at-signs
      {"a @b.co", false},     // white space
      {"a@b.co\u00a0", false},  // white space beyond ASCII
      {"a@.co", false},       // the only dot right after the at-sign
      {"a@co.", false},       // the only dot last
      {"a@b.", false},        // two characters after the at-sign
      {"a@.b", false},        // three, but the dot first
      {"a@", false},          {"abc", false},
  };
  for (const auto& [text, passes] : cases) EXPECT_EQ(looksLikeEmail(text), passes) << text;
}

TEST(AuthRulesTest, PasswordsCountUtf16UnitsOfTheTextAsTyped) {
  const std::pair<const char*, bool> cases[] = {
      {"abcdefg", false},                          // 7
      {"abcdefgh", true},                          // 8
      {"        ", true},                          // 8 spaces: never trimmed
      {"\U0001F600\U0001F601\U0001F602\U0001F603", true},  // four astral emoji: 8 units
      {"\U0001F600\U0001F601\U0001F602", false},   // 6 units
      {"ăâđêôơưá", true},                          // 8 letters of two bytes each
      {"", false},
  };
  for (const auto& [text, passes] : cases) EXPECT_EQ(!passwordProblem(text), passes) << text;
  EXPECT_EQ(passwordProblem("short").value_or(""), "Mật khẩu cần ít nhất 8 ký tự");
}

}  // namespace
}  // namespace plimo::testing
