/*
 * Holds jobs in a thread-local queue and drains them from an idle source on the thread-default
 * main context. queueMicrotask appends a job and, outside a drain, has ensureScheduled provide the
 * source; onIdle then calls drainMicrotasks, which can also be called directly. A source left over
 * after a direct drain finds no jobs and removes itself.
 */
#include "app/async/microtask.h"

#include "app/kit/log.h"

#include <glib.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <utility>
#include <vector>

namespace plimo::async {
namespace {

struct Scheduled {
  GMainContext* context;
  GSource* source;  // our reference
};

struct Queue {
  std::deque<std::function<void()>> jobs;
  std::vector<Scheduled> sources;
  bool draining = false;

  ~Queue() {
    for (auto& s : sources) {
      g_source_destroy(s.source);
      g_source_unref(s.source);
    }
  }
};

Queue& queue() {
  thread_local Queue q;
  return q;
}

gboolean onIdle(gpointer data) {
  auto* source = static_cast<GSource*>(data);
  Queue& q = queue();
  auto it = std::find_if(q.sources.begin(), q.sources.end(),
                         [source](const Scheduled& s) { return s.source == source; });
  if (it != q.sources.end()) {
    // GLib holds its own reference during the dispatch, so the source stays valid until this
    // callback returns.
    g_source_unref(it->source);
    q.sources.erase(it);
  }
  drainMicrotasks();
  return G_SOURCE_REMOVE;
}

// One idle source per context with jobs waiting. A context that died took its source with it: such
// entries are dropped, so a new context at the same address gets a fresh source.
void ensureScheduled(Queue& q) {
  GMainContext* context = g_main_context_ref_thread_default();
  std::erase_if(q.sources, [](const Scheduled& s) {
    if (!g_source_is_destroyed(s.source)) return false;
    g_source_unref(s.source);
    return true;
  });
  bool found = std::any_of(q.sources.begin(), q.sources.end(),
                           [context](const Scheduled& s) { return s.context == context; });
  if (!found) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_name(source, "plimo microtasks");
    g_source_set_callback(source, onIdle, source, nullptr);
    g_source_attach(source, context);
    // The context is kept as a bare address and only compared; the reference from
    // g_idle_source_new lets the source's destroyed state be read after the context died.
    q.sources.push_back({context, source});
  }
  g_main_context_unref(context);
}

}  // namespace

void queueMicrotask(std::function<void()> fn) {
  if (!fn) return;
  Queue& q = queue();
  q.jobs.push_back(std::move(fn));
  // During a drain the running loop picks the job up: if A queues B while C waits, the order is A,
  // C, B.
  if (!q.draining) ensureScheduled(q);
}

void drainMicrotasks() {
  Queue& q = queue();
  if (q.draining) return;
  q.draining = true;
  while (!q.jobs.empty()) {
    std::function<void()> job = std::move(q.jobs.front());
    q.jobs.pop_front();
    try {
      job();
    } catch (const std::exception& e) {
      logLine("microtask", e.what());
    } catch (...) {
      logLine("microtask", "unknown error");
    }
  }
  q.draining = false;
}

size_t pendingMicrotasks() { return queue().jobs.size(); }

}  // namespace plimo::async
