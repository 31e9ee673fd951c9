/*
 * Runs MessageJumps against a fake screen and checks what a jump reveals, flashes, announces and
 * answers. The jump reaches the screen through the callbacks of host(), which log loads, reveals,
 * flashes and toasts. A load stays suspended until the test calls finish(), so a second jump, a
 * supersede or a closed screen can be placed in between. Jumps are coroutines held by a task
 * group, so microtasks must be drained before a result is checked; jump() and finish() do that
 * themselves.
 */
#include "app/message_list/message_jump.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/async/deferred.h"
#include "app/async/microtask.h"
#include "app/async/task_group.h"

namespace plimo::message_list {
namespace {

// A screen whose loads and reveals finish when the test says so; what it was asked is logged.
struct FakeScreen {
  std::set<int64_t> loadedIds;
  std::set<int64_t> deleted;
  std::set<int64_t> rowless;
  std::set<int64_t> outOfView;  // revealed but not in view after the first attempt
  std::set<int64_t> unreachable;  // reveals fail
  // Stands for the identity of the loaded window: finish() raises it when it swaps the window, so
  // a jump can tell that the list was replaced while it waited.
  int windowSerial = 0;
  bool mounted = true;
  bool reduceMotion = false;
  std::map<int64_t, async::Deferred<AroundLoad>> loads;
  std::map<int64_t, AroundLoad> answers;  // what a finished load gives, and which ids it loads
  std::map<int64_t, std::vector<int64_t>> windows;  // the ids a load around a message leaves loaded
  // While set, a reveal waits for this result instead of answering from `unreachable`.
  std::optional<async::Deferred<bool>> heldReveal;
  std::vector<int64_t> asked;
  std::vector<int64_t> revealed;
  std::vector<int64_t> flashed;
  std::vector<bool> flashInstant;
  std::vector<std::string> toasts;
  int stops = 0;

  async::Task<AroundLoad> around(int64_t id) {
    asked.push_back(id);
    // The map entry is created by the first request for an id, so `loads` also tells whether a
    // load was asked for. finish() resolves the same entry, which wakes this copy.
    async::Deferred<AroundLoad> pending = loads[id];
    AroundLoad answer = co_await pending.wait();
    co_return answer;
  }
  // Finishes the load around `id`: its window replaces the loaded one unless the load failed.
  void finish(int64_t id, AroundLoad answer) {
    // A failed load leaves the loaded ids and the serial as they were.
    if (!answer.failed) {
      auto window = windows.find(id);
      if (window != windows.end()) {
        loadedIds = {window->second.begin(), window->second.end()};
        ++windowSerial;
      }
    }
    // Resolved after the window is swapped, because the resumed jump looks at the loaded ids and
    // the window at once.
    loads[id].resolve(answer);
    async::drainMicrotasks();
  }
  async::Task<bool> reveal(int64_t id) {
    revealed.push_back(id);
    if (heldReveal) {
      // The local copy lets a test clear heldReveal while this reveal is suspended; the copy still
      // waits for the same result.
      async::Deferred<bool> held = *heldReveal;
      const bool done = co_await held.wait();
      co_return done;
    }
    co_return !unreachable.contains(id);
  }

  // The callbacks capture this screen, so it must outlive the jumps built on them. The window is a
  // made-up address, serial + 1: serial 0 gives 1, so it is not null, and it must not be
  // dereferenced.
  JumpHost host() {
    return JumpHost{
        .isDeleted = [this](int64_t id) { return deleted.contains(id); },
        .loaded = [this](int64_t id) { return loadedIds.contains(id); },
        .window = [this]() -> const void* { return reinterpret_cast<const void*>(intptr_t(windowSerial) + 1); },
        .openAround = [this](int64_t id) { return around(id); },
        .mounted = [this] { return mounted; },
        .reduceMotion = [this] { return reduceMotion; },
        .endOfFrame = []() -> async::Task<void> { co_return; },
        .hasRow = [this](int64_t id) { return !rowless.contains(id); },
        .reveal = [this](int64_t id, bool) { return reveal(id); },
        .inView =
            [this](int64_t id) {
              // reveal() logs the id before the view is checked, so a count of 1 means the first
              // attempt has just ended. An id in outOfView fails that check and passes after the
              // second reveal.
              const bool first = std::count(revealed.begin(), revealed.end(), id) == 1;
              return !(first && outOfView.contains(id));
            },
        .flashNow =
            [this](int64_t id, bool instant) {
              flashed.push_back(id);
              flashInstant.push_back(instant);
            },
        .stopFlash = [this] { ++stops; },
        .toast = [this](const std::string& text) { toasts.push_back(text); },
    };
  }
};

struct MessageJumpTest : ::testing::Test {
  FakeScreen screen;
  MessageJumps jumps{screen.host()};
  // Declared after `screen` and `jumps`, so it is destroyed before them and no suspended jump
  // outlives what it refers to.
  async::TaskGroup tasks{"test"};
  std::vector<bool> answers;

