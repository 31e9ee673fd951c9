// Quick sign-in: request shapes, the enrolment and sign-in flow on the double, and the key provider
// of this platform.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/api/account_api.h"
#include "app/api/api.h"
#include "app/api/quick_api.h"
#include "app/records/account.h"
#include "app/records/quick_key.h"
#include "tests/app/api/endpoint_fixture.h"

namespace plimo::testing {
namespace {

// Bytes whose standard base64 text holds "+", "/" and "=": "+/8=" / "-_8".
const std::string kAwkward("\xfb\xff", 2);

class QuickEndpointTest : public EndpointTest {};

// Each row gives a call, the request it must send, the answer fed back and the JSON made from the
// call's result. Calls with nothing to compare return nullptr.
TEST_F(QuickEndpointTest, RequestShapes) {
  std::vector<Shape> rows = {
      {"challenge", [](Api& a) -> async::Task<Json> { co_return co_await QuickApi::quickChallenge(a, "k1"); }, "POST",
       "/api/v1/quick/challenge", "", R"({"key_id":"k1"})", Json{{"challenge", "c1"}}, "c1"},
      {"login",
       [](Api& a) -> async::Task<Json> {
         // The two signature bytes are "+/8=" in standard base64, so the expected "-_8" proves
         // both the URL alphabet and the dropped padding.
         Account account = co_await QuickApi::quickLogin(a, "c1", "k1", kAwkward);
         co_return account.username;
       },
       "POST", "/api/v1/quick/login", "", R"({"key_id":"k1","challenge":"c1","signature":"-_8"})",
       Json{{"token", "t"}, {"user", Json{{"id", 3}, {"username", "an"}}}}, "an"},
      {"enroll begin without password",
       [](Api& a) -> async::Task<Json> {
         // Without a password the body must be an empty object, not one with a null or empty
         // password field.
         QuickEnrolment e = co_await QuickApi::quickEnrollBegin(a, std::nullopt);
         co_return Json{{"challenge", e.challenge}, {"key_id", e.keyId}};
       },
       "POST", "/api/v1/quick/enroll/begin", "", "{}", Json{{"challenge", "c2"}, {"key_id", "k2"}},
       Json{{"challenge", "c2"}, {"key_id", "k2"}}},
      {"enroll begin with password",
       [](Api& a) -> async::Task<Json> {
         std::optional<std::string> password = "pw";
         co_await QuickApi::quickEnrollBegin(a, password);
         co_return nullptr;
       },
       "POST", "/api/v1/quick/enroll/begin", "", R"({"password":"pw"})", Json{{"challenge", "c2"}, {"key_id", "k2"}},
       nullptr},
      {"enroll finish",
       [](Api& a) -> async::Task<Json> {
         std::string publicKey("\x01\x02\x03", 3);
         // The arguments come in a different order from the body's fields, and several are plain
         // strings, so a swap could compile unnoticed. Distinct values make the row catch it; the
         // key bytes 1, 2, 3 become "AQID".
         co_await QuickApi::quickEnrollFinish(a, "Máy tính", "k2", "linux", publicKey, kAwkward);
         co_return nullptr;
       },
       "POST", "/api/v1/quick/enroll/finish", "",
       R"({"key_id":"k2","public_key":"AQID","platform":"linux","device_name":"Máy tính","signature":"-_8"})",
       Json::object(), nullptr},
      {"delete",
       [](Api& a) -> async::Task<Json> {
         // The slash must become %2F or it would split the path into another segment, and the
         // space must become %20.
         co_await QuickApi::quickDelete(a, "k/2 x");
         co_return nullptr;
       },
       "DELETE", "/api/v1/quick/keys/k%2F2%20x", "", "", Json::object(), nullptr},
  };
  runShapes(rows);
}

TEST_F(QuickEndpointTest, MissingChallengeOrKeyIdFails) {
  // Despite its name, failNext here supplies a 200 answer with a bad body: the challenge is a
  // number. The second answer lacks key_id. Both must surface as FormatError rather than as a
  // server error.
  service.failNext("POST", "/api/v1/quick/challenge", 200, {}, Json{{"challenge", 5}});
  EXPECT_TRUE(failure<FormatError>(QuickApi::quickChallenge(*api, "k")));
  service.failNext("POST", "/api/v1/quick/enroll/begin", 200, {}, Json{{"challenge", "c"}});
  EXPECT_TRUE(failure<FormatError>(QuickApi::quickEnrollBegin(*api, std::nullopt)));
}

TEST_F(QuickEndpointTest, EnrolAndSignInOnTheDouble) {
  // The double asks for the password on a first enrolment.
  auto needed = failure<ApiException>(QuickApi::quickEnrollBegin(*api, std::nullopt));
  // Stops the test before the next line dereferences a missing exception.
  ASSERT_TRUE(needed);
  EXPECT_EQ(needed->code, "password_needed");

  // Accounts made through the control interface have no password of their own: start over with one.
  Api::Options options;
  options.origin = kit::parseOrigin(service.origin());
  // This client has its own session on the same double, so the account registered next does not
  // replace the one in the fixture's api.
  Api fresh(clock, std::move(options));
  Account made = finish(AccountApi::registerAccount(fresh, "dung", "matkhau1", "Dũng", true));
  QuickEnrolment enrolment = finish(QuickApi::quickEnrollBegin(fresh, std::string("matkhau1")));
  EXPECT_FALSE(enrolment.challenge.empty());
  // The double accepts plain words as key and signature, so this test covers the order of calls
  // and not the cryptography.
  finish(QuickApi::quickEnrollFinish(fresh, "Máy tính", enrolment.keyId, "linux", "public", "signed"));

  std::vector<std::string> taken;
  // Clearing the token first means the sign-in has to work without the registration's session, and
  // that the token checked below can only come from quickLogin.
  fresh.session().token = "";
  fresh.session().onTokenTaken = [&](const std::string& t) { taken.push_back(t); };
  std::string challenge = finish(QuickApi::quickChallenge(fresh, enrolment.keyId));
  Account signedIn = finish(QuickApi::quickLogin(fresh, challenge, enrolment.keyId, "signature"));
  EXPECT_EQ(signedIn.id, made.id);
  // Exactly one token must be reported, and the session must hold that same one.
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(fresh.session().token, taken[0]);

  // A challenge serves once: the second sign-in is told to fetch a new one.
  auto retry = failure<ApiException>(QuickApi::quickLogin(fresh, challenge, enrolment.keyId, "signature"));
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->code, "quick_retry");

