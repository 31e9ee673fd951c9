// The storage operations against the double: the exact queries they send, the one-selection rule of
// a delete, the count refusal, and a summary of the wrong shape failing the call.

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/api/files_api.h"
#include "app/api/storage_api.h"
#include "app/localstores/incoming_file.h"
#include "app/records/chat_message.h"
#include "tests/app/api/endpoint_fixture.h"

namespace plimo::testing {
namespace {

// Runs the static StorageApi operations against the service double, partly on files really sent
// through FilesApi and partly on answers queued with answerNext. Calls that should succeed go
// through finish and are checked by their result or by the last request logged. Calls that should
// throw go through failed, which hands back the typed error. The delete tests also count logged
// requests, to prove that a refused selection never reaches the service.
class StorageApiTest : public DemoTest {
 protected:
  // Starts the task, waits for it in real time and returns its error as an E. The result is empty
  // unless the task ended with an E, so a success or another error type shows up as a missing
  // value.
  template <class E, class T>
  std::optional<E> failed(async::Task<T> task) {
    auto out = start(std::move(task));
    EXPECT_TRUE(waitReal([&] { return out->done; }));
    return out->template errorAs<E>();
  }
  size_t deletes() { return service.requestsTo("POST", "/api/v1/storage/delete").size(); }
};

TEST_F(StorageApiTest, QueriesCarryOnlyTheirSetKeysInOrder) {
  finish(StorageApi::summary(*api));
  // The age limit is sent even when it is 0.
  EXPECT_EQ(lastRequest().query, "older_than=0");
  // The absent category and chat leave no key behind, whereas older_than stays at 0 and the page
  // limit of 60 is added by the call.
  finish(StorageApi::files(*api, std::nullopt, std::nullopt, 0, StorageApi::Sort::size));
  EXPECT_EQ(lastRequest().rawPath, "/api/v1/storage/files");
  EXPECT_EQ(lastRequest().query, "older_than=0&sort=size&limit=60");
  // With everything set, the order is category, chat, age, sort, cursor, limit. Sort::oldest is
  // spelled old in the query.
  finish(StorageApi::files(*api, "photo", person, 2592000, StorageApi::Sort::oldest, "60"));
  EXPECT_EQ(lastRequest().query,
            "category=photo&chat=" + std::to_string(person) + "&older_than=2592000&sort=old&cursor=60&limit=60");
}

TEST_F(StorageApiTest, ASummaryAndAPageReadTheDoublesFiles) {
  // A known size of 1000 bytes lets the summary's total be checked exactly.
  auto pdf = IncomingFile::fromBytes("a.pdf", std::string(1000, 'a'), "application/pdf");
  std::vector<ChatMessage> sent = finish(FilesApi::sendFiles(*api, person, {pdf}, "", std::nullopt));
  ASSERT_EQ(sent.size(), 1u);
  StorageSummary summary = finish(StorageApi::summary(*api));
  EXPECT_EQ(summary.used, 1000);
  EXPECT_EQ(summary.count(), 1);
  StoragePage page = finish(StorageApi::files(*api, std::nullopt, std::nullopt, 0, StorageApi::Sort::newest));
  ASSERT_EQ(page.items.size(), 1u);
  EXPECT_EQ(page.items[0].fileId, sent[0].file->id);
  // The single file fits on the first page, so there is no cursor for another.
  EXPECT_FALSE(page.next.has_value());
}

TEST_F(StorageApiTest, ASummaryWithoutTheBytesSentByMeFailsTheCall) {
  // The chat row has by_bot but lacks the bytes sent by me. That gap must fail the whole summary
  // rather than be read as zero.
  Json broken = Json{{"used", 1},  {"quota", 10}, {"free", 9},
                     {"pct", 10},  {"categories", Json::array()},
                     {"chats", {{{"chat_id", 1}, {"type", "person"}, {"bytes", 1}, {"count", 1}, {"by_bot", 0}}}}};
  answerNext("GET", "/api/v1/storage", broken);
  EXPECT_TRUE(failed<FormatError>(StorageApi::summary(*api)).has_value());
}

TEST_F(StorageApiTest, ADeleteNeedsExactlyOneSelectionBeforeAnythingIsSent) {
  // Ids and a filter together are refused, and so is neither of them two statements below. The
  // delete count of 0 afterwards shows that the check comes before the request.
  auto both = failed<std::invalid_argument>(
      StorageApi::deleteFiles(*api, std::vector<std::string>{"a"}, StorageFilter{}, 1));
  ASSERT_TRUE(both.has_value());
  EXPECT_STREQ(both->what(), "one selection required");
  EXPECT_TRUE(failed<std::invalid_argument>(StorageApi::deleteFiles(*api, std::nullopt)).has_value());
  EXPECT_EQ(deletes(), 0u);
  // A delete by ids without an expected count sends no expect_count key at all.
  finish(StorageApi::deleteFiles(*api, std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(lastRequest().body, R"({"file_ids":["a","b"]})");
  // An expected count of 0 is a real value and is sent. The filter's missing chat is left out,
  // while its age of 0 is kept.
  EXPECT_EQ(finish(StorageApi::deleteFiles(*api, std::nullopt, StorageFilter{"photo", std::nullopt, 0}, 0)).deleted, 0);
  EXPECT_EQ(lastRequest().body, R"({"filter":{"category":"photo","older_than":0},"expect_count":0})");
}

TEST_F(StorageApiTest, AConflictBecomesACountChangeOnlyWithTheServicesCount) {
  // A 409 with an integer count becomes StorageCountChanged. The same 409 with "4" as a string is
  // a FormatError, and a 500 stays an ApiException with its status.
  answerNext("POST", "/api/v1/storage/delete", Json{{"error", "changed"}, {"count", 4}}, 409);
  EXPECT_TRUE(failed<StorageCountChanged>(StorageApi::deleteFiles(*api, std::vector<std::string>{"a"})).has_value());
  answerNext("POST", "/api/v1/storage/delete", Json{{"error", "changed"}, {"count", "4"}}, 409);
  EXPECT_TRUE(failed<FormatError>(StorageApi::deleteFiles(*api, std::vector<std::string>{"a"})).has_value());
  answerNext("POST", "/api/v1/storage/delete", Json{{"error", "broken"}}, 500);
  auto other = failed<ApiException>(StorageApi::deleteFiles(*api, std::vector<std::string>{"a"}));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->status, 500);
}

// The double's kept, missed and partial answers, as the browser's outcome table relies on them.
TEST_F(StorageApiTest, AHeldFileIsKeptAMissedOneStaysAndPartialRegionsAreNamed) {
  // The sizes 100, 200 and 300 differ so that the byte totals below tell which files were removed.
  auto a = IncomingFile::fromBytes("a.pdf", std::string(100, 'a'), "application/pdf");
  auto b = IncomingFile::fromBytes("b.pdf", std::string(200, 'b'), "application/pdf");
  auto c = IncomingFile::fromBytes("c.pdf", std::string(300, 'c'), "application/pdf");
  std::vector<ChatMessage> sent = finish(FilesApi::sendFiles(*api, person, {a, b, c}, "", std::nullopt));
  ASSERT_EQ(sent.size(), 3u);
  const std::string held = sent[0].file->id, missed = sent[1].file->id, plain = sent[2].file->id;
  service.control("POST", "/_control/storage",
                  Json{{"held", {held}}, {"missed", {missed}}, {"partial", {3}}});

  // The held file is kept, so two of the three count as deleted. The missed one is among those two
  // but frees nothing, which leaves the 300 bytes of c.pdf as freed.
  StorageDeleteResult r = finish(StorageApi::deleteFiles(*api, std::vector<std::string>{held, missed, plain}));
  EXPECT_EQ(r.deleted, 2);
  EXPECT_EQ(r.freed, 300);
  EXPECT_EQ(r.kept, std::vector<std::string>{held});
  EXPECT_EQ(r.missed, std::vector<Json>{Json(missed)});

  // The missed file is still listed beside the held one, so two items remain, and the region set
  // as partial is named by its number 3.
  StoragePage page = finish(StorageApi::files(*api, std::nullopt, std::nullopt, 0, StorageApi::Sort::size));
  ASSERT_EQ(page.items.size(), 2u);
  EXPECT_EQ(page.partial, std::vector<int64_t>{3});
  for (const StorageItem& item : page.items) EXPECT_EQ(item.kept(), item.fileId == held) << item.name;
  StorageSummary summary = finish(StorageApi::summary(*api));
  // This 300 is the 100 held plus the 200 missed bytes still stored, not the 300 bytes freed
  // above.
  EXPECT_EQ(summary.used, 300);
  EXPECT_EQ(summary.keptCount(), 1);
  EXPECT_EQ(summary.keptBytes(), 100);
  ASSERT_EQ(summary.chats.size(), 1u);
  // All three files went to one person, so a single chat row carries the 100 kept bytes.
  EXPECT_EQ(summary.chats[0].keptBytes, 100);

  // The refusal of a filter that no longer matches carries the service's count.
  EXPECT_TRUE(failed<StorageCountChanged>(
                  StorageApi::deleteFiles(*api, std::nullopt, StorageFilter{"file", std::nullopt, 0}, 9))
                  .has_value());
}

}  // namespace
}  // namespace plimo::testing
