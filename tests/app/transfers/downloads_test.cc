// The download manager against the service double: the queue of two, cancel at every stage, the
// ".part" file and its clean-up, targets, reuse and failures.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/api/api_exception.h"
#include "app/transfers/downloads.h"
#include "tests/app/transfers/transfer_fixture.h"

namespace plimo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Adds to the transfer fixture the default download folder and helpers that hold requests at the
// service, so a test can stop a job at a chosen stage and look at it.
class DownloadsTest : public TransferTest {
 protected:
  void SetUp() override {
    // An override replaces the base SetUp, so it has to be called here or the service and account
    // would not be prepared.
    TransferTest::SetUp();
    dl = home.cache() / "plimochat" / "dl";
  }

  std::unique_ptr<Downloads> manager() { return downloadManager(); }

  // Holds every GET for a file until the test releases it. With `times` at 0 the rule is not used
  // up by one request: in the queue test it holds the first two and then the third.
  Rule holdFiles() {
    Rule rule;
    rule.method = "GET";
    rule.path = "/api/v1/files/*";
    rule.times = 0;
    rule.hold = true;
    return rule;
  }

  // The held request of a file id, or 0.
  int64_t heldFor(const std::string& fileId) {
    // Check the result before passing it on: release(0) lets go of everything held, so a 0 from
    // here would not mean "nothing" there.
    for (const HeldRequest& held : service.held()) {
      if (held.path.find("/api/v1/files/" + fileId) != std::string::npos) return held.id;
    }
    return 0;
  }

  // Begins waiting for the job's result at once; the outcome then tells by `done` whether it has
  // come, and holds the path or the error.
  std::shared_ptr<Outcome<fs::path>> resultOf(const std::shared_ptr<DownloadJob>& job) { return start(job->result()); }

  fs::path dl;
};

TEST_F(DownloadsTest, DefaultTargetFetchesTheFileIntoThePrivateFolder) {
  ChatFile file = addFile("báo cáo.pdf", 200000);
  auto downloads = manager();
  auto job = downloads->start(file);
  std::vector<DownloadPhase> phases;
  // Connected before the loop next runs, so the listener is there before the transfer makes
  // progress.
  job->progress()->changed().connect([&](const DownloadProgress& p) { phases.push_back(p.phase); });
  auto result = resultOf(job);
  ASSERT_TRUE(waitReal([&] { return result->done; }));

  const fs::path path = result->get();
  EXPECT_EQ(path, dl / file.id / "báo cáo.pdf");
  EXPECT_EQ(fileText(path), patternBytes(200000));
  // The list covers the whole folder, so it also proves that no ".part" file is left.
  EXPECT_EQ(filesUnder(dl), std::vector<std::string>{file.id + "/báo cáo.pdf"});
  // Both the common folder and the one of the file id are open to their owner only.
  EXPECT_EQ(modeOf(dl), 0700u);
  EXPECT_EQ(modeOf(dl / file.id), 0700u);
  EXPECT_EQ(job->progress()->value(), (DownloadProgress{DownloadPhase::done, 200000, 200000, ""}));
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.back(), DownloadPhase::done);
  // A finished job is no longer known by its file id, which is what lets a later start make a new
  // one.
  EXPECT_EQ(downloads->watch(file.id), nullptr);

  ASSERT_EQ(fileRequests().size(), 1u);
  EXPECT_EQ(fileRequests()[0].query, "download=1");
  EXPECT_EQ(fileRequests()[0].header("Authorization"), "Bearer " + me.token);
}

