# The room call screen: the cost of one active-speaker change on a 32-person grid and how many person
# tiles it rebuilt (goal: only the speakers'). Joins through the service double with the fake media
# client; needs a display. Not a test: run it with `ninja bench_room_screen`.
add_executable(room_screen_bench room_screen.cc)
target_link_libraries(room_screen_bench PRIVATE plimo_ui plimo_test_support)
target_include_directories(room_screen_bench PRIVATE ${CMAKE_SOURCE_DIR})
add_dependencies(room_screen_bench plimo_dev_service)
add_custom_target(bench_room_screen
  COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-display $<TARGET_FILE:room_screen_bench>
  DEPENDS room_screen_bench
  USES_TERMINAL
  COMMENT "Measuring the room call screen")
