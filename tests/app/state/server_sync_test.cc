// ServerSync on the virtual clock: frame classification against the mark, the gap wait, the
// catch-up loop over difference pages, full reloads, the retry schedule of sync jobs and disposal;
// and one catch-up against the service double.

#include "app/state/server_sync.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/api/api_exception.h"
#include "app/api/chats_api.h"
#include "app/records/difference.h"
#include "tests/app/api/api_fixture.h"
#include "tests/app/api/endpoint_fixture.h"

namespace plimo {

// Readable failures.
void PrintTo(const SyncMark& mark, std::ostream* out) { *out << "(" << mark.epoch << ", " << mark.pts << ")"; }
// Both printers sit in plimo, the namespace of the types, because gtest finds PrintTo by
// argument-dependent lookup. Inside the testing namespaces they would not be found and failures
// would print raw bytes.
void PrintTo(SyncVerdict verdict, std::ostream* out) { *out << (verdict == SyncVerdict::fresh ? "fresh" : "stale"); }

namespace testing {
namespace {

using async::Millis;

// Takes Json rather than integers so that a row can pass text, a fraction or null. `pts` is the
// position after the frame and `count` the positions it covers, so frame(13, 1) runs from 12 to 13
// and frame(12, 2) from 10 to 12.
Json frame(const Json& pts, const Json& count) {
  Json f{{"type", "message"}, {"pts", pts}, {"pts_count", count}};
  return f;
}

// Only builds well-formed greetings. The rows that need a broken one, without a sync or with a
// text pts, spell their Json out.
Json hello(const std::string& epoch, int64_t pts) {
  return Json{{"type", "hello"}, {"sync", Json{{"epoch", epoch}, {"pts", pts}}}};
}

// Sets the mark and the more flag and leaves the rest at its defaults. A test that needs a reset
// page sets that flag itself.
Difference page(const std::string& epoch, int64_t pts, bool more = false) {
  Difference d;
  d.mark = SyncMark{epoch, pts};
  d.more = more;
  return d;
}

// The keeper over a fake origin: every difference request is recorded with the virtual time it was
// made at and answered by `script` at once, or, without a script, kept open until the test answers
// it. Reloads and the unsupported notice are counted; a reload hands `reloadMark` back when set.
class ServerSyncTest : public LoopTest {
 protected:
  // One recorded request. `answer` stays unused when a script replies; without one it is the
  // handle through which the test settles the request.
  struct Fetch {
    SyncMark from;
    int64_t atMs = 0;
    async::Deferred<Difference> answer;
  };

  ServerSyncTest() { make(); }

  // Gives table tests a new keeper for each row. The old keeper goes first, before the records its
  // hooks write to are cleared. `script`, `reloadMark` and the clock keep their values, so a row
  // that depends on them has to set them itself.
  void make() {
    sync.reset();
    fetches.clear();
    applied.clear();
    reloads = 0;
    unsupportedCalls = 0;
    ServerSync::Hooks hooks;
    // The request is recorded before anything can fail, so a script that throws still counts as a
    // request. Its exception leaves through the task, the way a failed call would.
    hooks.fetch = [this](SyncMark from) -> async::Task<Difference> {
      fetches.push_back(Fetch{from, clock.monotonicMs(), {}});
      if (script) co_return script(from);
      // A copy, not a reference: a later request may grow `fetches` and move its elements while
      // this coroutine is suspended. Copies share one result, so resolving the recorded one wakes
      // this wait.
      async::Deferred<Difference> answer = fetches.back().answer;
      co_return co_await answer.wait();
    };
    hooks.apply = [this](const Difference& d) -> async::Task<void> {
      applied.push_back(d);
      co_return;
    };
    // A reload has no return value; it reports the new mark by calling back into took(). Without
    // `reloadMark` the keeper gets no mark from it, and an unsupported origin stays unsupported.
    hooks.reload = [this]() -> async::Task<void> {
      ++reloads;
      if (reloadMark) sync->took(*reloadMark);
      co_return;
    };
    hooks.onUnsupported = [this] { ++unsupportedCalls; };
    sync = std::make_unique<ServerSync>(clock, std::move(hooks));
  }