TEST_F(DownloadsTest, ThreeJobsRunTwoAtATimeInQueueOrder) {
  ChatFile a = addFile("a.bin", 1000), b = addFile("b.bin", 2000), c = addFile("c.bin", 3000);
  // The rule must be in place before the jobs start, or the small files could be finished before
  // anything is checked.
  service.addRule(holdFiles());
  auto downloads = manager();
  auto jobA = downloads->start(a), jobB = downloads->start(b), jobC = downloads->start(c);
  auto doneA = resultOf(jobA), doneB = resultOf(jobB), doneC = resultOf(jobC);

  // Two held requests mean that both places are taken; the third job must have sent nothing yet.
  ASSERT_TRUE(waitHeld(2));
  EXPECT_NE(heldFor(a.id), 0);
  EXPECT_NE(heldFor(b.id), 0);
  EXPECT_EQ(heldFor(c.id), 0);
  EXPECT_EQ(downloads->running(), 2u);
  EXPECT_EQ(downloads->waiting(), 1u);
  EXPECT_EQ(jobA->progress()->value().phase, DownloadPhase::running);
  EXPECT_EQ(jobC->progress()->value().phase, DownloadPhase::waiting);

  // The second job is let go first, to show that any finished job frees a place: the third starts
  // while the first is still held.
  service.release(heldFor(b.id));
  ASSERT_TRUE(waitReal([&] { return doneB->done && heldFor(c.id) != 0; }));
  EXPECT_FALSE(doneA->done);
  EXPECT_EQ(jobC->progress()->value().phase, DownloadPhase::running);

  // By now the first and the third job are held, and 0 releases both.
  service.release(0);
  service.clearRules();
  ASSERT_TRUE(waitReal([&] { return doneA->done && doneC->done; }));
  EXPECT_EQ(fileText(doneA->get()), patternBytes(1000));
  EXPECT_EQ(fileText(doneB->get()), patternBytes(2000));
  EXPECT_EQ(fileText(doneC->get()), patternBytes(3000));
  EXPECT_EQ(downloads->running(), 0u);
}

TEST_F(DownloadsTest, StartOfAFileWithAJobGivesThatJobWhateverTheTarget) {
  ChatFile a = addFile("a.bin", 10);
  service.addRule(holdFiles());
  auto downloads = manager();
  auto first = downloads->start(a);
  // The second target is ignored, because the running job for this file id is handed back as it
  // is.
  auto again = downloads->start(a, home.root() / "elsewhere.bin");
  EXPECT_EQ(first, again);
  EXPECT_EQ(downloads->watch(a.id), first->progress());
}

TEST_F(DownloadsTest, CancelWhileWaitingEndsAtOnceWithoutARequest) {
  ChatFile a = addFile("a.bin", 10), b = addFile("b.bin", 10), c = addFile("c.bin", 10);
  service.addRule(holdFiles());
  auto downloads = manager();
  auto jobA = downloads->start(a), jobB = downloads->start(b), jobC = downloads->start(c);
  std::vector<DownloadPhase> phases;
  jobC->progress()->changed().connect([&](const DownloadProgress& p) { phases.push_back(p.phase); });
  auto doneC = resultOf(jobC);
  ASSERT_TRUE(waitHeld(2));

  // No loop turn lies between this call and the checks below: a waiting job has nothing to stop,
  // so its phase, its end and its removal from the manager are all in place when cancel() returns.
  // Only the awaited result needs the loop.
  downloads->cancel(c.id);
  EXPECT_EQ(phases, std::vector<DownloadPhase>{DownloadPhase::cancelled});
  EXPECT_TRUE(jobC->finished());
  EXPECT_EQ(downloads->watch(c.id), nullptr);
  ASSERT_TRUE(waitReal([&] { return doneC->done; }));
  EXPECT_TRUE(doneC->errorAs<DownloadCancelled>());

  service.release(0);
  // Without this the new download of the third file further down would be held as well.
  service.clearRules();
  auto doneA = resultOf(jobA), doneB = resultOf(jobB);
  ASSERT_TRUE(waitReal([&] { return doneA->done && doneB->done; }));
  for (const LoggedRequest& request : fileRequests()) EXPECT_EQ(request.rawPath.find(c.id), std::string::npos);
  // A finished job leaves its place: a new start makes a new job.
  auto fresh = downloads->start(c);
  // The old job stays cancelled for whoever still holds it; only the manager has let it go.
  EXPECT_NE(fresh, jobC);
  auto doneFresh = resultOf(fresh);
  ASSERT_TRUE(waitReal([&] { return doneFresh->done; }));
  EXPECT_EQ(fileText(doneFresh->get()), patternBytes(10));
}

TEST_F(DownloadsTest, CancelWhileTheBodyStreamsLeavesNoPartAndNoTarget) {
  ChatFile file = addFile("report.pdf", 300000);
  // The body is held open at its end, so the job can have every byte and still not be finished.
  holdBodyOf(file, 4);
  auto downloads = manager();
  const fs::path chosen = home.root() / "out" / "report.pdf";
  auto job = downloads->start(file, chosen);
  auto done = resultOf(job);
  // All bytes are counted but the answer has not ended, so the data is still under the ".part"
  // name and the cancel comes at the last moment before completion.
  ASSERT_TRUE(waitReal([&] { return job->received() == 300000; })) << job->received();
  EXPECT_TRUE(fs::exists(home.root() / "out" / "report.pdf.part"));

  job->cancel();
  ASSERT_TRUE(waitReal([&] { return done->done; }));
  EXPECT_TRUE(done->errorAs<DownloadCancelled>());
  EXPECT_EQ(job->progress()->value().phase, DownloadPhase::cancelled);
  // A cancel is no failure, so it leaves no error text.
  EXPECT_EQ(job->progress()->value().error, "");
  EXPECT_TRUE(filesUnder(home.root() / "out").empty());
  // The reserved name must be given back too, or a later job could not use this target.
  EXPECT_FALSE(reservations->holdsTarget(chosen));
}

