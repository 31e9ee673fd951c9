#pragma once

// What the media playback module's players share: starting a libmpv handle with options, libmpv's
// error texts, the wake-up that brings libmpv's events to the main context, draining the events, and
// the C entry points that turn an exception into an error text. Inside the module only.

#include "app/voice/mpv_player.h"

#include <glib.h>
#include <mpv/client.h>

#include <malloc.h>

#include <clocale>
#include <functional>
#include <stdexcept>
#include <string>

namespace plimo::voice::mpvmodule {

inline std::string errorText(int code) { return mpv_error_string(code); }

inline void check(int code, const std::string& what) {
  if (code < 0) throw std::runtime_error(what + ": " + errorText(code));
}

// libmpv's demuxer and decoder threads each get a malloc arena of their own, and glibc never hands
// back the free top of such an arena on `malloc_trim`: it does so only in `free`, when the top grows
// past the trim threshold by a merge. Two of glibc's defaults keep that from ever happening once the
// threads are gone: the threshold rises with the largest buffer freed (up to 64 MB, a decoded frame
// sets it to several), and the small blocks a thread's cache releases as it exits go to fast bins,
// which never merge into the top. After the last player closed each arena kept megabytes it did not
// use (about 60 MB over a few plays). A fixed threshold and no fast bins let every arena shrink as
// its thread frees; the per-thread cache still serves small blocks without a lock.
inline void keepArenasTrimmed() {
  static const bool once = [] {
    mallopt(M_TRIM_THRESHOLD, 128 << 10);
    mallopt(M_MXFAST, 0);
    return true;
  }();
  (void)once;
}

// A started handle: `defaults` then `options` set, error log lines asked for, initialised.
inline mpv_handle* startMpv(const MpvOptions& defaults, const MpvOptions& options) {
  keepArenasTrimmed();
  // libmpv refuses to start unless LC_NUMERIC is "C", and GTK sets LC_NUMERIC from the environment.
  // This changes it for the whole process; nothing else may count on it (kit/machine_number.h).
  std::setlocale(LC_NUMERIC, "C");
  mpv_handle* mpv = mpv_create();
  if (mpv == nullptr) throw std::runtime_error("mpv_create failed");
  for (const auto* list : {&defaults, &options}) {
    for (const auto& [name, value] : *list) {
      if (int rc = mpv_set_option_string(mpv, name.c_str(), value.c_str()); rc < 0) {
        mpv_terminate_destroy(mpv);
        throw std::runtime_error("mpv option " + name + ": " + errorText(rc));
      }
    }
  }
  mpv_request_log_messages(mpv, "error");
  if (int rc = mpv_initialize(mpv); rc < 0) {
    mpv_terminate_destroy(mpv);
    throw std::runtime_error("mpv_initialize: " + errorText(rc));
  }
  return mpv;
}

// A log message's text without its line end.
inline std::string logText(const mpv_event_log_message& message) {
  std::string text = message.text ? message.text : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A GSource that runs `fire` on its main context once it is marked ready from any thread.
class Wakeup {
 public:
  Wakeup(const char* name, void (*fire)(void*), void* owner) {
    static GSourceFuncs funcs = {nullptr, nullptr, &Wakeup::dispatch, nullptr, nullptr, nullptr};
    _source = g_source_new(&funcs, sizeof(Source));
    auto* source = reinterpret_cast<Source*>(_source);
    source->fire = fire;
    source->owner = owner;
    g_source_set_name(_source, name);
    GMainContext* context = g_main_context_ref_thread_default();
    g_source_attach(_source, context);
    g_main_context_unref(context);
  }
  ~Wakeup() {
    g_source_destroy(_source);
    g_source_unref(_source);
  }
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  static void mark(void* source) { g_source_set_ready_time(static_cast<GSource*>(source), 0); }
  GSource* source() const { return _source; }

 private:
  struct Source {
    GSource base;
    void (*fire)(void*);
    void* owner;
  };
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    g_source_set_ready_time(source, -1);
    auto* s = reinterpret_cast<Source*>(source);
    s->fire(s->owner);
    return G_SOURCE_CONTINUE;
  }
  GSource* _source;
};

// Hands every event waiting on `mpv` to `handle`. A handler may load or stop from inside; each turn
// reads the queue again.
inline void drainEvents(mpv_handle* mpv, const std::function<void(const mpv_event&)>& handle) {
  for (;;) {
    mpv_event* event = mpv_wait_event(mpv, 0);
    if (event->event_id == MPV_EVENT_NONE) return;
    handle(*event);
  }
}

// The module's entry points: a new player, or null with `error` filled (owned by the caller, g_free).
template <class Player, class Port>
Port* makeOrNull(const MpvOptions* options, char** error) {
  try {
    return new Player(*options);
  } catch (const std::exception& e) {
    if (error) *error = g_strdup(e.what());
    return nullptr;
  }
}

}  // namespace plimo::voice::mpvmodule
