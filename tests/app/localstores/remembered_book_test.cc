/*
 * Checks the list of accounts a device remembers for each server. The lists share one stored JSON
 * object keyed by server origin, and every change reads that text, alters the list of its own
 * origin and writes it back. Changes to the same store must therefore run one after another, even
 * through different books. The early tests cover the form of a single entry, the middle ones the
 * rules of the list, and the later ones the order of overlapping calls and a store destroyed
 * during a change.
 */
#include "app/localstores/remembered_book.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/async/deferred.h"

#include "app/localstores/device_key_value_store.h"
#include "tests/app/localstores/local_test_support.h"

namespace plimo {
namespace {

// An empty name becomes "user" and the id, so the entry is valid: the reader refuses an empty
// username.
RememberedAccount account(int64_t id, double lastUsedAt, std::string name = "") {
  RememberedAccount a;
  a.userId = id;
  a.username = name.empty() ? "user" + std::to_string(id) : name;
  a.lastUsedAt = lastUsedAt;
  return a;
}

// Keeps the order, so comparing the ids checks the sorting as well as the content.
std::vector<int64_t> ids(const std::vector<RememberedAccount>& accounts) {
  std::vector<int64_t> out;
  for (const auto& a : accounts) out.push_back(a.userId);
  return out;
}

class RememberedBookTest : public testing::LocalTest {
 protected:
  MemoryStore store;
  // Must stay declared after store, which it is given, because members are built in that order.
  RememberedBook book{store, "https://chat.example"};
  std::string stored() { return store.get(std::string(RememberedBook::kKey)).value_or("<none>"); }
};

TEST_F(RememberedBookTest, AccountJsonHasTheFixedKeysInOrder) {
  RememberedAccount a = account(7, 1700000000.25, "an");
  a.displayName = "An";
  a.quickKeyId = "qk";
  // Empty fields are written too, so each entry has all six keys. The fraction .25 is exact in
  // binary and prints without stray digits.
  EXPECT_EQ(kit::dumpJson(a.toJson()),
            R"({"userId":7,"username":"an","displayName":"An","avatarKey":"","quickKeyId":"qk","lastUsedAt":1700000000.25})");
  EXPECT_EQ(RememberedAccount::fromJson(a.toJson()), a);
}

TEST_F(RememberedBookTest, ReaderDropsInvalidEntriesAndDefaultsTheRest) {
  // An entry needs a userId that is a positive JSON integer and a username that is not empty. The
  // number 1.0 is refused because it is written as a fraction.
  struct Case {
    const char* json;
    bool valid;
  } cases[] = {
      {R"({"userId":1,"username":"a"})", true},
      {R"({"userId":0,"username":"a"})", false},
      {R"({"userId":-2,"username":"a"})", false},
      {R"({"userId":"1","username":"a"})", false},
      {R"({"userId":1.0,"username":"a"})", false},
      {R"({"userId":1,"username":""})", false},
      {R"({"userId":1})", false},
      {R"([1])", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RememberedAccount::fromJson(Json::parse(c.json)).has_value(), c.valid) << c.json;
  }
  // Optional fields are treated more gently: a displayName of the wrong type becomes empty instead
  // of costing the entry, and a whole number is accepted as a time.
  auto a = RememberedAccount::fromJson(Json::parse(R"({"userId":3,"username":"b","displayName":5,"lastUsedAt":12})"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->displayName, "");
  EXPECT_EQ(a->lastUsedAt, 12.0);
}

TEST_F(RememberedBookTest, TitleIsTheDisplayNameUnlessBlank) {
  RememberedAccount a = account(1, 0, "login");
  // Spaces alone count as blank, so the username is shown. A name with other characters is
  // returned with its spaces untouched.
  a.displayName = "  ";
  EXPECT_EQ(a.title(), "login");
  a.displayName = " Chi ";
  EXPECT_EQ(a.title(), " Chi ");
}

TEST_F(RememberedBookTest, KeepPutsTheAccountFirstAndReplacesTheSameUser) {
  wait(book.keep(account(1, 100)));
  wait(book.keep(account(2, 200)));
  // The same user with a later time replaces the old entry and moves ahead of account 2, so there
  // are still two entries.
  wait(book.keep(account(1, 300, "renamed")));
  auto accounts = wait(book.load());
  EXPECT_EQ(ids(accounts), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(accounts[0].username, "renamed");
}

TEST_F(RememberedBookTest, SixthAccountDropsTheOldestAndAnOlderOneIsDroppedAtOnce) {
  // Fills the list to its limit of five, with times 100 to 500, so the sixth pushes out account 1
  // at 100.
  for (int i = 1; i <= 5; ++i) wait(book.keep(account(i, 100.0 * i)));
  wait(book.keep(account(6, 600)));
  EXPECT_EQ(ids(wait(book.load())), (std::vector<int64_t>{6, 5, 4, 3, 2}));
  // The limit is applied after sorting by time, so a new entry has no advantage: at 50 it comes
  // last and is cut.
  wait(book.keep(account(7, 50)));  // older than all five present
  EXPECT_EQ(ids(wait(book.load())), (std::vector<int64_t>{6, 5, 4, 3, 2}));
}

TEST_F(RememberedBookTest, MissingLastUsedSortsLast) {
  store.set(std::string(RememberedBook::kKey),
            R"({"https://chat.example":[{"userId":1,"username":"a"},{"userId":2,"username":"b","lastUsedAt":5}]})");
  // The stored order is 1, 2, so the result shows that loading sorts, with a missing time placed
  // below 5.
  EXPECT_EQ(ids(wait(book.load())), (std::vector<int64_t>{2, 1}));
}

TEST_F(RememberedBookTest, DuplicateUserInStoredArrayKeepsTheFirst) {
  store.set(std::string(RememberedBook::kKey),
            R"({"https://chat.example":[{"userId":1,"username":"first","lastUsedAt":1},{"userId":1,"username":"second","lastUsedAt":9},{"userId":"x","username":"bad"}]})");
  auto accounts = wait(book.load());
  ASSERT_EQ(accounts.size(), 1u);
  // The second entry is newer, 9 against 1, so duplicates must be removed in stored order before
  // the sorting. The other way round "second" would win.
  EXPECT_EQ(accounts[0].username, "first");
}

TEST_F(RememberedBookTest, ForgettingTheLastAccountStoresEmptyText) {
  wait(book.keep(account(1, 1)));
  wait(book.forget(1));
  // With no origin left the stored text becomes empty rather than "{}", which load() reads as no
  // accounts.
  EXPECT_EQ(stored(), "");
  EXPECT_TRUE(wait(book.load()).empty());
}

TEST_F(RememberedBookTest, OtherOriginsAreKeptUnchanged) {
  // The other origin holds a string where a list belongs. A change must carry it over as it is,
  // not check or repair it.
  store.set(std::string(RememberedBook::kKey), R"({"https://other.example":"whatever","https://chat.example":[]})");
  wait(book.keep(account(1, 1)));
  wait(book.forget(1));
  // An origin whose list becomes empty is removed with its key.
  EXPECT_EQ(stored(), R"({"https://other.example":"whatever"})");
}

TEST_F(RememberedBookTest, UnreadableKeyCountsAsEmpty) {
  // The last two are valid JSON but not objects, and count as empty like broken text.
  for (const char* text : {"", "not json", "[1,2]", "\"x\""}) {
    store.set(std::string(RememberedBook::kKey), text);
    EXPECT_TRUE(wait(book.load()).empty()) << text;
  }
  // A change after unreadable text starts from an empty list and writes a good value over it.
  wait(book.keep(account(4, 4)));
  EXPECT_EQ(ids(wait(book.load())), (std::vector<int64_t>{4}));
}

TEST_F(RememberedBookTest, SetQuickKeyChangesOnlyThatAccount) {
  wait(book.keep(account(1, 10)));
  wait(book.keep(account(2, 20)));
  wait(book.setQuickKey(1, "key-1"));
  // An id that is not in the list changes nothing; no entry is made for it.
  wait(book.setQuickKey(99, "nobody"));
  auto accounts = wait(book.load());
  ASSERT_EQ(accounts.size(), 2u);
  // Account 1 is still second, because setting the key leaves lastUsedAt alone and so does not
  // move it.
  EXPECT_EQ(accounts[1].quickKeyId, "key-1");
  EXPECT_EQ(accounts[1].lastUsedAt, 10.0);
  EXPECT_EQ(accounts[0].quickKeyId, "");
}

TEST_F(RememberedBookTest, ChangesOfOneStoreRunInCallOrderAcrossBooks) {
  DeviceKeyValueStore disk;  // file writes take real time: the changes overlap unless chained
  RememberedBook first(disk, "https://chat.example");
  RememberedBook second(disk, "https://chat.example");
  // None of these calls is waited for before the next starts. Run freely, two changes could read
  // the same old text and the later write would lose the other. In call order the list goes from 1
  // to 2, 1 and then to 2.
  async::Task<void> a = first.keep(account(1, 1));
  async::Task<void> b = second.keep(account(2, 2));
  async::Task<void> c = first.forget(1);
  async::Task<std::vector<RememberedAccount>> loaded = second.load();
  EXPECT_EQ(ids(wait(std::move(loaded))), (std::vector<int64_t>{2}));
}

// A store whose reads wait at a gate that outlives it, until the gate opens.
class GatedStore final : public LocalStore {
 public:
  explicit GatedStore(async::Deferred<void> gate) : _gate(std::move(gate)) {}
  async::Task<std::optional<std::string>> read(std::string key) override {
    // The gate is copied into the coroutine, because the store may be destroyed while this waits.
    // After the wait nothing may touch a member.
    async::Deferred<void> gate = _gate;
    co_await gate.wait();
    co_return std::nullopt;
  }
  async::Task<void> write(std::string, std::string) override { co_return; }
  async::Task<void> removeLegacyUploads() override { co_return; }

 private:
  async::Deferred<void> _gate;
};

// The chain of changes goes with its store: a store made later in the same place (the next run of a
// screen, the next test) never waits behind a change of one that is gone, as it did while the chains
// lived in a process-wide table keyed by the store's address.
TEST_F(RememberedBookTest, AStoreInThePlaceOfAGoneOneDoesNotWaitForItsChanges) {
  async::Deferred<void> neverOpens;
  // Destroying and building again inside one optional puts the second store at the address of the
  // first.
  std::optional<GatedStore> place;
  place.emplace(neverOpens);
  const LocalStore* first = &*place;
  // The book is a temporary that is gone after this statement, while its change goes on waiting.
  async::Task<void> stuck = RememberedBook(*place, "https://chat.example").keep(account(1, 10));
  async::drainMicrotasks();  // the change is now waiting inside the store's read
  // Destroys the store in the middle of its read, with the change still suspended.
  place.reset();

  async::Deferred<void> open;
  // Resolved beforehand, so reads of the second store pass the gate.
  open.resolve();
  place.emplace(open);
  // Makes sure the address really is the same, as otherwise the test would prove nothing.
  ASSERT_EQ(&*place, first);
  RememberedBook later(*place, "https://chat.example");
  // Were this load queued behind the stuck change, it could not finish, since that gate is still
  // shut.
  EXPECT_TRUE(wait(later.load()).empty());

  // Let the forsaken change end, so that nothing is left waiting when the test is over.
  neverOpens.resolve();
  async::drainMicrotasks();
}

TEST(RememberedBookOrigin, IsSchemeHostAndNonDefaultPort) {
  // The host is put in lower case, and the path and the default port 443 are dropped, so different
  // spellings of a server share one list. Port 8080 is not the default for http and stays.
  EXPECT_EQ(RememberedBook::originOf("https://Chat.Example:443/api/"), "https://chat.example");
  EXPECT_EQ(RememberedBook::originOf("http://10.0.0.2:8080"), "http://10.0.0.2:8080");
}

}  // namespace
}  // namespace plimo
