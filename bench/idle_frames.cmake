# A chat page at rest: frames drawn and main-loop wake-ups in 10 s with chat videos and a download
# ring on screen and nothing moving (goal: none), the frames while a ring spins, and the wake-ups of a
# window whose views move on the shared beat, shown and then hidden (goal: none), and of a playing
# video once its control bar has faded out (goal: none). Needs a display.
# Not a test: run it with `ninja bench_idle_frames`.
add_executable(idle_frames_bench idle_frames.cc)
target_link_libraries(idle_frames_bench PRIVATE plimo_ui)
target_include_directories(idle_frames_bench PRIVATE ${CMAKE_SOURCE_DIR})
add_custom_target(bench_idle_frames
  COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-display $<TARGET_FILE:idle_frames_bench>
  DEPENDS idle_frames_bench
  USES_TERMINAL
  COMMENT "Measuring frames drawn at rest")