  // Gives -1 when there is no mark and drops the epoch. Tests in which the epoch can change
  // compare the whole mark instead.
  int64_t markPts() const { return sync->mark() ? sync->mark()->pts : -1; }
  std::vector<int64_t> fetchTimes() const {
    std::vector<int64_t> times;
    for (const Fetch& f : fetches) times.push_back(f.atMs);
    return times;
  }
  // Indexes follow the order of the requests. The drain runs what the answer sets off, including a
  // follow-up request, without moving the virtual time. A failed assertion here leaves only this
  // helper, not the test.
  void answer(size_t index, Difference d) {
    ASSERT_LT(index, fetches.size());
    fetches[index].answer.resolve(std::move(d));
    clock.drain();
  }
  // Detached: nobody sees how the run ends. Tests that check the end of a catch-up hold on to
  // start(completed(...)) instead.
  void startCatchUp() { async::spawn(sync->catchUp(), "test"); }
  // Takes `mark` and runs a catch-up as far as it goes without the test.
  void catchUpFrom(const SyncMark& mark) {
    // The mark comes first because the request is made from it; the expected `from` values rely on
    // that.
    sync->took(mark);
    startCatchUp();
    clock.drain();
  }

  std::function<Difference(const SyncMark&)> script;
  // Two levels: the outer one empty means that a reload hands back nothing, the inner one empty
  // would mean that it calls took() with no mark, which turns the origin unsupported.
  std::optional<std::optional<SyncMark>> reloadMark;
  std::vector<Fetch> fetches;
  std::vector<Difference> applied;
  int reloads = 0;
  int unsupportedCalls = 0;
  // Declared last so that it is destroyed first: its hooks write to the members above through
  // `this`.
  std::unique_ptr<ServerSync> sync;
};

// ---- Classification ---------------------------------------------------------------------------------

TEST_F(ServerSyncTest, ClassifiesFramesAgainstTheMarkAndChainsStoredGaps) {
  struct Step {
    Json frame;
    SyncVerdict verdict;
    int64_t markAfter;
  };
  // The count defaults to 0, so each row without a number also claims that its frames leave no gap
  // open. One second is long enough to show one, as the gap wait ends at 400 ms.
  struct Case {
    std::string name;
    std::vector<Step> steps;
    size_t fetchesWithinASecond = 0;
  };
  const SyncVerdict fresh = SyncVerdict::fresh;
  const SyncVerdict stale = SyncVerdict::stale;
  // Rows start at mark 10. In the chain row, frame(13, 1) covers 12 to 13 and frame(15, 2) covers
  // 13 to 15; both are stored. Then frame(12, 2) covers 10 to 12 and the mark runs through 13 to
  // 15. In the replacing row, 13 and 14 both start at 12, and the later end, 14, wins. A count of
  // 8 at pts 5 would start at -3, so that frame is no replay although 5 lies below the mark.
  std::vector<Case> cases = {
      {"the next position moves the mark", {{frame(11, 1), fresh, 11}, {frame(12, 1), fresh, 12}}},
      {"a replay is stale", {{frame(10, 1), stale, 10}, {frame(4, 2), stale, 10}}},
      {"a gap filled within the wait moves the mark through it", {{frame(13, 1), fresh, 10}, {frame(12, 2), fresh, 13}}},
      {"a later frame from the same start replaces the stored one",
       {{frame(13, 1), fresh, 10}, {frame(14, 2), fresh, 10}, {frame(12, 2), fresh, 14}}},
      {"stored gaps chain", {{frame(13, 1), fresh, 10}, {frame(15, 2), fresh, 10}, {frame(12, 2), fresh, 15}}},
      {"an open gap asks for one difference", {{frame(13, 1), fresh, 10}}, 1},
      // A negative count names no range: stored as a gap (from 17 to 12) it would start a catch-up,
      // and a later frame reaching its start would leave the mark behind that frame.
      {"a negative count is malformed", {{frame(12, -5), fresh, 10}}},
      {"a malformed frame never holds the mark behind an applied one",
       {{frame(20, -5), fresh, 10}, {frame(25, 15), fresh, 25}, {frame(22, 1), stale, 25}}},
      {"a count above pts is malformed, not stale", {{frame(5, 8), fresh, 10}, {frame(11, 12), fresh, 10}}},
      {"pts and pts_count must be integers",
       {{frame("11", 1), fresh, 10},
        {frame(11.5, 1), fresh, 10},
        {frame(11, nullptr), fresh, 10},
        {Json{{"type", "message"}, {"pts", 11}}, fresh, 10},
        {frame(11, 1), fresh, 11}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stored gaps and a running gap wait belong to the keeper, so reusing it would let one row
    // leak into the next.
    make();
    // Answers with the mark it was asked from: a catch-up is counted in `fetches` but cannot move
    // the mark and disturb the row's figures.
    script = [](const SyncMark& from) { return page(from.epoch, from.pts); };
    sync->took(SyncMark{"e", 10});
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.frame.dump());
      EXPECT_EQ(sync->event(step.frame), step.verdict);
      EXPECT_EQ(markPts(), step.markAfter);
    }
    clock.advance(Millis(1000));
    EXPECT_EQ(fetches.size(), c.fetchesWithinASecond);
  }
}

TEST_F(ServerSyncTest, FramesAreFreshAndUntouchedWhileTheMarkIsUnknownOrTheKeeperDisposed) {
  // Without a mark there is nothing to compare with, so the frame passes as fresh. The keeper must
  // not adopt the frame's pts as its mark, since earlier frames may not have arrived.
  EXPECT_EQ(sync->event(frame(3, 1)), SyncVerdict::fresh);
  EXPECT_FALSE(sync->mark().has_value());
  sync->took(SyncMark{"e", 10});
  sync->dispose();
  // With mark 10 this frame would normally be stale and the next one would open a gap. After
  // dispose() both are fresh, and the second that follows brings no request.
  EXPECT_EQ(sync->event(frame(5, 1)), SyncVerdict::fresh);
  EXPECT_EQ(sync->event(frame(13, 1)), SyncVerdict::fresh);
  clock.advance(Millis(1000));
  EXPECT_EQ(markPts(), 10);
  EXPECT_TRUE(fetches.empty());
}

// ---- The gap wait -----------------------------------------------------------------------------------

TEST_F(ServerSyncTest, ALoneGapAsksForExactlyOneDifferenceAt400Ms) {
  script = [](const SyncMark&) { return page("e", 15); };
  sync->took(SyncMark{"e", 10});
  EXPECT_EQ(sync->event(frame(13, 1)), SyncVerdict::fresh);
  clock.advance(Millis(200));
  EXPECT_EQ(sync->event(frame(15, 1)), SyncVerdict::fresh);  // a second gap does not restart the wait
  // 200 + 199 is 399 ms after the first gap, the last moment without a request. Had the second gap
  // restarted the wait, the request would come at 600 ms instead of 400.
  clock.advance(Millis(199));
  EXPECT_TRUE(fetches.empty());
  clock.advance(Millis(1));
  ASSERT_EQ(fetchTimes(), std::vector<int64_t>{400});
  EXPECT_EQ(fetches[0].from, (SyncMark{"e", 10}));
  // The page ends at 15, past both stored frames. Two idle minutes show that neither of them
  // starts another wait or request.
  clock.advance(Millis(120000));
  EXPECT_EQ(fetches.size(), 1u);
  EXPECT_EQ(applied.size(), 1u);
  EXPECT_EQ(markPts(), 15);
}

TEST_F(ServerSyncTest, ACatchUpThatStartsDuringTheGapWaitCoversTheGap) {
  sync->took(SyncMark{"e", 10});
  EXPECT_EQ(sync->event(frame(13, 1)), SyncVerdict::fresh);
  clock.advance(Millis(100));
  // The greeting's pts 13 differs from mark 10, so the catch-up starts at 100 ms, while the gap
  // wait would end at 400 ms. With no script the request stays open until it is answered at 150
  // ms.
  sync->hello(hello("e", 13));
  clock.drain();
  ASSERT_EQ(fetchTimes(), std::vector<int64_t>{100});
  clock.advance(Millis(50));
  answer(0, page("e", 13));
  EXPECT_EQ(markPts(), 13);
  // Runs past the 400 ms at which the gap wait would have ended. It must find the gap covered and
  // send nothing.
  clock.advance(Millis(120000));
  EXPECT_EQ(fetches.size(), 1u);
}

TEST_F(ServerSyncTest, NoGapWaitStartsWhileAFailedCatchUpIsOwed) {
  // The return type is written out because a lambda that only throws would deduce void, which does
  // not convert to the script's type.
  script = [](const SyncMark&) -> Difference { throw ApiException(503, "busy"); };
  catchUpFrom(SyncMark{"e", 10});
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_TRUE(sync->owes("difference"));
  script = [](const SyncMark&) { return page("e", 13); };
  // A gap wait would ask at 400 ms. As the failed catch-up is already due at 5000 ms and will
  // cover this gap too, that retry stays the only request.
  EXPECT_EQ(sync->event(frame(13, 1)), SyncVerdict::fresh);
  clock.advance(Millis(4999));
  EXPECT_EQ(fetches.size(), 1u);
  clock.advance(Millis(1));
  EXPECT_EQ(fetchTimes(), (std::vector<int64_t>{0, 5000}));
  EXPECT_EQ(markPts(), 13);
  EXPECT_FALSE(sync->owes("difference"));
}

// ---- The catch-up loop ------------------------------------------------------------------------------

TEST_F(ServerSyncTest, CatchUpCallsDuringAPassCostOneMorePass) {
  sync->took(SyncMark{"e", 10});
  // Calls before the loop has started join it without another pass.
  auto first = start(LoopTest::completed(sync->catchUp()));
  auto joined = start(LoopTest::completed(sync->catchUp()));
  clock.drain();
  // Both calls came before the loop ran, and together they cost one request.
  ASSERT_EQ(fetches.size(), 1u);
  std::vector<std::shared_ptr<Outcome<bool>>> during;
  // These three arrive while the first request is open, so its answer may predate what they ask
  // about. They share one further pass instead of getting one each.
  for (int i = 0; i < 3; ++i) during.push_back(start(LoopTest::completed(sync->catchUp())));
  answer(0, page("e", 11));
  ASSERT_EQ(fetches.size(), 2u);
  EXPECT_EQ(fetches[1].from, (SyncMark{"e", 11}));
  // The first caller is released only when the extra pass has ended too, not after the page it
  // originally waited for.
  EXPECT_FALSE(first->done);
  answer(1, page("e", 12));
  clock.advance(Millis(120000));
  EXPECT_EQ(fetches.size(), 2u);
  EXPECT_TRUE(first->done && joined->done);
  for (const auto& d : during) EXPECT_TRUE(d->done);
  EXPECT_EQ(markPts(), 12);
}

TEST_F(ServerSyncTest, PagesFollowTheMoreFlagAndAPageBehindLiveFramesKeepsTheMark) {
  catchUpFrom(SyncMark{"e", 10});
  ASSERT_EQ(fetches.size(), 1u);
  // The more flag makes the loop ask again at once, from the mark of the page just applied, with
  // no wait in between.
  answer(0, page("e", 20, true));
  ASSERT_EQ(fetches.size(), 2u);
  EXPECT_EQ(fetches[1].from, (SyncMark{"e", 20}));
  // Live frames move the mark on while the last page is on its way.
  EXPECT_EQ(sync->event(frame(21, 1)), SyncVerdict::fresh);
  EXPECT_EQ(sync->event(frame(22, 1)), SyncVerdict::fresh);
  // The page ends at 21 while live frames have taken the mark to 22. It is still applied, but the
  // mark must stay: going back to 21 would let a replay of frame 22 pass as fresh.
  answer(1, page("e", 21));
  EXPECT_EQ(applied.size(), 2u);
  EXPECT_EQ(markPts(), 22);
  EXPECT_EQ(fetches.size(), 2u);
  EXPECT_FALSE(sync->owes("difference"));
}

TEST_F(ServerSyncTest, MorePagesThatNeverMoveOnAreRetriedNotRequestedForEver) {
  int calls = 0;
  // The page says there is more but stays at the position it was asked from. The script replies at
  // once, so a loop that followed the flag blindly would never let the drain return.
  script = [&](const SyncMark& from) -> Difference {
    if (++calls > 5) throw ApiException(503, "stop");  // bounds the test without the guard
    return page(from.epoch, from.pts, true);
  };
  catchUpFrom(SyncMark{"e", 10});
  EXPECT_EQ(fetches.size(), 1u);
  EXPECT_TRUE(sync->owes("difference"));
  clock.advance(Millis(5000));
  // One request for each attempt: a page without progress counts as a failure and waits for the 5
  // s retry.
  EXPECT_EQ(fetchTimes(), (std::vector<int64_t>{0, 5000}));
}

TEST_F(ServerSyncTest, HelloCatchesUpOnlyWhenTheServerMovedOn) {
  struct Case {
    std::string name;
    std::optional<SyncMark> mark;
    Json greeting;
    std::vector<SyncMark> fetchedFrom;
    int reloads;
    std::optional<std::string> pendingEpoch;
    bool unsupported;
  };
  std::vector<Case> cases = {
      {"the mark itself", SyncMark{"e", 10}, hello("e", 10), {}, 0, std::nullopt, false},
      {"same epoch, other pts", SyncMark{"e", 10}, hello("e", 14), {{"e", 10}}, 0, std::nullopt, false},
      {"another epoch catches up from the old mark", SyncMark{"e", 10}, hello("f", 3), {{"e", 10}}, 0, "f", false},
      {"no mark yet", std::nullopt, hello("e", 10), {}, 1, std::nullopt, false},
      {"no sync", SyncMark{"e", 10}, Json{{"type", "hello"}}, {}, 1, std::nullopt, true},
      {"a sync whose pts is text", SyncMark{"e", 10}, Json{{"type", "hello"}, {"sync", {{"epoch", "e"}, {"pts", "10"}}}},
       {}, 1, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    // Replies in the epoch of the request. In the row that announces "f" the new epoch's mark
    // therefore never arrives, and pendingEpoch() still holds "f" at the end.
    script = [](const SyncMark& from) { return page(from.epoch, from.pts); };
    if (c.mark) sync->took(*c.mark);
    sync->hello(c.greeting);
    // One second stays below the first retry at 5 s, so only what the greeting itself set off is
    // counted.
    clock.advance(Millis(1000));
    std::vector<SyncMark> from;
    for (const Fetch& f : fetches) from.push_back(f.from);
    EXPECT_EQ(from, c.fetchedFrom);
    EXPECT_EQ(reloads, c.reloads);
    EXPECT_EQ(sync->pendingEpoch(), c.pendingEpoch);
    EXPECT_EQ(sync->unsupported(), c.unsupported);
    EXPECT_EQ(unsupportedCalls, c.unsupported ? 1 : 0);
  }
}

TEST_F(ServerSyncTest, AnnouncedEpochHoldsClassificationUntilItsMarkArrives) {
  // A reset page carries no usable continuation: the keeper reloads in full, and the mark of the
  // new epoch comes in through `reloadMark`.
  script = [](const SyncMark&) {
    Difference d = page("f", 3);
    d.reset = true;
    return d;
  };
  reloadMark = SyncMark{"f", 3};
  sync->took(SyncMark{"e", 10});
  sync->hello(hello("f", 3));
  // By number this frame follows mark 10 exactly, but after the greeting it may count in epoch
  // "f". It passes as fresh without moving the old mark.
  EXPECT_EQ(sync->event(frame(11, 1)), SyncVerdict::fresh);
  EXPECT_EQ(markPts(), 10);
  clock.drain();
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(sync->mark(), (SyncMark{"f", 3}));
  EXPECT_FALSE(sync->pendingEpoch().has_value());
  EXPECT_FALSE(sync->unsupported());
  // The numbering now continues from 3 in the new epoch: 3 is a replay and 4 the next position,
  // although both lie below the old mark 10.
  EXPECT_EQ(sync->event(frame(3, 1)), SyncVerdict::stale);
  EXPECT_EQ(sync->event(frame(4, 1)), SyncVerdict::fresh);
  EXPECT_EQ(markPts(), 4);
}

TEST_F(ServerSyncTest, NotFoundMakesTheOriginUnsupportedAndReloadsItInFull) {
  // Unlike a 503, a 404 leaves no retry owed. The reload takes its place, and since `reloadMark`
  // is unset the origin stays unsupported afterwards.
  script = [](const SyncMark&) -> Difference { throw ApiException(404, "not here"); };
  catchUpFrom(SyncMark{"e", 10});
  EXPECT_EQ(fetches.size(), 1u);
  EXPECT_TRUE(sync->unsupported());
  EXPECT_EQ(unsupportedCalls, 1);
  EXPECT_EQ(reloads, 1);
  EXPECT_FALSE(sync->owes("difference"));
  // Would be a gap against mark 10. The second that passes below shows that no gap wait runs while
  // the origin is unsupported.
  EXPECT_EQ(sync->event(frame(13, 1)), SyncVerdict::fresh);
  // While unsupported a catch-up is a full reload, and the notice is not repeated.
  startCatchUp();
  clock.advance(Millis(1000));
  EXPECT_EQ(fetches.size(), 1u);
  EXPECT_EQ(reloads, 2);
  EXPECT_EQ(unsupportedCalls, 1);
  // A fresh mark makes it supported again.
  sync->took(SyncMark{"e", 20});
  EXPECT_FALSE(sync->unsupported());
  EXPECT_EQ(sync->event(frame(21, 1)), SyncVerdict::fresh);
  EXPECT_EQ(markPts(), 21);
}

TEST_F(ServerSyncTest, TookNeverMovesTheMarkBackWithinAnEpoch) {
  sync->took(SyncMark{"e", 10});
  sync->took(SyncMark{"e", 7});
  EXPECT_EQ(sync->mark(), (SyncMark{"e", 10}));
  // No mark turns the origin unsupported but does not forget the old position. So the 8 that
  // follows lifts the flag, yet the mark is still 10.
  sync->took(std::nullopt);
  EXPECT_TRUE(sync->unsupported());
  sync->took(SyncMark{"e", 8});
  EXPECT_FALSE(sync->unsupported());
  EXPECT_EQ(sync->mark(), (SyncMark{"e", 10}));
  // Positions compare only within one epoch, so 2 replaces 10 here.
  sync->took(SyncMark{"f", 2});
  EXPECT_EQ(sync->mark(), (SyncMark{"f", 2}));
}

// ---- Retry jobs -------------------------------------------------------------------------------------

TEST_F(ServerSyncTest, FailedCatchUpsAreRetriedAfter5And15ThenEvery60Seconds) {
  bool failing = true;
  script = [&](const SyncMark& from) -> Difference {
    if (failing) throw ApiException(503, "busy");
    return page(from.epoch, from.pts + 1);
  };
  sync->took(SyncMark{"e", 10});
  startCatchUp();
  clock.advance(Millis(200000));
  // The waits add up from the first attempt: 0, then 5 s, 15 s more makes 20 s, and after that 60
  // s each: 80, 140, 200.
  EXPECT_EQ(fetchTimes(), (std::vector<int64_t>{0, 5000, 20000, 80000, 140000, 200000}));
  // The script reads the flag by reference, so the attempt due at 260 s succeeds as the seventh
  // request and ends the retries.
  failing = false;
  clock.advance(Millis(60000));
  EXPECT_EQ(fetches.size(), 7u);
  EXPECT_FALSE(sync->owes("difference"));
  clock.advance(Millis(300000));
  EXPECT_EQ(fetches.size(), 7u);
  // After a success the schedule starts again at 5 s.
  failing = true;
  // The attempt at `now` fails and the retry comes 5 s later, which makes 7 + 2 requests. Had the
  // schedule kept its last step, the retry would wait 60 s.
  int64_t now = clock.monotonicMs();
  startCatchUp();
  clock.advance(Millis(5000));
  EXPECT_EQ(fetchTimes().back(), now + 5000);
  EXPECT_EQ(fetches.size(), 9u);
}

TEST_F(ServerSyncTest, RegisteredJobsRunUntilTheirWorkReportsSuccess) {
  std::vector<std::string> runs;
  // Builds a job that logs its tag with the virtual time. Returning without an error is not enough
  // to end the retries: the work has to call succeeded() with the name it was registered under.
  auto job = [&](std::string tag, bool succeed) {
    return [&, tag, succeed]() -> async::Task<void> {
      runs.push_back(tag + "@" + std::to_string(clock.monotonicMs()));
      if (succeed) sync->succeeded("chats");
      co_return;
    };
  };
  sync->retryNow();  // nothing registered: nothing happens
  // Moves the clock to 100000, the base of the times below: 5 s later is 105000 and 15 s more is
  // 120000.
  clock.advance(Millis(100000));
  EXPECT_TRUE(runs.empty());

  sync->failed("chats", job("old", false));
  sync->failed("chats", job("kept", false));  // replaces the older job
  clock.advance(Millis(20000));
  EXPECT_EQ(runs, (std::vector<std::string>{"kept@105000", "kept@120000"}));
  // retryNow runs at once and leaves the schedule where it was (the next wait is 60 s).
  sync->retryNow();
  clock.drain();
  EXPECT_EQ(runs.back(), "kept@120000");
  EXPECT_EQ(runs.size(), 3u);
  // Replaces the work but not the timing: the run due 60 s after 120000 still comes at 180000, now
  // with the new job.
  sync->failed("chats", job("done", true));
  clock.advance(Millis(59999));
  EXPECT_EQ(runs.size(), 3u);
  clock.advance(Millis(1));
  EXPECT_EQ(runs.back(), "done@180000");
  clock.advance(Millis(300000));
  EXPECT_EQ(runs.size(), 4u);
  EXPECT_FALSE(sync->owes("chats"));
}

// ---- Disposal ---------------------------------------------------------------------------------------

TEST_F(ServerSyncTest, NothingOfACatchUpInFlightIsAppliedAfterDispose) {
  sync->took(SyncMark{"e", 10});
  auto run = start(LoopTest::completed(sync->catchUp()));
  clock.drain();
  ASSERT_EQ(fetches.size(), 1u);
  sync->dispose();
  // The answer comes after dispose(). The waiter still has to finish, but the page is dropped: no
  // apply, no move of the mark and no retry.
  answer(0, page("e", 30));
  EXPECT_TRUE(run->done);
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(markPts(), 10);
  EXPECT_FALSE(sync->owes("difference"));
  // A catch-up asked of a disposed keeper completes at once without a request, so callers need no
  // check of their own.
  auto late = start(LoopTest::completed(sync->catchUp()));
  clock.drain();
  EXPECT_TRUE(late->done);
  clock.advance(Millis(300000));
  EXPECT_EQ(fetches.size(), 1u);
}

TEST_F(ServerSyncTest, DestroyingTheKeeperEndsItsWaitersWithAbortedError) {
  sync->took(SyncMark{"e", 10});
  auto run = start(LoopTest::completed(sync->catchUp()));
  clock.drain();
  ASSERT_EQ(fetches.size(), 1u);
  // The request is still open and will never be answered. The waiter must end with an error
  // instead of hanging for good.
  sync.reset();
  clock.drain();
  ASSERT_TRUE(run->done);
  EXPECT_TRUE(run->errorAs<async::AbortedError>().has_value());
  // Runs the clock on without a keeper, so that a timer left behind would fire here and touch
  // freed memory.
  clock.advance(Millis(300000));
}

// ---- Against the service double ---------------------------------------------------------------------

class ServerSyncServiceTest : public DemoTest {};

TEST_F(ServerSyncServiceTest, AGapFetchesTheRealDifferenceAndHandsItOver) {
  service.newEpoch(me, "e1");
  // Declared before the keeper so that it outlives the hook holding a reference to it.
  std::vector<Difference> applied;
  ServerSync::Hooks hooks;
  hooks.fetch = [this](SyncMark from) { return ChatsApi::difference(*api, std::move(from)); };
  hooks.apply = [&applied](const Difference& d) -> async::Task<void> {
    applied.push_back(d);
    co_return;
  };
  hooks.reload = []() -> async::Task<void> { co_return; };
  hooks.onUnsupported = [] {};
  ServerSync sync(clock, std::move(hooks));
  sync.took(SyncMark{"e1", 0});

  // Position 1 never reaches this client; position 2 is the message.
  service.skipPts(me, 1);
  postMessage(person, "đến qua bản chênh lệch");
  service.clearLog();
  // Built by hand, as no live connection is involved. It covers 1 to 2 while the mark is 0, so
  // position 1 is a gap that no frame will fill.
  EXPECT_EQ(sync.event(frame(2, 1)), SyncVerdict::fresh);
  // The limit of 1000 ms of virtual time leaves room for the 400 ms gap wait before the request
  // goes out.
  ASSERT_TRUE(clock.runUntil([&] { return !applied.empty(); }, Millis(1000)));

  auto requests = service.requestsTo("GET", "/api/v1/chats/difference");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].query.find("epoch=e1&pts=0"), std::string::npos) << requests[0].query;
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].mark, (SyncMark{"e1", 2}));
  ASSERT_EQ(applied[0].messages.size(), 1u);
  EXPECT_EQ(applied[0].messages[0].text, "đến qua bản chênh lệch");
  // The page's mark covers the skipped position as well, so the gap closes although nothing was
  // ever received for 1.
  EXPECT_EQ(sync.mark(), (SyncMark{"e1", 2}));
  EXPECT_FALSE(sync.owes("difference"));
}

}  // namespace
}  // namespace testing
}  // namespace plimo
