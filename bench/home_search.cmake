# The home search: one keystroke to the name-matching rows drawn over 5,000 chats (goal one 16 ms
# frame), and the rows of a 200-hit view computed, built and drawn (goal 100 ms). Needs a display.
# Not a test: run it with `ninja bench_home_search` (or the home_search_bench executable under
# tests/support/with-display).
add_executable(home_search_bench home_search.cc)
target_link_libraries(home_search_bench PRIVATE plimo_ui)
add_custom_target(bench_home_search
  COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-display $<TARGET_FILE:home_search_bench>
  DEPENDS home_search_bench
  USES_TERMINAL
  COMMENT "Measuring the home search")
