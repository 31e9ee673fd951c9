# One-to-one calls without a view: call records and frames, the end book, relay tickets, the pure
# media helpers (ICE configuration, Opus tuning, statistics), quality and report, verification emoji
# and the call controller. The WebRTC engine itself is never linked here.
file(GLOB PLIMO_CALLS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/calls/*.cc)
plimo_core_library(plimo_calls ${PLIMO_CALLS_SOURCES})
target_link_libraries(plimo_calls PUBLIC plimo_api plimo_records plimo_async plimo_kit)
target_link_libraries(plimo_calls PUBLIC plimo_voice)
