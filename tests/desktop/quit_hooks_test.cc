#include "app/desktop/quit_hooks.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/async/virtual_clock.h"

namespace plimo::desktop {
namespace {

using async::Millis;

// What one hook does when asked: nothing under way, work that ends at `endsAt` (never when negative),
// work that fails at `endsAt`, or a throw.
struct HookCase {
  enum Kind { kNothing, kWork, kFails, kThrows } kind;
  int64_t endsAt;
  int64_t limit;
};

struct RunCase {
  const char* name;
  std::vector<HookCase> hooks;
  // When the joined result settles; -1: run() gives nothing.
  int64_t settlesAt;
};

class QuitHooksTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(QuitHooksTest, TheQuitWaitsForEveryRunningHookUpToItsBound) {
  const RunCase& run = GetParam();
  async::VirtualClock clock;
  QuitHooks hooks(clock);
  for (const HookCase& hook : run.hooks) {
    hooks.join(
        "test",
        [&clock, hook]() -> std::optional<async::Deferred<void>> {
          if (hook.kind == HookCase::kNothing) return std::nullopt;
          if (hook.kind == HookCase::kThrows) throw std::runtime_error("no call controller");
          async::Deferred<void> work;
          if (hook.endsAt == 0) work.resolve();
          if (hook.endsAt > 0) {
            const bool fails = hook.kind == HookCase::kFails;
            clock.schedule(Millis(hook.endsAt), [work, fails]() mutable {
              if (fails) {
                work.reject(std::make_exception_ptr(std::runtime_error("hang-up failed")));
              } else {
                work.resolve();
              }
            });
          }
          return work;
        },
        Millis(hook.limit));
  }
  std::optional<async::Deferred<void>> all = hooks.run();
  if (run.settlesAt < 0) {
    EXPECT_FALSE(all.has_value());
    return;
  }
  ASSERT_TRUE(all.has_value());
  if (run.settlesAt > 0) {
    clock.advance(Millis(run.settlesAt - 1));
    EXPECT_FALSE(all->settled()) << "settled before " << run.settlesAt << " ms";
    clock.advance(Millis(1));
  } else {
    clock.drain();
  }
  EXPECT_TRUE(all->settled()) << "not settled at " << run.settlesAt << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuitHooksTest,
    ::testing::Values(RunCase{"NoHooks", {}, -1},
                      RunCase{"NothingUnderWay", {{HookCase::kNothing, 0, 3000}, {HookCase::kThrows, 0, 3000}}, -1},
                      RunCase{"WorkEndsBeforeTheBound", {{HookCase::kWork, 1200, 3000}}, 1200},
                      RunCase{"WorkPastTheBound", {{HookCase::kWork, -1, 3000}}, 3000},
                      RunCase{"WithoutABoundItWaitsForTheWork", {{HookCase::kWork, 40000, 0}}, 40000},
                      RunCase{"AFailureEndsTheWait", {{HookCase::kFails, 500, 3000}}, 500},
                      RunCase{"AlreadyDoneAndAThrowBesideIt", {{HookCase::kWork, 0, 3000}, {HookCase::kThrows, 0, 0}}, 0},
                      RunCase{"TheSlowestHookDecides",
                              {{HookCase::kWork, 0, 3000}, {HookCase::kWork, -1, 2500}, {HookCase::kWork, 900, 5000}},
                              2500}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST(QuitHooksLeaveTest, AHookThatLeftIsNotAsked) {
  async::VirtualClock clock;
  QuitHooks hooks(clock);
  int asked = 0;
  const uint64_t id = hooks.join("call", [&]() -> std::optional<async::Deferred<void>> {
    ++asked;
    return async::Deferred<void>();
  }, Millis(1000));
  hooks.leave(id);
  EXPECT_FALSE(hooks.run().has_value());
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(hooks.size(), 0u);
}

}  // namespace
}  // namespace plimo::desktop
