# The async core: tasks, abort switches, memoised results, microtasks, clocks and libsoup awaitables.
plimo_test(async_tests
  SOURCES
    app/async/abort_test.cc
    app/async/clock_test.cc
    app/async/coroutine_temporaries_test.cc
    app/async/memo_test.cc
    app/async/soup_test.cc
    app/async/microtask_test.cc
    app/async/task_test.cc
  LIBS plimo_async
  ASAN)
