// Account, sign-in and device operations: request shapes, session token handling and the double's
// own answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/api/account_api.h"
#include "app/api/api.h"
#include "app/records/account.h"
#include "app/records/member.h"
#include "app/records/prefs.h"
#include "app/records/privacy.h"
#include "tests/app/api/endpoint_fixture.h"

namespace plimo::testing {
namespace {

// The account as the server sends it. It has no "name", which is why the rows built on it expect
// the username "an" as the name too.
const Json kUser = Json{{"id", 7}, {"username", "an"}, {"features", Json{{"group_files", true}}}};

// Reduces an account to the fields the rows compare; group_files is lifted out of the nested
// features.
Json accountSummary(const Account& a) {
  return Json{{"id", a.id}, {"username", a.username}, {"name", a.name}, {"group_files", a.features.groupFiles}};
}

// Starts from an explicit array so that an empty list compares equal to [] and not to null.
Json membersSummary(const std::vector<Member>& list) {
  Json out = Json::array();
  for (const Member& m : list) out.push_back(m.id);
  return out;
}

class AccountEndpointTest : public EndpointTest {};

TEST_F(AccountEndpointTest, RequestShapes) {
  // A row reads: its name, the call, then the expected method, path, query and body, then the
  // server's reply and the result the call must give.
  std::vector<Shape> rows = {
      {"login",
       [](Api& a) -> async::Task<Json> { co_return accountSummary(co_await AccountApi::login(a, "an", "pw")); }, "POST",
       "/api/v1/login", "", R"({"username":"an","password":"pw"})", Json{{"token", "t1"}, {"user", kUser}},
       Json{{"id", 7}, {"username", "an"}, {"name", "an"}, {"group_files", true}}},
      {"register",
       [](Api& a) -> async::Task<Json> {
         co_return accountSummary(co_await AccountApi::registerAccount(a, "an", "pw", "Ân", true));
       },
       "POST", "/api/v1/register", "", R"({"username":"an","password":"pw","name":"Ân","accept_terms":true})",
       Json{{"user", kUser}}, Json{{"id", 7}, {"username", "an"}, {"name", "an"}, {"group_files", true}}},
      {"me", [](Api& a) -> async::Task<Json> { co_return accountSummary(*co_await AccountApi::me(a)); }, "GET",
       "/api/v1/me", "caps=people%2Ccallsmic%2Cgroupcall", "", Json{{"user", kUser}},
       Json{{"id", 7}, {"username", "an"}, {"name", "an"}, {"group_files", true}}},
      {"change password",
       [](Api& a) -> async::Task<Json> {
         // The operation has no result of its own, so the row answers null and what it checks is
         // the request.
         co_await AccountApi::changePassword(a, "old", "new1");
         co_return nullptr;
       },
       "POST", "/api/v1/password", "", R"({"current":"old","new":"new1"})", Json::object(), nullptr},
      {"about", [](Api& a) -> async::Task<Json> { co_return co_await AccountApi::putAbout(a, "  xin chào  "); }, "PUT",
       "/api/v1/me/about", "", R"({"about":"  xin chào  "})", Json{{"about", "kept"}}, "kept"},
      {"about without answer",
       [](Api& a) -> async::Task<Json> { co_return co_await AccountApi::putAbout(a, "  xin chào \n"); }, "PUT",
       "/api/v1/me/about", "", std::nullopt, Json::object(), "xin chào"},
      {"prefs",
       [](Api& a) -> async::Task<Json> {
         // Takes one value from each of the reply's three parts. The chats and drafts are keyed by
         // the text "5" in the JSON and looked up by the number 5 here, and a draft's object is
         // reduced to its text.
         Prefs p = co_await AccountApi::prefs(a);
         co_return Json{{"language", p.settings.language}, {"mute", p.chatPref(5).mute}, {"draft", p.drafts[5]}};
       },
       "GET", "/api/v1/prefs", "caps=people%2Ccallsmic%2Cgroupcall", "",
       Json{{"settings", Json{{"language", "en"}}},
            {"chats", Json{{"5", Json{{"mute", "night"}}}}},
            {"drafts", Json{{"5", Json{{"text", "nháp"}}}}}},
       Json{{"language", "en"}, {"mute", "night"}, {"draft", "nháp"}}},
      {"save settings",
       [](Api& a) -> async::Task<Json> {
         // Two settings change, and the body carries exactly these two, not the whole settings
         // record.
         Json changes = Json::object();
         changes["sound"] = false;
         changes["language"] = "en";
         Prefs p = co_await AccountApi::saveSettings(a, changes);
         co_return p.settings.sound;
       },
       "PUT", "/api/v1/prefs/settings", "caps=people%2Ccallsmic%2Cgroupcall", R"({"sound":false,"language":"en"})",
       Json{{"settings", Json{{"sound", false}}}}, false},
      {"save chat pref",
       [](Api& a) -> async::Task<Json> {
         // The chat's id goes into the path (/chats/5), so the body holds the change alone.
         Json changes{{"mute", "night"}};
         Prefs p = co_await AccountApi::saveChatPref(a, 5, changes);
         co_return p.chatPref(5).mute;
       },
       "PUT", "/api/v1/prefs/chats/5", "caps=people%2Ccallsmic%2Cgroupcall", R"({"mute":"night"})",
       Json{{"chats", Json{{"5", Json{{"mute", "night"}}}}}}, "night"},
      {"privacy", [](Api& a) -> async::Task<Json> { co_return (co_await AccountApi::privacy(a)).toJson(); }, "GET",
       "/api/v1/privacy", "", "", Json{{"privacy", Json{{"find", "nobody"}}}}, Privacy{.find = "nobody"}.toJson()},
      {"put privacy",
       [](Api& a) -> async::Task<Json> {
         Json changes{{"read_receipts", false}};
         co_return (co_await AccountApi::putPrivacy(a, changes)).readReceipts;
       },
       "PUT", "/api/v1/privacy", "", R"({"read_receipts":false})", Json{{"privacy", Json{{"read_receipts", false}}}},
       false},
      {"register device",
       [](Api& a) -> async::Task<Json> {
         // The arguments after the token become env, previews, tz_offset, alerts and kind, in that
         // order; platform and caps are added by the call itself.
         co_await AccountApi::registerDevice(a, "tok", "sandbox", true, 420, "all", "voip");
         co_return nullptr;
       },
       "POST", "/api/v1/devices", "",
       R"({"platform":"ios","token":"tok","env":"sandbox","previews":true,"tz_offset":420,"alerts":"all","kind":"voip","caps":["people","callsmic","groupcall"]})",
       Json::object(), nullptr},
      {"register device without extras",
       [](Api& a) -> async::Task<Json> {
         // Leaving out the last two arguments must leave "alerts" and "kind" out of the body
         // altogether, not send them empty. The negative offset goes out unchanged.
         co_await AccountApi::registerDevice(a, "tok", "production", false, -60);
         co_return nullptr;
       },
       "POST", "/api/v1/devices", "",
       R"({"platform":"ios","token":"tok","env":"production","previews":false,"tz_offset":-60,"caps":["people","callsmic","groupcall"]})",
       Json::object(), nullptr},
      {"register fcm device",
       [](Api& a) -> async::Task<Json> {
         // An empty alerts text and a failure count of 0 both mean that the key is absent. Unlike
         // the iOS body, this one always has the kind "fcm" and lists no "groupcall".
         co_await AccountApi::registerFcmDevice(a, "tok", "", 0, "k", true, 0);
         co_return nullptr;
       },
       "POST", "/api/v1/devices", "",
       R"({"platform":"android","token":"tok","env":"production","kind":"fcm","key":"k","previews":true,"tz_offset":0,"caps":["people","callsmic"]})",
       Json::object(), nullptr},
      {"register fcm device with failures",
       [](Api& a) -> async::Task<Json> {
         // The counterpart of the row above: "all" and 3 are worth sending, so "alerts" and
         // "decrypt_fail" appear.
         co_await AccountApi::registerFcmDevice(a, "tok", "all", 3, "k", false, 60);
         co_return nullptr;
       },
       "POST", "/api/v1/devices", "",
       R"({"platform":"android","token":"tok","env":"production","kind":"fcm","key":"k","previews":false,"tz_offset":60,"alerts":"all","caps":["people","callsmic"],"decrypt_fail":3})",
       Json::object(), nullptr},
      {"remove device",
       [](Api& a) -> async::Task<Json> {
         // The slash and the colon must be escaped to %2F and %3A; a bare slash would split the
         // token into two path segments.
         co_await AccountApi::removeDevice(a, "ab/cd:ef");
         co_return nullptr;
       },
       "DELETE", "/api/v1/devices/ab%2Fcd%3Aef", "", "", Json::object(), nullptr},
      {"servers", [](Api& a) -> async::Task<Json> { co_return co_await AccountApi::servers(a); }, "GET",
       "/api/v1/servers", "", "",
       Json{{"servers", Json::array({Json{{"url", "https://a.example"}}, Json{{"url", "https://b.example"}}})}},
       Json::array({"https://a.example", "https://b.example"})},
      {"desktop build", [](Api& a) -> async::Task<Json> { co_return co_await AccountApi::desktopBuild(a); }, "GET",
       "/api/v1/desktop/linux", "", "", Json{{"version", "0.0.87+30"}}, Json{{"version", "0.0.87+30"}}},
      {"blocks without list",
       [](Api& a) -> async::Task<Json> { co_return membersSummary(co_await AccountApi::blocks(a)); }, "GET",
       "/api/v1/blocks", "", "", Json::object(), Json::array()},
      {"block", [](Api& a) -> async::Task<Json> { co_return membersSummary(co_await AccountApi::block(a, 42)); }, "PUT",
       "/api/v1/blocks/42", "", "", Json{{"blocks", Json::array({Json{{"id", 42}}})}}, Json::array({42})},
      {"unblock", [](Api& a) -> async::Task<Json> { co_return membersSummary(co_await AccountApi::unblock(a, 42)); },
       "DELETE", "/api/v1/blocks/42", "", "", Json{{"blocks", Json::array()}}, Json::array()},
      {"report",
       [](Api& a) -> async::Task<Json> {
         // The argument order is account, chat, message, note, reason, which differs from the
         // body's. The chat id does not fit in 32 bits, so a narrowing on the way would show here.
         co_await AccountApi::report(a, 42, -1000000000005, 9, "ghi chú", "spam");
         co_return nullptr;
       },
       "POST", "/api/v1/reports", "",
       R"({"reason":"spam","chat_id":-1000000000005,"message_id":9,"account_id":42,"note":"ghi chú"})", Json::object(),
       nullptr},
      {"delete account",
       [](Api& a) -> async::Task<Json> {
         // The password travels in the body of a DELETE, which the request code has to allow.
         co_await AccountApi::deleteAccount(a, "pw");
         co_return nullptr;
       },
       "DELETE", "/api/v1/account", "", R"({"password":"pw"})", Json::object(), nullptr},
      {"logout",
       [](Api& a) -> async::Task<Json> {
         co_await AccountApi::logout(a);
         co_return nullptr;
       },
       "POST", "/api/v1/logout", "", "", Json::object(), nullptr},
  };
  runShapes(rows);
}

// ---- Session token ------------------------------------------------------------------------------------

struct TokenEvents {
  // Each token reported by the session, in order; an empty string records a sign-out.
  std::vector<std::string> taken;
  int unauthorized = 0;
};

class SessionTest : public EndpointTest {
 protected:
  // The base set-up comes first because the hooks are placed on the session of `api`, which has to
  // exist by then.
  void SetUp() override {
    EndpointTest::SetUp();
    api->session().onTokenTaken = [this](const std::string& t) { events.taken.push_back(t); };
    api->session().onUnauthorized = [this] { ++events.unauthorized; };
  }
  TokenEvents events;
};

TEST_F(SessionTest, SignInTakesTheTokenAndTheAccount) {
  // Starting signed out means that "fresh" can only have come from the reply.
  api->session().token = "";
  // Despite its name, failNext also plants successful replies: here a 200 with a body of the
  // test's choosing.
  service.failNext("POST", "/api/v1/login", 200, {},
                   Json{{"token", "fresh"}, {"user", Json{{"id", 9}, {"username", "binh"}}}});
  Account account = finish(AccountApi::login(*api, "binh", "secret"));
  EXPECT_EQ(account.id, 9);
  EXPECT_EQ(api->session().token, "fresh");
  EXPECT_EQ(events.taken, (std::vector<std::string>{"fresh"}));
}

TEST_F(SessionTest, SignInWithoutTextTokenKeepsTheOldOne) {
  // The token is a number, not text. The sign-in still succeeds, but the session keeps its token
  // and the hook stays silent.
  service.failNext("POST", "/api/v1/login", 200, {}, Json{{"token", 5}, {"user", kUser}});
  finish(AccountApi::login(*api, "an", "pw"));
  EXPECT_EQ(api->session().token, me.token);
  EXPECT_TRUE(events.taken.empty());
}

TEST_F(SessionTest, SignInWithMalformedUserFailsWithFormatError) {
  // The id is the text "7"; it must be refused and not converted to a number.
  service.failNext("POST", "/api/v1/login", 200, {}, Json{{"token", "t"}, {"user", Json{{"id", "7"}}}});
  EXPECT_TRUE(failure<FormatError>(AccountApi::login(*api, "an", "pw")));
}

TEST_F(SessionTest, RefusedSessionCheckGivesNoneWithoutTellingTheOwner) {
  // Set to true beforehand, so that the later false proves the refused check cleared it.
  api->session().groupFiles = true;
  api->session().token = "expired";
  // The refusal comes back as an empty optional, not as an exception, and without the unauthorized
  // hook. OtherRefusalsReachTheOwner shows the same token treated the other way.
  std::optional<Account> account = finish(AccountApi::me(*api));
  EXPECT_FALSE(account);
  EXPECT_FALSE(api->session().groupFiles);
  EXPECT_EQ(events.unauthorized, 0);
}

TEST_F(SessionTest, SessionCheckSetsGroupFilesFromTheAccount) {
  Json user = kUser;
  // The planted reply serves one request, so the first check sees group_files true and the second
  // reaches the double's own answer. The flag has to follow both ways, true and then false.
  service.failNext("GET", "/api/v1/me", 200, {}, Json{{"user", user}});
  ASSERT_TRUE(finish(AccountApi::me(*api)));
  EXPECT_TRUE(api->session().groupFiles);
  // The double's own answer for the signed-in account: no group files.
  ASSERT_TRUE(finish(AccountApi::me(*api)));
  EXPECT_FALSE(api->session().groupFiles);
}

// Only a refused session turns into "no account"; a 500 says nothing about the session and must
// surface as an error.
TEST_F(SessionTest, SessionCheckPassesOtherFailuresOn) {
  service.failNext("GET", "/api/v1/me", 500);
  auto error = failure<ApiException>(AccountApi::me(*api));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status, 500);
}

TEST_F(SessionTest, OtherRefusalsReachTheOwner) {
  api->session().token = "expired";
  // Any ordinary request would do here: its 401 is thrown to the caller and also counted once by
  // the hook.
  auto error = failure<ApiException>(AccountApi::prefs(*api));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status, 401);
  EXPECT_EQ(events.unauthorized, 1);
}

