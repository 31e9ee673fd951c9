# Views rebuilt from their inputs 2,000 times in a shown window (the voice chat panel, the typing
# card): the resident memory the rebuilds added (goal under 20 MB). Needs a display. Not a test: run
# it with `ninja bench_view_rebuilds` (or the view_rebuilds_bench executable under
# tests/support/with-display).
add_executable(view_rebuilds_bench view_rebuilds.cc)
target_link_libraries(view_rebuilds_bench PRIVATE plimo_ui)
add_custom_target(bench_view_rebuilds
  COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-display $<TARGET_FILE:view_rebuilds_bench>
  DEPENDS view_rebuilds_bench
  USES_TERMINAL
  COMMENT "Measuring the memory of rebuilt views")
