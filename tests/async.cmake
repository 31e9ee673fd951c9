# The async core: tasks, abort switches, memoised results, microtasks, clocks, libsoup awaitables and
# the WebSocket client with its message limit, the GLib callback bridge, observable values, work
# queues and off-loop work.
plimo_test(async_tests
  SOURCES
    app/async/abort_test.cc
    app/async/clock_test.cc
    app/async/coroutine_temporaries_test.cc
    app/async/gio_call_test.cc
    app/async/memo_test.cc
    app/async/soup_test.cc
    app/async/frame_limit_test.cc
    app/async/microtask_test.cc
    app/async/observable_value_test.cc
    app/async/task_test.cc
    app/async/work_queue_test.cc
  LIBS plimo_async
  ASAN)
