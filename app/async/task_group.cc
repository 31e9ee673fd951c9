#include "app/async/task_group.h"

#include "app/kit/log.h"

#include <exception>
#include <utility>

namespace plimo::async {

TaskGroup::TaskGroup(std::string_view area) : _area(area) {}

TaskGroup::~TaskGroup() { cancelAll(); }

void TaskGroup::add(Task<void> task) {
  if (!task.valid()) return;
  if (task.done()) {
    spawn(std::move(task), _area);  // logs a failure and frees the frame
    return;
  }
  auto it = _tasks.emplace(_tasks.end());
  it->watcher = _watch(this, it, std::move(task));
}

void TaskGroup::cancelAll() {
  // Moved out first: destroying a frame may run code that adds to the group again.
  std::list<Slot> doomed = std::move(_tasks);
  _tasks.clear();
  doomed.clear();
}

Task<void> TaskGroup::_watch(TaskGroup* group, std::list<Slot>::iterator self, Task<void> task) {
  // `task` is still running here, so this coroutine suspends before add() stores it.
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    logLine(group->_area, e.what());
  } catch (...) {
    logLine(group->_area, "unknown error");
  }
  // Drops this coroutine's own Task: the frame ends at its final suspension point.
  group->_tasks.erase(self);
}

}  // namespace plimo::async
