// Group management on the running service double: who may change a member, and which member
// may not be changed.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/dev_service.h"
#include "tools/dev_service/model.h"

namespace plimo::testing {
namespace {

HeaderList bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// The table below is one running story about a single group: ann owns it, bob and cid join as
// plain members, and dan stays outside. Each row sends one request as one caller, and later rows
// depend on what earlier rows changed.
TEST(ServiceGroupsTest, OnlyManagersChangeMembersAndNobodyChangesTheOwner) {
  DevService service;
  auto ann = service.createAccount("ann_owner");
  auto bob = service.createAccount("bob_member");
  auto cid = service.createAccount("cid_member");
  auto dan = service.createAccount("dan_outside");
  Answer created = service.call("POST", "/api/v1/groups", {{"title", "Nhóm"}, {"members", {bob.id, cid.id}}},
                                bearer(ann.token));
  // Fatal on failure, because the group path used by the rows is derived from this answer.
  ASSERT_EQ(created.status, 200u) << created.body;
  // Group paths take the group's own id; clients see it as a chat id.
  const int64_t chatId = created.json()["group"]["id"].get<int64_t>();
  // Undoes the mapping from group id to chat id, which is the negated sum of base and group id.
  // With a base of 1000, for example, chat id -1007 gives 1007 - 1000 = 7.
  const std::string group = "/api/v1/groups/" + std::to_string(-chatId - dev::kGroupBase);
  auto member = [&](const DevService::Account& who) { return group + "/members/" + std::to_string(who.id); };

  struct Case {
    const char* what;
    // A reference to one of the four accounts above, which outlive the table.
    const DevService::Account& caller;
    const char* method;
    std::string path;
    nlohmann::json body;
    unsigned status;
    // Null marks a row that should succeed, so no code is compared.
    const char* code;
  };
  // Order matters. Bob is refused as a plain member in the fourth row, becomes admin in the eighth
  // and acts as one in the next three. Cid has to stay until the eleventh row, since the last row
  // expects 404 for the same removal.
  const Case cases[] = {
      {"someone outside may not manage", dan, "POST", member(cid) + "/role", {{"role", "admin"}}, 403, "not_member"},
      {"someone outside may not leave", dan, "POST", group + "/leave", nullptr, 403, "not_member"},
      {"only the owner deletes the group", bob, "DELETE", group, nullptr, 403, "not_owner"},
      {"a plain member may not set roles", bob, "POST", member(cid) + "/role", {{"role", "admin"}}, 403, "not_admin"},
      {"a bad role is refused before the member is looked up", ann, "POST", member(dan) + "/role", {{"role", "chief"}}, 400,
       "bad_role"},
      {"someone outside the group", ann, "POST", member(dan) + "/role", {{"role", "admin"}}, 404, "not_member"},
      {"the owner's role", ann, "POST", member(ann) + "/role", {{"role", "member"}}, 403, "owner_role"},
      {"the owner makes an admin", ann, "POST", member(bob) + "/role", {{"role", "admin"}}, 200, nullptr},
      {"an admin may not remove the owner", bob, "DELETE", member(ann), nullptr, 403, "owner_role"},
      {"removing someone outside the group", bob, "DELETE", member(dan), nullptr, 404, "not_member"},
      {"an admin removes a member", bob, "DELETE", member(cid), nullptr, 200, nullptr},
      {"a removed member is no longer there", ann, "DELETE", member(cid), nullptr, 404, "not_member"},
  };
  for (const Case& c : cases) {
    Answer answer = service.call(c.method, c.path, c.body, bearer(c.caller.token));
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    // The empty default turns an answer without a code into a plain mismatch that names the row.
    if (c.code != nullptr) EXPECT_EQ(answer.json().value("code", ""), c.code) << c.what;
  }
}

}  // namespace
}  // namespace plimo::testing
