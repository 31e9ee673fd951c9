# The plan panel: the first build of a plan with 500 entries (goal: under 100 ms) and a minute tick
# that changes no time count (goal: no rebuild). Needs a display. Not a test: run it with
# `ninja bench_plan_panel` (or the plan_panel_bench executable under tests/support/with-display).
add_executable(plan_panel_bench plan_panel.cc)
target_link_libraries(plan_panel_bench PRIVATE plimo_ui)
target_include_directories(plan_panel_bench PRIVATE ${CMAKE_SOURCE_DIR})
add_custom_target(bench_plan_panel
  COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-display $<TARGET_FILE:plan_panel_bench>
  DEPENDS plan_panel_bench
  USES_TERMINAL
  COMMENT "Measuring the plan panel")