  // Deleting comes last because the calls above need the key; afterwards its id is unknown and a
  // challenge for it gets 404.
  finish(QuickApi::quickDelete(fresh, enrolment.keyId));
  EXPECT_EQ(failure<ApiException>(QuickApi::quickChallenge(fresh, enrolment.keyId))->status, 404);
}

// ---- Key provider ---------------------------------------------------------------------------------------

TEST(QuickKeyTest, ErrorTextNamesTheFailureAndTheDetail) {
  // An empty detail adds no trailing space inside the brackets.
  EXPECT_EQ(QuickKeyError(QuickFailure::failed).text(), "QuickKeyError(failed)");
  EXPECT_EQ(QuickKeyError(QuickFailure::cancelled, "đã huỷ").text(), "QuickKeyError(cancelled đã huỷ)");
  // what() returns a C string, so the macro compares the characters and not the pointers.
  EXPECT_STREQ(QuickKeyError(QuickFailure::failed, "x").what(), "QuickKeyError(failed x)");
}

// The provider's create and sign are given this alias, while the server calls use the bare key id.
TEST(QuickKeyTest, AliasPrefixesTheKeyId) { EXPECT_EQ(quickAlias("k1"), "plimochat.quick.k1"); }

class QuickProviderTest : public LoopTest {};

TEST_F(QuickProviderTest, ThisPlatformHasNoKeys) {
  std::unique_ptr<QuickKey> provider = quickKey();
  EXPECT_EQ(finish(provider->status()), QuickKind::none);
  auto created = start(provider->create(quickAlias("k"), QuickEnrolment{"c", "k"}));
  // No wait comes before this check: the refusal must be ready as soon as the task has been
  // started.
  ASSERT_TRUE(created->done);
  auto error = created->errorAs<QuickKeyError>();
  ASSERT_TRUE(error);
  // The refusal counts as failed, not as cancelled, so it cannot be mistaken for a user backing
  // out.
  EXPECT_EQ(error->failure(), QuickFailure::failed);
  EXPECT_EQ(error->detail(), "");
  auto signature = start(provider->sign(quickAlias("k"), "message", "Đăng nhập PLIMO Chat"));
  ASSERT_TRUE(signature->done);
  EXPECT_TRUE(signature->errorAs<QuickKeyError>());
}

}  // namespace
}  // namespace plimo::testing
