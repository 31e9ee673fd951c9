// The accounts remembered on this device: the cards the sign-in screen offers, newest first, at most
// five, mirrored into the remembered-account book.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/deferred.h"
#include "app/kit/json_read.h"
#include "app/localstores/local_store.h"
#include "app/localstores/remembered_book.h"
#include "app/state/app_state.h"
#include "app/state/remembered/remembered_state.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

class AppStateRememberedTest : public StateTest {
 protected:
  AppStateRememberedTest() { runStep(state->boot()); }

  // The user ids of the in-memory cards, in order.
  std::vector<int64_t> cardIds() const {
    std::vector<int64_t> ids;
    for (const RememberedAccount& card : state->rememberedState().remembered()) ids.push_back(card.userId);
    return ids;
  }
  // The user ids of the book's cards for the home origin, in order.
  std::vector<int64_t> bookIds() {
    clock.advance(Millis(10));
    std::vector<int64_t> ids;
    std::optional<Json> book = kit::parseJsonObject(stored(std::string(RememberedBook::kKey)).value_or(""));
    if (!book) return ids;
    const Json* list = kit::member(*book, state->api().origin.toString());
    if (list == nullptr || !list->is_array()) return ids;
    for (const Json& card : *list) ids.push_back(card.value("userId", int64_t(0)));
    return ids;
  }
  // Seeds the book with one card, as an earlier run would have left it.
  void seedCard(const RememberedAccount& card) {
    Json book = Json::object();
    book[state->api().origin.toString()] = Json::array({card.toJson()});
    store->set(std::string(RememberedBook::kKey), kit::dumpJson(book));
  }
  void signInAfterASecond(const std::string& username) {
    clock.advance(Millis(1000));
    signIn(username);
  }
};

TEST_F(AppStateRememberedTest, ASixthAccountPushesOutTheOldestCard) {
  std::vector<int64_t> newestFirst;
  signInAfterASecond("anna");
  newestFirst.insert(newestFirst.begin(), anna.id);
  for (const char* name : {"bao", "chi", "dung", "em", "giang"}) {
    DevService::Account account = service.createAccount(name);
    signInAfterASecond(name);
    newestFirst.insert(newestFirst.begin(), account.id);
  }
  newestFirst.resize(5);
  EXPECT_EQ(cardIds(), newestFirst);
  EXPECT_EQ(bookIds(), newestFirst);
}

TEST_F(AppStateRememberedTest, SigningInWithoutRememberMeRemovesOnlyThatCard) {
  DevService::Account bao = service.createAccount("bao");
  signInAfterASecond("anna");
  signInAfterASecond("bao");
  state->rememberedState().setRememberMe(false);
  signInAfterASecond("anna");
  EXPECT_EQ(cardIds(), std::vector<int64_t>{bao.id});
  EXPECT_EQ(bookIds(), std::vector<int64_t>{bao.id});
}

TEST_F(AppStateRememberedTest, SigningInAgainMovesTheCardToTheFrontAndKeepsItsQuickKey) {
  DevService::Account bao = service.createAccount("bao");
  RememberedAccount card;
  card.userId = anna.id;
  card.username = "anna";
  card.quickKeyId = "key-1";
  card.lastUsedAt = 1.0;
  seedCard(card);
  restart();
  runStep(state->boot());
  ASSERT_EQ(cardIds(), std::vector<int64_t>{anna.id});
  signInAfterASecond("bao");
  EXPECT_EQ(cardIds(), (std::vector<int64_t>{bao.id, anna.id}));
  signInAfterASecond("anna");
  EXPECT_EQ(cardIds(), (std::vector<int64_t>{anna.id, bao.id}));
  EXPECT_EQ(state->rememberedState().remembered()[0].quickKeyId, "key-1");
  EXPECT_EQ(state->rememberedState().remembered()[0].displayName, "Anna");
}

// The server reports a new name: the card follows it without changing its place.
TEST_F(AppStateRememberedTest, ANameChangeUpdatesTheCardInPlace) {
  RememberedAccount later;
  later.userId = 999;
  later.username = "later";
  later.lastUsedAt = 4e9;  // newer than any sign-in of this test
  seedCard(later);
  restart();
  runStep(state->boot());
  signIn();
  ASSERT_EQ(cardIds(), (std::vector<int64_t>{999, anna.id}));
  const double usedAt = state->rememberedState().remembered()[1].lastUsedAt;
  service.failNext("GET", "/api/v1/me", 200, {},
                   Json{{"user", Json{{"id", anna.id}, {"username", "anna"}, {"name", "Anna Nguyễn"}}}});
  runStep(state->refreshMe());
  EXPECT_EQ(state->user()->name, "Anna Nguyễn");
  EXPECT_EQ(cardIds(), (std::vector<int64_t>{999, anna.id}));
  EXPECT_EQ(state->rememberedState().remembered()[1].displayName, "Anna Nguyễn");
  EXPECT_EQ(state->rememberedState().remembered()[1].lastUsedAt, usedAt);
}

TEST_F(AppStateRememberedTest, ForgettingACardRemovesItHereAndInTheBook) {
  DevService::Account bao = service.createAccount("bao");
  signInAfterASecond("anna");
  signInAfterASecond("bao");
  // The entry's own loads answer first: their notifications are not the forgetting's.
  ASSERT_TRUE(clock.runUntil([&] { return state->api().runningRequests() == 0; }));
  int heard = 0;
  sigc::connection listening = state->signalChanged().connect([&] { ++heard; });
  runStep(state->rememberedState().forgetRemembered(anna.id));
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(cardIds(), std::vector<int64_t>{bao.id});
  EXPECT_EQ(bookIds(), std::vector<int64_t>{bao.id});
  listening.disconnect();
}

// A key-value store whose remembered-account book never answers.
class StalledBookStore final : public LocalStore {
 public:
  async::Task<std::optional<std::string>> read(std::string key) override {
    if (key == RememberedBook::kKey) co_await _never.wait();
    co_return co_await _inner.read(std::move(key));
  }
  async::Task<void> write(std::string key, std::string value) override {
    if (key == RememberedBook::kKey) co_await _never.wait();
    co_await _inner.write(std::move(key), std::move(value));
  }
  async::Task<void> removeLegacyUploads() override { return _inner.removeLegacyUploads(); }
  // The book answers at last, so that every step still waiting on it ends.
  void answer() { _never.resolve(); }

 private:
  async::Deferred<void> _never;
  MemoryStore _inner;
};

class StalledBookTest : public StateTest {
 protected:
  StalledBookTest() : StateTest(std::make_unique<StalledBookStore>()) {}
  void TearDown() override {
    static_cast<StalledBookStore&>(environment->keyValues()).answer();
    clock.advance(Millis(10));
  }
};

// The book is limited to 3 s a step: a store that never answers holds up neither the start nor a
// sign-in, and the cards in memory still change.
TEST_F(StalledBookTest, AStoreThatNeverAnswersHoldsUpNothing) {
  auto boot = runStep(state->boot(), Millis(5000));
  ASSERT_TRUE(boot->done);
  EXPECT_FALSE(state->booting());
  auto signIn = runStep(state->signIn("anna", "secret123"), Millis(5000));
  ASSERT_TRUE(signIn->done);
  ASSERT_NE(state->user(), nullptr);
  ASSERT_EQ(state->rememberedState().remembered().size(), 1u);
  auto forget = runStep(state->rememberedState().forgetRemembered(anna.id), Millis(5000));
  ASSERT_TRUE(forget->done);
  EXPECT_TRUE(state->rememberedState().remembered().empty());
}

}  // namespace
}  // namespace plimo::testing
