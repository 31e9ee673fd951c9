#include "app/async/observable_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plimo::async {
namespace {

struct Progress {
  int received = 0;
  std::string error;
  friend bool operator==(const Progress&, const Progress&) = default;
};

TEST(ObservableValue, AnEqualValueTellsNobodyAndADifferentOneTellsBothKindsOfListenerOnce) {
  ObservableValue<Progress> value{Progress{1, ""}};
  std::vector<int> handed;
  int plain = 0;
  value.changed().connect([&](const Progress& p) { handed.push_back(p.received); });
  value.signalChanged().connect([&] { ++plain; });

  value.set(Progress{1, ""});
  EXPECT_TRUE(handed.empty());
  EXPECT_EQ(plain, 0);

  value.set(Progress{2, ""});
  value.set(Progress{2, "late"});
  EXPECT_EQ(handed, (std::vector<int>{2, 2}));
  EXPECT_EQ(plain, 2);
  EXPECT_EQ(value.value(), (Progress{2, "late"}));
}

// A listener that sets the value again: the listener after it is handed each change's own value (the
// newer change first, since it happened inside the older one's round); each change is told once and
// the last value stands.
TEST(ObservableValue, AListenerThatSetsAgainLeavesEachChangeToldOnceWithItsOwnValue) {
  ObservableValue<int> value;
  std::vector<int> later;
  std::vector<int> plainSaw;
  value.changed().connect([&](const int& v) {
    if (v == 1) value.set(2);
  });
  value.changed().connect([&](const int& v) { later.push_back(v); });
  value.signalChanged().connect([&] { plainSaw.push_back(value.value()); });

  value.set(1);
  EXPECT_EQ(later, (std::vector<int>{2, 1}));
  EXPECT_EQ(plainSaw, (std::vector<int>{2, 2}));
  EXPECT_EQ(value.value(), 2);
}

// A listener connected through a tracked object ends with that object.
TEST(ObservableValue, ATrackedListenerEndsWithItsObject) {
  struct Watcher : sigc::trackable {
    void heard() { ++count; }
    int count = 0;
  };
  ObservableValue<std::vector<long>> value;
  int count = 0;
  {
    Watcher watcher;
    value.signalChanged().connect(sigc::mem_fun(watcher, &Watcher::heard));
    value.set({1});
    count = watcher.count;
  }
  value.set({1, 2});  // would reach a destroyed watcher if the connection outlived it
  EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace plimo::async