TEST_F(DownloadsTest, CancelBeforeTheAnswerAbortsTheRequest) {
  ChatFile file = addFile("a.bin", 100);
  service.addRule(holdFiles());
  auto downloads = manager();
  auto job = downloads->start(file, home.root() / "a.bin");
  auto done = resultOf(job);
  // The request has reached the service and gets no answer. The job can therefore end only because
  // the cancel aborts the request; nothing is released here.
  ASSERT_TRUE(waitHeld(1));
  downloads->cancel(file.id);
  ASSERT_TRUE(waitReal([&] { return done->done; }));
  EXPECT_TRUE(done->errorAs<DownloadCancelled>());
  EXPECT_FALSE(fs::exists(home.root() / "a.bin"));
  EXPECT_FALSE(fs::exists(home.root() / "a.bin.part"));
}

TEST_F(DownloadsTest, ABodyCutShortFailsAndLeavesNothing) {
  ChatFile file = addFile("a.bin", 100000);
  Rule cut;
  cut.method = "GET";
  cut.path = "/api/v1/files/" + file.id;
  // The stream is dropped before its proper end, so the job must not take what has arrived for a
  // complete file.
  cut.stream = Rule::Stream{{}, 2, 0, false, /*dropEnd=*/true};
  service.addRule(cut);
  auto downloads = manager();
  auto job = downloads->start(file, home.root() / "got" / "a.bin");
  auto done = resultOf(job);
  ASSERT_TRUE(waitReal([&] { return done->done; }));
  EXPECT_TRUE(done->errorAs<DownloadFailed>());
  EXPECT_EQ(job->progress()->value().phase, DownloadPhase::failed);
  // Only the presence of an error text is checked, not its wording.
  EXPECT_NE(job->progress()->value().error, "");
  EXPECT_TRUE(filesUnder(home.root() / "got").empty());
}

TEST_F(DownloadsTest, AnErrorAnswerFailsWithTheServiceError) {
  ChatFile file = addFile("a.bin", 10);
  // The id is changed after the file was added, so the service knows no file by it and answers
  // 404.
  file.id = "missing";
  auto downloads = manager();
  auto job = downloads->start(file);
  auto done = resultOf(job);
  ASSERT_TRUE(waitReal([&] { return done->done; }));
  auto error = done->errorAs<ApiException>();
  // The service's own exception reaches the caller as it is, with its status, and is not turned
  // into a DownloadFailed.
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status, 404);
  EXPECT_EQ(job->progress()->value().error, error->error);
  EXPECT_TRUE(filesUnder(dl).empty());
}

TEST_F(DownloadsTest, ARequestedTargetNeverOverwritesAnExistingFile) {
  ChatFile file = addFile("report.pdf", 500);
  const fs::path folder = home.root() / "Tải xuống";
  writeText(folder / "report.pdf", "mine");
  // "report (2).pdf" itself is free, but its ".part" name is not, and a job needs both. So 2 is
  // passed over and 3 is taken.
  writeText(folder / "report (2).pdf.part", "someone else's");
  auto downloads = manager();
  auto job = downloads->start(file, folder / "report.pdf");
  auto done = resultOf(job);
  ASSERT_TRUE(waitReal([&] { return done->done; }));
  EXPECT_EQ(done->get(), folder / "report (3).pdf");
  // After the choice target() gives the name really used, not the one asked for.
  EXPECT_EQ(job->target(), folder / "report (3).pdf");
  EXPECT_EQ(fileText(folder / "report.pdf"), "mine");
  EXPECT_EQ(fileText(folder / "report (3).pdf"), patternBytes(500));
  EXPECT_EQ(filesUnder(folder), (std::vector<std::string>{"report (2).pdf.part", "report (3).pdf", "report.pdf"}));
}

