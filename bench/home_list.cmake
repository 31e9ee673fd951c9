# The home chat list over 2,000 chats: time from building the section to its first drawn frame with
# rows, and the time of one notification's update of the visible tiles with its redraw (goals: 150 ms
# and one 16 ms frame). Needs a display. Not a test: run it with `ninja bench_home_list` (or the
# home_list_bench executable under tests/support/with-display).
add_executable(home_list_bench home_list.cc)
target_link_libraries(home_list_bench PRIVATE plimo_ui)
add_custom_target(bench_home_list
  COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-display $<TARGET_FILE:home_list_bench>
  DEPENDS home_list_bench
  USES_TERMINAL
  COMMENT "Measuring the home chat list")
