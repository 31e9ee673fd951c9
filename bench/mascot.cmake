# The voice chat mascot: the paint cost of a speaking frame at 176 px (scale 1 and 2, face raster
# cached and rebuilt) and the shared beat's wake-ups over a 5 s speaking cycle and 11 s of idle.
# Needs a display. Not a test: run it with `ninja bench_mascot` (or the mascot_bench executable under
# tests/support/with-display).
add_executable(mascot_bench mascot.cc)
target_link_libraries(mascot_bench PRIVATE plimo_ui)
target_include_directories(mascot_bench PRIVATE ${CMAKE_SOURCE_DIR})
add_custom_target(bench_mascot
  COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-display $<TARGET_FILE:mascot_bench>
  DEPENDS mascot_bench
  USES_TERMINAL
  COMMENT "Measuring the voice chat mascot")
