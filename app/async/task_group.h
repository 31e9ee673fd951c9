#pragma once

// TaskGroup: the running steps of one owner. Each added task runs on its own (like spawn: an escaping
// exception is logged under the group's area) and leaves the group when it ends; destroying the
// group (or cancelAll) cancels every step still running. An object keeps one as a member so that no
// step it started outlives it.

#include "app/async/task.h"

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>

namespace plimo::async {

class TaskGroup {
 public:
  explicit TaskGroup(std::string_view area = "task");
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Adopts `task`; a finished task (it completed synchronously) is only checked for an exception.
  void add(Task<void> task);
  void cancelAll();
  // Steps still running.
  size_t size() const { return _tasks.size(); }
  bool empty() const { return _tasks.empty(); }

 private:
  struct Slot;
  static Task<void> _watch(TaskGroup* group, std::list<Slot>::iterator self, Task<void> task);

  struct Slot {
    Task<void> watcher;
  };

  std::string _area;
  std::list<Slot> _tasks;
};

}  // namespace plimo::async