// A 401 to a request that checks the current password is a wrong password, not an ended session.
TEST_F(SessionTest, APasswordCheckRefusedWith401NeverReachesTheOwner) {
  service.failNext("POST", "/api/v1/password", 401, {}, Json{{"error", "wrong"}});
  EXPECT_EQ(failure<ApiException>(AccountApi::changePassword(*api, "old", "new1"))->status, 401);
  // Neither planted 401 may count, so the hook's counter is checked once, after both calls.
  service.failNext("DELETE", "/api/v1/account", 401, {}, Json{{"error", "wrong"}});
  EXPECT_EQ(failure<ApiException>(AccountApi::deleteAccount(*api, "old"))->status, 401);
  EXPECT_EQ(events.unauthorized, 0);
  EXPECT_EQ(api->session().token, me.token);
}

TEST_F(SessionTest, LogoutDropsTheTokenEvenWhenThePostFails) {
  service.failNext("POST", "/api/v1/logout", 503);
  auto error = failure<ApiException>(AccountApi::logout(*api));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status, 503);
  // The caller gets the 503, yet the token is gone and its owner was told with an empty string: a
  // sign-out on this device does not depend on the server.
  EXPECT_EQ(api->session().token, "");
  EXPECT_EQ(events.taken, (std::vector<std::string>{""}));
}

