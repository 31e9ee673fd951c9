#include "app/desktop/quit_hooks.h"

#include <gtest/gtest.h>

#include <memory>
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

// A hook whose asking ends another unit (a call's end taking its window with it): the unit leaves
// with its owner during the walk and is not asked after it is gone; a hook that itself leaves while
// it runs still gives its work.
TEST(QuitHooksLeaveTest, AHookThatLeavesDuringTheWalkIsNotAskedAfterItsOwnerWent) {
  async::VirtualClock clock;
  QuitHooks hooks(clock);
  // Leaves in its destructor, as the units do; its hook reads the owner.
  struct Owner {
    QuitHooks& hooks;
    int& asked;
    uint64_t id = 0;
    Owner(QuitHooks& hooks, int& asked) : hooks(hooks), asked(asked) {
      id = hooks.join("owner", [this]() -> std::optional<async::Deferred<void>> {
        ++this->asked;
        return std::nullopt;
      }, Millis(1000));
    }
    ~Owner() { hooks.leave(id); }
  };
  std::unique_ptr<Owner> owner;
  int firstAsked = 0;
  int ownerAsked = 0;
  uint64_t first = 0;
  async::Deferred<void> work;
  first = hooks.join("first", [&]() -> std::optional<async::Deferred<void>> {
    ++firstAsked;
    owner.reset();
    hooks.leave(first);
    return work;
  }, Millis(1000));
  owner = std::make_unique<Owner>(hooks, ownerAsked);
  ASSERT_EQ(hooks.size(), 2u);
  std::optional<async::Deferred<void>> all = hooks.run();
  EXPECT_EQ(firstAsked, 1);
  EXPECT_EQ(ownerAsked, 0) << "a hook was asked after its owner was gone";
  ASSERT_TRUE(all.has_value()) << "the work of the hook that left while it ran was dropped";
  EXPECT_FALSE(all->settled());
  work.resolve();
  clock.drain();
  EXPECT_TRUE(all->settled());
  EXPECT_EQ(hooks.size(), 0u);
}

}  // namespace
}  // namespace plimo::desktop