// Something that appears at the chosen name after the name was chosen (while the body streams) is
// never replaced: the placeholder is created only where nothing is.
TEST_F(DownloadsTest, WhatAppearsAtTheChosenTargetMeanwhileIsNeverReplaced) {
  struct Case {
    const char* name;
    bool link;
  } cases[] = {{"a file", false}, {"a link to a file elsewhere", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatFile file = addFile("report.pdf", 300000);
    holdBodyOf(file, 3);
    const fs::path folder = home.root() / (c.link ? "linked" : "plain");
    const fs::path target = folder / "report.pdf";
    const fs::path elsewhere = home.root() / "elsewhere.pdf";
    auto downloads = manager();
    auto job = downloads->start(file, target);
    auto done = resultOf(job);
    // At this point the target name has been chosen and the body is complete but still open, so
    // whatever is created now comes between the choice and the final step.
    ASSERT_TRUE(waitReal([&] { return job->received() == 300000; }));
    if (c.link) {
      writeText(elsewhere, "theirs");
      // A link could go wrong in two ways: writing through it would change the file elsewhere, and
      // renaming over it would remove the link. Both are checked below.
      fs::create_symlink(elsewhere, target);
    } else {
      writeText(target, "mine");
    }
    service.release(0);
    ASSERT_TRUE(waitReal([&] { return done->done; }));
    auto error = done->errorAs<DownloadFailed>();
    ASSERT_TRUE(error);
    EXPECT_EQ(job->progress()->value().phase, DownloadPhase::failed);
    // symlink_status looks at the entry itself, so even a link that leads nowhere would be noticed
    // here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "report.pdf.part")));
    if (c.link) {
      EXPECT_TRUE(fs::is_symlink(target));
      EXPECT_EQ(fileText(elsewhere), "theirs");
    } else {
      EXPECT_EQ(fileText(target), "mine");
    }
    // The rule belongs to this round's file; the next round adds a file and a rule of its own.
    service.clearRules();
  }
}

TEST_F(DownloadsTest, TwoRunningJobsNeverShareATarget) {
  ChatFile a = addFile("a.bin", 100), b = addFile("b.bin", 200);
  service.addRule(holdFiles());
  auto downloads = manager();
  const fs::path target = home.root() / "same.bin";
  auto jobA = downloads->start(a, target);
  // The first job must have its target before the second starts, or it would be open which of them
  // gets the plain name.
  ASSERT_TRUE(waitHeld(1));
  auto jobB = downloads->start(b, target);
  ASSERT_TRUE(waitHeld(2));
  EXPECT_EQ(jobA->target(), target);
  EXPECT_EQ(jobB->target(), home.root() / "same (2).bin");
  // Clearing the rules does not let go of what is already held; the release on the next line does.
  service.clearRules();
  service.release(0);
  auto doneA = resultOf(jobA), doneB = resultOf(jobB);
  ASSERT_TRUE(waitReal([&] { return doneA->done && doneB->done; }));
  EXPECT_EQ(fileText(target), patternBytes(100));
  EXPECT_EQ(fileText(home.root() / "same (2).bin"), patternBytes(200));
}

TEST_F(DownloadsTest, ACompleteDefaultFileOfTheRightSizeIsReusedWithoutARequest) {
  ChatFile file = addFile("a.bin", 6);
  // "ready!" is 6 bytes, the size of the file, but not the service's content. Finding it in the
  // result shows that the size alone decides on reuse.
  writeText(dl / file.id / "a.bin", "ready!");
  auto downloads = manager();
  auto job = downloads->start(file);
  auto done = resultOf(job);
  ASSERT_TRUE(waitReal([&] { return done->done; }));
  EXPECT_EQ(fileText(done->get()), "ready!");
  // A reused file ends with the same progress as a fetched one, with all its bytes counted as
  // received.
  EXPECT_EQ(job->progress()->value(), (DownloadProgress{DownloadPhase::done, 6, 6, ""}));
  EXPECT_TRUE(fileRequests().empty());
}

TEST_F(DownloadsTest, ADefaultFileOfAnotherSizeIsFetchedAgainAndReplaced) {
  ChatFile file = addFile("a.bin", 6000);
  writeText(dl / file.id / "a.bin", "stale");
  // In the default folder a leftover ".part" does not lead to another number, as it does for a
  // requested target: the file keeps its plain name and the leftover is gone afterwards.
  writeText(dl / file.id / "a.bin.part", "left by a crash");
  auto downloads = manager();
  auto job = downloads->start(file);
  auto done = resultOf(job);
  ASSERT_TRUE(waitReal([&] { return done->done; }));
  EXPECT_EQ(fileText(done->get()), patternBytes(6000));
  EXPECT_EQ(filesUnder(dl), std::vector<std::string>{file.id + "/a.bin"});
  EXPECT_EQ(fileRequests().size(), 1u);
}

TEST_F(DownloadsTest, AHostileNameAndIdStayInsideTheirFolder) {
  ChatFile file = addFile("../../escape.sh", 10);
  auto downloads = manager();
  auto job = downloads->start(file);
  auto done = resultOf(job);
  ASSERT_TRUE(waitReal([&] { return done->done; }));
  // The slashes become '_', which gives ".._.._escape.sh"; trimming the leading dots then leaves
  // "_.._escape.sh", a single name inside the folder.
  EXPECT_EQ(done->get(), dl / file.id / "_.._escape.sh");
}

TEST_F(DownloadsTest, ALinkPlantedAsTheFolderIsNotFollowed) {
  ChatFile file = addFile("a.bin", 10);
  const fs::path elsewhere = home.root() / "elsewhere";
  fs::create_directories(elsewhere);
  // Only the parent is made, since the link has to take the place of the folder itself.
  fs::create_directories(dl.parent_path());
  fs::create_directory_symlink(elsewhere, dl);
  auto downloads = manager();
  auto job = downloads->start(file);
  auto done = resultOf(job);
  ASSERT_TRUE(waitReal([&] { return done->done; }));
  // The job fails instead of writing through the link, and the folder it leads to stays empty.
  EXPECT_TRUE(done->errorAs<DownloadFailed>());
  EXPECT_TRUE(filesUnder(elsewhere).empty());
}

TEST_F(DownloadsTest, ADefaultTargetHeldByAnotherManagerIsBusy) {
  ChatFile file = addFile("a.bin", 10);
  service.addRule(holdFiles());
  auto first = manager();
  auto second = manager();
  auto running = first->start(file);
  // The first manager must hold the target before the second asks for it.
  ASSERT_TRUE(waitHeld(1));
  auto job = second->start(file);
  auto done = resultOf(job);
  ASSERT_TRUE(waitReal([&] { return done->done; }));
  auto error = done->errorAs<DownloadFailed>();
  ASSERT_TRUE(error);
  // A default target gets no number when it is taken, unlike a requested one, so the second job
  // can only fail. The first goes on undisturbed.
  EXPECT_STREQ(error->what(), "Download target is busy");
  EXPECT_EQ(job->progress()->value().error, "Download target is busy");
  EXPECT_FALSE(running->finished());
}

TEST_F(DownloadsTest, DroppingTheManagerCleansUpARunningJob) {
  ChatFile file = addFile("a.bin", 300000);
  holdBodyOf(file, 3);
  auto downloads = manager();
  const fs::path target = home.root() / "keep" / "a.bin";
  auto job = downloads->start(file, target);
  auto done = resultOf(job);
  ASSERT_TRUE(waitReal([&] { return job->received() > 0; }));
  // The test still holds the job, so the job outlives its manager. Its result must come all the
  // same, or whoever awaits it would wait forever.
  downloads.reset();
  ASSERT_TRUE(waitReal([&] { return done->done; }));
  EXPECT_TRUE(done->errorAs<DownloadCancelled>());
  // Gives the loop time for any clean-up that is still under way before the folder and the
  // reservation are checked.
  scope.settle(30);
  EXPECT_TRUE(filesUnder(home.root() / "keep").empty());
  EXPECT_FALSE(reservations->holdsTarget(target));
}

// ---- Stale ".part" files -----------------------------------------------------------------------

void setModified(const fs::path& path, int64_t ms) {
  // Splits milliseconds into seconds and nanoseconds: 86400001 becomes 86400 s and 1000000 ns. The
  // time must not be negative, since the remainder would then give an invalid nanosecond part.
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ms / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1000000;
  // AT_SYMLINK_NOFOLLOW sets the time of a link itself, not of the file it leads to; the test with
  // the old link depends on this.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST_F(DownloadsTest, TheSweepDeletesOnlyPartFilesOlderThanADay) {
  // Ages are counted from the fixture's clock, so the file times have to be set relative to it and
  // not to the system's time.
  const int64_t now = clock.wallMs();
  const fs::path older = dl / "x" / "older.pdf.part";
  const fs::path exactlyADay = dl / "x" / "day.pdf.part";
  const fs::path complete = dl / "y" / "old.pdf";
  const fs::path fresh = dl / "fresh.part";
  for (const auto& path : {older, exactlyADay, complete, fresh}) writeText(path, "x");
  // A day is 86400000 ms. One millisecond more is deleted and exactly a day is kept, so the limit
  // itself still counts as fresh.
  setModified(older, now - 86400001);
  setModified(exactlyADay, now - 86400000);
  // Far beyond the limit for ".part" files, but exactly at the ten days for complete ones, so it
  // stays.
  setModified(complete, now - 10 * 86400000LL);
  setModified(fresh, now - 1000);
  fs::create_symlink(older, dl / "link.part");

  auto downloads = manager();
  // The sweep started with the manager is still running: this joins it.
  EXPECT_EQ(finish(downloads->sweepStale()), 1);
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(exactlyADay));
  EXPECT_TRUE(fs::exists(complete));
  EXPECT_TRUE(fs::exists(fresh));
  // The file behind the link has just been deleted, so exists(), which follows links, would say
  // false although the link is still there.
  EXPECT_TRUE(fs::is_symlink(dl / "link.part"));
  EXPECT_EQ(finish(downloads->sweepStale()), 0);
}