  void jump(int64_t id, bool source = false) {
    // Values go in as parameters, not captures: the closure is gone after this statement, while
    // parameters live in the coroutine's frame until the jump ends.
    tasks.add([](MessageJumpTest* self, int64_t id, bool source) -> async::Task<void> {
      const bool answer = co_await self->jumps.jumpTo(id, source);
      self->answers.push_back(answer);
    }(this, id, source));
    async::drainMicrotasks();
  }
};

// One jump on its own: what it shows and answers.
TEST_F(MessageJumpTest, AJumpOnItsOwnEndsInItsFlashOrItsNotice) {
  struct Case {
    const char* name;
    std::function<void(FakeScreen&)> setUp;
    bool source = false;
    std::optional<AroundLoad> load;  // the target is not loaded: the load's answer
    std::vector<int64_t> flashed;
    std::vector<std::string> toasts;
    bool answer = true;
    size_t reveals = 1;
  };
  // The answer is false where the message no longer exists, deleted here or gone on the server. A
  // failed load, an unreachable row and a message without a row still answer true.
  const std::vector<Case> cases = {
      {"loaded and on screen", [](FakeScreen&) {}, false, std::nullopt, {5}, {}, true, 1},
      {"deleted here", [](FakeScreen& s) { s.deleted.insert(5); }, false, std::nullopt, {}, {"Tin đã bị xoá."}, false, 0},
      {"not in view after the first reveal", [](FakeScreen& s) { s.outOfView.insert(5); }, false, std::nullopt, {5}, {},
       true, 2},
      {"unreachable twice", [](FakeScreen& s) { s.unreachable.insert(5); }, false, std::nullopt, {},
       {"Không tới được tin này — bấm lại để thử"}, true, 2},
      {"loaded without a row", [](FakeScreen& s) { s.rowless.insert(5); }, false, std::nullopt, {}, {}, true, 0},
      {"loaded around it", [](FakeScreen& s) { s.windows[5] = {4, 5, 6}; }, false, AroundLoad{.found = true}, {5}, {},
       true, 1},
      {"gone on the server", [](FakeScreen&) {}, false, AroundLoad{}, {}, {"Tin này không còn nữa"}, false, 0},
      {"a source gone on the server", [](FakeScreen&) {}, true, AroundLoad{}, {}, {"Tin gốc không còn"}, false, 0},
      {"the load fails with a server text", [](FakeScreen&) {}, false,
       AroundLoad{.failed = true, .error = "Máy chủ bận."}, {}, {"Máy chủ bận."}, true, 0},
      {"the load fails otherwise", [](FakeScreen&) {}, false, AroundLoad{.failed = true}, {},
       {"Không tải được cuộc trò chuyện."}, true, 0},
  };
  for (const Case& c : cases) {
    FakeScreen s;
    // With a load to come, nothing is loaded, so the jump to 5 has to ask for the history around
    // it.
    if (!c.load) s.loadedIds = {4, 5, 6};
    c.setUp(s);
    MessageJumps j{s.host()};
    std::optional<bool> answer;
    async::TaskGroup group{"test"};
    group.add([](MessageJumps& j, bool source, std::optional<bool>& answer) -> async::Task<void> {
      answer = co_await j.jumpTo(5, source);
    }(j, c.source, answer));
    async::drainMicrotasks();
    if (c.load) s.finish(5, *c.load);
    // An unfinished jump leaves `answer` empty, which equals neither true nor false, so this also
    // checks that the jump ended.
    EXPECT_EQ(answer, c.answer) << c.name;
    EXPECT_EQ(s.flashed, c.flashed) << c.name;
    EXPECT_EQ(s.toasts, c.toasts) << c.name;
    EXPECT_EQ(s.revealed.size(), c.reveals) << c.name;
    EXPECT_EQ(s.stops, 1) << c.name << ": every jump ends the running flash first";
  }
}

TEST_F(MessageJumpTest, ReduceMotionMakesTheFlashHold) {
  screen.loadedIds = {5};
  screen.reduceMotion = true;
  jump(5);
  EXPECT_EQ(screen.flashInstant, std::vector<bool>{true});
}

// A jump to unloaded A, then a jump to B while A's history loads: A stops after its load, and only B
// flashes. When A's load replaced the window and dropped a loaded B, B's jump starts again.
TEST_F(MessageJumpTest, ANewerJumpSupersedesOneWhoseLoadIsInFlight) {
  struct Case {
    const char* name;
    bool bLoaded;                  // B is loaded when its jump starts
    std::vector<int64_t> aWindow;  // what A's load leaves loaded
    bool aFails = false;
    std::vector<int64_t> asked;    // loads asked for, in order
    std::vector<int64_t> flashed;
  };
  // In the second case B flashes at once, A's window {100, 101} then drops it, and B is loaded and
  // flashed again: asked {100, 20}, flashed {20, 20}. In the third, B flashes once, after its own
  // load.
  const std::vector<Case> cases = {
      {"A's window keeps B", true, {1, 2, 20, 100}, false, {100}, {20}},
      {"A's window drops B: B is jumped to again", true, {100, 101}, false, {100, 20}, {20, 20}},
      {"B loads on its own", false, {100, 101}, false, {100, 20}, {20}},
      {"A's failure is not shown", true, {}, true, {100}, {20}},
  };
  for (const Case& c : cases) {
    FakeScreen s;
    s.loadedIds = {1, 2};
    if (c.bLoaded) s.loadedIds.insert(20);
    s.windows[100] = c.aWindow;
    s.windows[20] = {19, 20, 21};
    MessageJumps j{s.host()};
    std::vector<bool> answers;
    async::TaskGroup group{"test"};
    auto start = [&](int64_t id) {
      group.add([](MessageJumps& j, int64_t id, std::vector<bool>& answers) -> async::Task<void> {
        answers.push_back(co_await j.jumpTo(id));
      }(j, id, answers));
      async::drainMicrotasks();
    };
    start(100);
    start(20);
    s.finish(100, c.aFails ? AroundLoad{.failed = true, .error = "Máy chủ bận."} : AroundLoad{.found = true});
    // Finishing a load nobody asked for would still swap in B's window, so the request is checked
    // first.
    if (s.loads.contains(20)) s.finish(20, AroundLoad{.found = true});
    EXPECT_EQ(s.asked, c.asked) << c.name;
    EXPECT_EQ(s.flashed, c.flashed) << c.name << ": only B flashes";
    EXPECT_TRUE(s.toasts.empty()) << c.name;
    EXPECT_EQ(std::count(s.revealed.begin(), s.revealed.end(), 100), 0) << c.name << ": A never reveals";
  }
}

TEST_F(MessageJumpTest, AJumpWhoseRevealIsOvertakenNeitherFlashesNorRetries) {
  screen.loadedIds = {5, 6};
  screen.heldReveal = async::Deferred<bool>();
  // Keeps a handle on the first reveal, since heldReveal is cleared below to let the jump to 6 run
  // through at once.
  async::Deferred<bool> first = *screen.heldReveal;
  jump(5);
  screen.heldReveal.reset();
  jump(6);
  EXPECT_EQ(screen.flashed, std::vector<int64_t>{6});
  // A failed first reveal normally leads to a second attempt; here the jump to 5 is already
  // overtaken, so the log must stay {5, 6}.
  first.resolve(false);
  async::drainMicrotasks();
  EXPECT_EQ(screen.flashed, std::vector<int64_t>{6});
  EXPECT_EQ(screen.revealed, (std::vector<int64_t>{5, 6})) << "the overtaken jump makes no second attempt";
  EXPECT_TRUE(screen.toasts.empty());
}

TEST_F(MessageJumpTest, TheUnreadPillSupersedesAJumpInFlight) {
  jump(100);
  jumps.supersede();
  // The load succeeds and leaves 100 loaded, so it is the supersede alone that keeps the jump from
  // revealing. The jump still answers true.
  screen.windows[100] = {100};
  screen.finish(100, AroundLoad{.found = true});
  EXPECT_TRUE(screen.flashed.empty());
  EXPECT_TRUE(screen.revealed.empty());
  EXPECT_EQ(answers, std::vector<bool>{true});
}

TEST_F(MessageJumpTest, AScreenClosedDuringTheLoadShowsNothing) {
  jump(100);
  screen.mounted = false;
  // On a mounted screen this same failure shows its server text as a toast.
  screen.finish(100, AroundLoad{.failed = true, .error = "Máy chủ bận."});
  EXPECT_TRUE(screen.toasts.empty());
  EXPECT_TRUE(screen.revealed.empty());
}

}  // namespace
}  // namespace plimo::message_list
