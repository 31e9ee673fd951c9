# The async core: tasks, abort switches, clocks and timers, microtasks, memoised results, observable
# values, work queues and off-loop work, shared loads, the GLib callback bridge, the libsoup
# awaitables and the WebSocket client with its message limit.
file(GLOB PLIMO_ASYNC_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_core_library(plimo_async ${PLIMO_ASYNC_SOURCES})
target_link_libraries(plimo_async PUBLIC plimo_kit)