TEST_F(DownloadsTest, TheSweepDeletesCompleteDownloadsOlderThanTenDays) {
  const int64_t now = clock.wallMs();
  const int64_t tenDays = 10 * 86400000LL;
  const fs::path older = dl / "x" / "older.pdf";
  const fs::path exactlyTenDays = dl / "y" / "ten.pdf";
  const fs::path elsewhere = home.root() / "mine.pdf";
  for (const auto& path : {older, exactlyTenDays, elsewhere}) writeText(path, "x");
  // One millisecond past the ten days, against exactly ten days in the next line: only the first
  // goes.
  setModified(older, now - tenDays - 1);
  setModified(exactlyTenDays, now - tenDays);
  setModified(elsewhere, now - 2 * tenDays);
  fs::create_symlink(elsewhere, dl / "y" / "link.pdf");
  // The link and its file are both twenty days old, so age does not spare them: the link stays
  // because it is a link, and the file because it lies outside the folder.
  setModified(dl / "y" / "link.pdf", now - 2 * tenDays);

  auto downloads = manager();
  EXPECT_EQ(finish(downloads->sweepStale()), 1);
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(exactlyTenDays));
  EXPECT_TRUE(fs::is_symlink(dl / "y" / "link.pdf"));
  EXPECT_TRUE(fs::exists(elsewhere));
}