TEST_F(SessionTest, LogoutWithoutTokenCallsNoHook) {
  // With no token to drop there is no change to report, whether the post succeeds (200) or fails
  // (500).
  api->session().token = "";
  service.failNext("POST", "/api/v1/logout", 200, {}, Json::object());
  finish(AccountApi::logout(*api));
  service.failNext("POST", "/api/v1/logout", 500);
  EXPECT_TRUE(failure<ApiException>(AccountApi::logout(*api)));
  EXPECT_TRUE(events.taken.empty());
}

TEST_F(SessionTest, LogoutEndsTheSessionOnTheDouble) {
  finish(AccountApi::logout(*api));
  EXPECT_EQ(events.taken, (std::vector<std::string>{""}));
  // Putting the old token back separates the two sides: the client would accept it, so the empty
  // answer below shows that the double itself ended the session.
  api->session().token = me.token;
  EXPECT_FALSE(finish(AccountApi::me(*api)));
}

TEST_F(SessionTest, FailedAccountDeletionKeepsTheToken) {
  // Nothing is planted here: the double compares the password itself and answers 403, and the
  // session must survive that.
  auto error = failure<ApiException>(AccountApi::deleteAccount(*api, "wrong"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status, 403);
  EXPECT_EQ(api->session().token, me.token);
  EXPECT_TRUE(events.taken.empty());
}

// Whether a sign-out keeps the token: logout always drops it, deleteAccount only once the server
// agreed.
struct SignOutCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  // Method and path have to match the operation that `deletion` selects, or the planted reply
  // would not be the one it gets.
  const char* method;
  const char* path;
  unsigned status;
  // True runs deleteAccount, false runs logout.
  bool deletion;
  // Expected.
  bool dropped;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SignOutCase; without it a failing row would be printed as raw bytes.
void PrintTo(const SignOutCase& c, std::ostream* os) { *os << c.name; }

// Inherits the recording hooks from SessionTest; the parameter comes in through WithParamInterface
// because the base is already a test fixture.
class SignOutTable : public SessionTest, public ::testing::WithParamInterface<SignOutCase> {};

TEST_P(SignOutTable, DropsTheTokenOnlyWhenItShould) {
  const SignOutCase& c = GetParam();
  service.failNext(c.method, c.path, c.status, {}, c.status < 400 ? Json::object() : Json{{"error", "Không được."}});
  // Some rows succeed and others fail, so the outcome is kept in `out` and examined afterwards
  // instead of being unwrapped by `finish` or `failure`.
  auto out = start(completed(c.deletion ? AccountApi::deleteAccount(*api, "matkhau") : AccountApi::logout(*api)));
  // An assertion that ends the test, since the error and the token say nothing before the
  // operation is done.
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  // Success and token loss are checked apart: logout_failed (503) has an error and still drops the
  // token, while deletion_refused (403) has an error and keeps it.
  EXPECT_EQ(out->error == nullptr, c.status < 400);
  EXPECT_EQ(api->session().token, c.dropped ? "" : me.token);
  // A dropped token is reported exactly once, as an empty string; a kept one is not reported at
  // all.
  EXPECT_EQ(events.taken, c.dropped ? std::vector<std::string>{""} : std::vector<std::string>{});
}

// Both operations appear with an accepted and a refused reply. Of the four rows, only the refused
// deletion keeps the token.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SignOutTable,
    ::testing::Values(SignOutCase{"logout_answered", "POST", "/api/v1/logout", 200, false, true},
                      SignOutCase{"logout_failed", "POST", "/api/v1/logout", 503, false, true},
                      SignOutCase{"deletion_answered", "DELETE", "/api/v1/account", 200, true, true},
                      SignOutCase{"deletion_refused", "DELETE", "/api/v1/account", 403, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// No reply is planted in this test, so the account and its password live in the double from one
// step to the next.
TEST_F(SessionTest, RegisterThenLoginOnTheDouble) {
  api->session().token = "";
  Account made = finish(AccountApi::registerAccount(*api, "cuong", "matkhau1", "Cường", true));
  EXPECT_EQ(made.username, "cuong");
  EXPECT_EQ(made.name, "Cường");
  // Registering signs in as well; the password change below relies on that session.
  EXPECT_FALSE(api->session().token.empty());
  finish(AccountApi::changePassword(*api, "matkhau1", "matkhau2"));
  // Signs out on the client only, so that each login below has to stand on its password alone.
  api->session().token = "";
  EXPECT_EQ(failure<ApiException>(AccountApi::login(*api, "cuong", "matkhau1"))->code, "bad_credentials");
  Account again = finish(AccountApi::login(*api, "cuong", "matkhau2"));
  // The same id shows that the new password opens the account made above and not another one.
  EXPECT_EQ(again.id, made.id);
}

// ---- The double keeps what it is told ----------------------------------------------------------------

TEST_F(AccountEndpointTest, PreferencesPrivacyAndBlocksRoundTripOnTheDouble) {
  Prefs saved = finish(AccountApi::saveSettings(*api, Json{{"enter_sends", false}, {"night_start", "23:00"}}));
  EXPECT_FALSE(saved.settings.enterSends);
  EXPECT_EQ(saved.settings.nightStart, "23:00");
  // The request sends a flag, while the record holds an optional pinnedAt: set when pinned, empty
  // again after the unpinning below.
  Prefs pinned = finish(AccountApi::saveChatPref(*api, 5, Json{{"pinned", true}}));
  ASSERT_TRUE(pinned.chatPref(5).pinnedAt);
  Prefs loaded = finish(AccountApi::prefs(*api));
  // A fresh load must equal the answer to the last save, so saving one chat's preference answers
  // the stored preferences as a whole, not just the change.
  EXPECT_EQ(loaded, pinned);
  EXPECT_FALSE(finish(AccountApi::saveChatPref(*api, 5, Json{{"pinned", false}})).chatPref(5).pinnedAt);

  Privacy privacy = finish(AccountApi::putPrivacy(*api, Json{{"last_seen", "contacts"}}));
  EXPECT_EQ(privacy.lastSeen, "contacts");
  EXPECT_EQ(finish(AccountApi::privacy(*api)), privacy);
  // A value the double does not know is refused with 400 and not stored as free text.
  EXPECT_EQ(failure<ApiException>(AccountApi::putPrivacy(*api, Json{{"last_seen", "maybe"}}))->status, 400);

  // Blocking needs a second account that exists on the double, whose id is assigned there.
  auto other = service.createAccount("binh");
  EXPECT_EQ(membersSummary(finish(AccountApi::block(*api, other.id))), Json::array({other.id}));
  EXPECT_EQ(membersSummary(finish(AccountApi::blocks(*api))), Json::array({other.id}));
  EXPECT_EQ(finish(AccountApi::unblock(*api, other.id)).size(), 0u);

  // The surrounding spaces are gone from the answer and, as the next check shows, from the account
  // loaded afterwards.
  EXPECT_EQ(finish(AccountApi::putAbout(*api, "  Xin chào  ")), "Xin chào");
  EXPECT_EQ(finish(AccountApi::me(*api))->about, "Xin chào");
  EXPECT_EQ(finish(AccountApi::servers(*api)), std::vector<std::string>{service.origin()});
}

TEST_F(AccountEndpointTest, MalformedListsFailTheOperation) {
  // One bad entry must fail the whole call and not be skipped: here a url that is a number, then a
  // block that is a bare 7 and not an object, then a chat key "x" that is no number.
  service.failNext("GET", "/api/v1/servers", 200, {}, Json{{"servers", Json::array({Json{{"url", 5}}})}});
  EXPECT_TRUE(failure<FormatError>(AccountApi::servers(*api)));
  service.failNext("GET", "/api/v1/blocks", 200, {}, Json{{"blocks", Json::array({7})}});
  EXPECT_TRUE(failure<FormatError>(AccountApi::blocks(*api)));
  service.failNext("GET", "/api/v1/prefs", 200, {}, Json{{"chats", Json{{"x", Json::object()}}}});
  EXPECT_TRUE(failure<FormatError>(AccountApi::prefs(*api)));
}

TEST_F(AccountEndpointTest, NoConnectionIsStatusZero) {
  service.dropNext("GET", "/api/v1/privacy");
  auto error = failure<ApiException>(AccountApi::privacy(*api));
  ASSERT_TRUE(error);
  // Without an HTTP answer there is no status code, so 0 marks the lost connection and the message
  // is the client's own text.
  EXPECT_EQ(error->status, 0);
  EXPECT_EQ(error->error, "Không kết nối được máy chủ.");
}

}  // namespace
}  // namespace plimo::testing
