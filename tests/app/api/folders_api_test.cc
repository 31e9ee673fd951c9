// Folders against the service double: every write names the held version and returns the whole
// snapshot; a stale version is refused with the current snapshot in the error body.

#include <gtest/gtest.h>

#include "app/api/folders_api.h"
#include "app/records/folder_snapshot.h"
#include "tests/app/api/endpoint_fixture.h"

namespace plimo::testing {
namespace {

// Runs the folder calls of FoldersApi through the api object and checks the snapshots and errors
// that come back. Versions chain through a test: a write names the version the last answer left,
// and a successful one raises it by one. finish hands over the result of a call that should
// succeed, while start and waitReal serve the calls that should fail, whose error is read from the
// outcome. ids reduces a snapshot to its folder order.
class FoldersTest : public DemoTest {
 protected:
  std::vector<int64_t> ids(const FolderSnapshot& s) {
    std::vector<int64_t> out;
    for (const auto& f : s.folders) out.push_back(f.id);
    return out;
  }
};

TEST_F(FoldersTest, WritesReturnTheNewSnapshot) {
  // The demo world starts with folders of its own; every write below adds to them.
  FolderSnapshot demo = finish(FoldersApi::folders(*api));
  const int64_t v = demo.version;
  // Expected ids: the demo folders in their own order, then the added ones, so a new folder must
  // land at the end.
  auto after = [&](std::vector<int64_t> added) {
    std::vector<int64_t> all = ids(demo);
    all.insert(all.end(), added.begin(), added.end());
    return all;
  };

  // person is given twice and must be kept once, at its first place.
  FolderCreated work = finish(FoldersApi::createFolder(*api, v, "Công việc", "💼", {person, group, person}));
  EXPECT_EQ(work.snapshot.version, v + 1);
  ASSERT_NE(work.snapshot.byId(work.createdId), nullptr);
  EXPECT_EQ(work.snapshot.byId(work.createdId)->chats, (std::vector<int64_t>{person, group}));
  FolderCreated home = finish(FoldersApi::createFolder(*api, v + 1, "Nhà", "", {}));
  EXPECT_EQ(ids(home.snapshot), after({work.createdId, home.createdId}));

  FolderSnapshot updated = finish(FoldersApi::updateFolder(*api, v + 2, home.createdId, {bot}, "🏠", "Gia đình"));
  EXPECT_EQ(updated.byId(home.createdId)->title, "Gia đình");
  EXPECT_EQ(updated.byId(home.createdId)->emoji, "🏠");

  // Four writes have to be counted by now: this one names v + 3, and the seventh, the delete,
  // leaves v + 7.
  FolderSnapshot without = finish(FoldersApi::setFolderChat(*api, v + 3, work.createdId, group, false));
  EXPECT_EQ(without.byId(work.createdId)->chats, (std::vector<int64_t>{person}));
  FolderSnapshot with = finish(FoldersApi::setFolderChat(*api, v + 4, work.createdId, bot, true));
  EXPECT_EQ(with.byId(work.createdId)->chats, (std::vector<int64_t>{person, bot}));

  // The named folders lead; the others follow in their order.
  FolderSnapshot ordered = finish(FoldersApi::orderFolders(*api, v + 5, {home.createdId}));
  std::vector<int64_t> expected{home.createdId};
  // home was created last and now leads; the demo folders and work keep their relative order
  // behind it.
  for (int64_t id : after({work.createdId})) expected.push_back(id);
  EXPECT_EQ(ids(ordered), expected);

  FolderSnapshot deleted = finish(FoldersApi::deleteFolder(*api, v + 6, home.createdId));
  EXPECT_EQ(deleted.version, v + 7);
  EXPECT_EQ(ids(deleted), after({work.createdId}));
  // A fresh read must equal the answer of the last write, contents included.
  EXPECT_EQ(finish(FoldersApi::folders(*api)), deleted);
}

TEST_F(FoldersTest, AStaleVersionCarriesTheCurrentSnapshot) {
  const int64_t demo = finish(FoldersApi::folders(*api)).version;
  FolderCreated created = finish(FoldersApi::createFolder(*api, demo, "A", "", {person}));
  // The create moved the service to demo + 1, so a write that still names demo is stale.
  auto out = start(FoldersApi::updateFolder(*api, demo, created.createdId, {}, "", "B"));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  auto e = out->errorAs<ApiException>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 409);
  EXPECT_EQ(e->code, "folders_changed");
  FolderSnapshot current = FolderSnapshot::fromJson(e->body);
  EXPECT_EQ(current, created.snapshot);
  // Repeated on top of the current snapshot, the write goes through.
  FolderSnapshot retried = finish(FoldersApi::updateFolder(*api, current.version, created.createdId, {}, "", "B"));
  EXPECT_EQ(retried.byId(created.createdId)->title, "B");
}

TEST_F(FoldersTest, ACreateAnswerWithoutTheNewIdIsAFormatError) {
  // Version and folder list are both there; what is missing is the id of the new folder.
  answerNext("POST", "/api/v1/folders", {{"version", 1}, {"folders", nlohmann::json::array()}});
  auto out = start(FoldersApi::createFolder(*api, 0, "A", "", {}));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->errorAs<FormatError>());
  // Here the version is a string and the folder list is absent.
  answerNext("GET", "/api/v1/folders", {{"version", "1"}});
  auto read = start(FoldersApi::folders(*api));
  ASSERT_TRUE(waitReal([&] { return read->done; }));
  EXPECT_TRUE(read->errorAs<FormatError>());
}

}  // namespace
}  // namespace plimo::testing
