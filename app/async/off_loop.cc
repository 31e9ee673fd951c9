/*
 * Runs a job on another thread, then passes its completion to the main context that was the
 * caller's thread default. postToPool goes through a GTask, postToOwnThread through a detached
 * thread. Both functions travel in one heap-allocated Job, which finish() frees after the
 * completion ran.
 */
#include "app/async/off_loop.h"

#include <gio/gio.h>

#include <thread>

#include "app/kit/log.h"

namespace plimo::async {

namespace detail {
namespace {

struct Job {
  std::function<void()> job;
  std::function<void()> done;
};

void finish(Job* job) {
  try {
    job->done();
  } catch (const std::exception& e) {
    logError("work queue", e);
  }
  delete job;
}

}  // namespace

void postToPool(std::function<void()> job, std::function<void()> done) {
  auto* data = new Job{std::move(job), std::move(done)};
  // The callback runs on the thread-default main context of this moment, as GTask promises.
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult*, gpointer user) { finish(static_cast<Job*>(user)); }, data);
  g_task_set_task_data(task, data, nullptr);
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer taskData, GCancellable*) {
    static_cast<Job*>(taskData)->job();
    g_task_return_boolean(t, TRUE);
  });
  g_object_unref(task);
}

void postToOwnThread(std::function<void()> job, std::function<void()> done) {
  GMainContext* context = g_main_context_ref_thread_default();
  auto* data = new Job{std::move(job), std::move(done)};
  try {
    // An exception leaving this lambda would end the process, so the job must keep its own, as the
    // one built in runVia does.
    std::thread([context, data] {
      data->job();
      data->job = nullptr;  // what the job captured goes away here, not on the loop
      g_main_context_invoke_full(
          context, G_PRIORITY_DEFAULT,
          [](gpointer user) -> gboolean {
            finish(static_cast<Job*>(user));
            return G_SOURCE_REMOVE;
          },
          data, nullptr);
      g_main_context_unref(context);
    }).detach();
  } catch (...) {
    // The thread did not start, so finish() will never free the Job; the caller gets the exception
    // and done never runs.
    delete data;
    g_main_context_unref(context);
    throw;
  }
}

}  // namespace detail

}  // namespace plimo::async
