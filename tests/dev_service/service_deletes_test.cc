// Deleting notes of the saved-messages chat on the running service double: the owner's devices hear
// of each deleted note, and a note that was already gone is not announced.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/dev_service.h"

namespace plimo::testing {
namespace {

HeaderList bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

TEST(ServiceDeletesTest, EachDeletedSavedNoteIsEchoedToTheOwner) {
  DevService service;
  auto ann = service.createAccount("ann");
  const std::string saved = "/api/v1/chats/" + std::to_string(ann.id);
  const int64_t note =
      service.call("POST", saved + "/messages", {{"text", "ghi chú"}}, bearer(ann.token)).json()["message"]["id"];
  const nlohmann::json mark = service.call("GET", "/api/v1/chats", nullptr, bearer(ann.token)).json()["sync"];

  Answer answer = service.call("POST", saved + "/messages/delete", {{"ids", {note, note + 100}}}, bearer(ann.token));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(answer.json(), (nlohmann::json{{"deleted", {note}}, {"gone", {note + 100}}}));

  const std::string since = "/api/v1/chats/difference?epoch=" + mark["epoch"].get<std::string>() +
                            "&pts=" + std::to_string(mark["pts"].get<int64_t>());
  nlohmann::json difference = service.call("GET", since, nullptr, bearer(ann.token)).json();
  EXPECT_EQ(difference["deleted"], (nlohmann::json{{{"chat_id", ann.id}, {"id", note}}}));
}

}  // namespace
}  // namespace plimo::testing
