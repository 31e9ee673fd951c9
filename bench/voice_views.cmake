# The voice views: repaints of 50 voice bubbles while one plays (goal: none of the others) and
# main-loop wake-ups per second idle and while recording. Needs a display. Not a test: run it with
# `ninja bench_voice_views` (or the voice_views_bench executable under tests/support/with-display).
add_executable(voice_views_bench voice_views.cc)
target_link_libraries(voice_views_bench PRIVATE plimo_ui)
target_include_directories(voice_views_bench PRIVATE ${CMAKE_SOURCE_DIR})
add_custom_target(bench_voice_views
  COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-display $<TARGET_FILE:voice_views_bench>
  DEPENDS voice_views_bench
  USES_TERMINAL
  COMMENT "Measuring the voice views")
