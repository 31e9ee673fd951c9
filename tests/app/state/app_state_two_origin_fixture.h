#pragma once

// The home server and a further origin it lists, both service doubles on 127.0.0.1; tickets of the
// one are good on the other.

#include <string>
#include <utility>

#include "app/state/origins/origins_state.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {

class TwoOriginStateTest : public StateTest {
 protected:
  static DevService::Options serviceOptions(const std::string& name) {
    DevService::Options options;
    options.originName = name;
    options.ticketSecret = "two-origin-secret";
    return options;
  }
  TwoOriginStateTest() : StateTest(nullptr, serviceOptions("home")), node(serviceOptions("node")) {}

  // From now on the home server lists the further origin as the account's only server.
  void listNode() {
    service.addRule(Rule{.method = "GET",
                         .path = "/api/v1/servers",
                         .times = 0,
                         .body = Json{{"servers", {{{"url", node.origin()}}}}}});
  }
  void signedInWithNode() {
    listNode();
    runStep(state->boot());
    signIn();
    ASSERT_TRUE(clock.runUntil([&] { return !state->origins().servers().empty(); }, Millis(5000)));
  }
  // The further origin holds person chat `chat` (named Lan) with `messages`; the path of its history.
  std::string nodeHoldsPerson(int64_t chat, Json messages) {
    const std::string path = state->api().chatPath(chat) + "/messages";
    node.addRule(Rule{.method = "GET",
                      .path = path,
                      .times = 0,
                      .status = 200,
                      .body = Json{{"person", {{"id", chat}, {"username", "lan"}, {"name", "Lan"}}},
                                   {"messages", std::move(messages)}}});
    return path;
  }

  DevService node;
};

}  // namespace plimo::testing
