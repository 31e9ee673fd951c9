# The two-sided list over 10,000 rows: time to build and paint its first screen and to jump to an old
# row, one scroll step (layout alone and the whole frame), and the heap it holds. Not a test: run it
# with `ninja bench_list_view` (or the list_view_bench executable under tests/support/with-display).
add_executable(list_view_bench list_view.cc)
target_link_libraries(list_view_bench PRIVATE plimo_toolkit)
add_custom_target(bench_list_view
  COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-display $<TARGET_FILE:list_view_bench>
  DEPENDS list_view_bench
  USES_TERMINAL
  COMMENT "Measuring the two-sided list")