TEST_F(DownloadsTest, TheSweepSparesTheCompleteFileThatARunningJobReplaces) {
  ChatFile file = addFile("a.bin", 6000);
  service.addRule(holdFiles());
  auto downloads = manager();
  EXPECT_EQ(finish(downloads->sweepStale()), 0);  // the first sweep, before the file is there
  const fs::path old = dl / file.id / "a.bin";
  // These 15 bytes do not match the size of 6000, so the job fetches the file instead of reusing
  // it and the old one stays in place meanwhile.
  writeText(old, "of another size");
  // Eleven days is past the limit, so the sweep would delete the file if no running job had it as
  // its target.
  setModified(old, clock.wallMs() - 11 * 86400000LL);
  auto job = downloads->start(file);
  // The held request shows that the job is running and has its target before the sweep begins.
  ASSERT_TRUE(waitHeld(1));
  EXPECT_EQ(finish(downloads->sweepStale()), 0);
  EXPECT_TRUE(fs::exists(old));
}

TEST_F(DownloadsTest, TheSweepSparesThePartFileOfARunningJob) {
  ChatFile file = addFile("a.bin", 300000);
  holdBodyOf(file, 3);
  auto downloads = manager();
  auto job = downloads->start(file);
  // Every byte is written (the answer stays open): nothing touches the file's time any more.
  ASSERT_TRUE(waitReal([&] { return job->received() == 300000; }));
  const fs::path part = dl / file.id / "a.bin.part";
  ASSERT_TRUE(fs::exists(part));
  // Two days is past the one-day limit for ".part" files, so only the running job keeps this one
  // from being deleted.
  setModified(part, clock.wallMs() - 2 * 86400000LL);
  EXPECT_EQ(finish(downloads->sweepStale()), 0);
  EXPECT_TRUE(fs::exists(part));
}

TEST_F(DownloadsTest, NoFolderMeansNothingToSweep) {
  auto downloads = manager();
  EXPECT_EQ(finish(downloads->sweepStale()), 0);
  // The sweep must not create the folder just to look into it.
  EXPECT_FALSE(fs::exists(dl));
}

}  // namespace
}  // namespace plimo::testing
