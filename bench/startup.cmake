# Start-up of the runner beside a bare GTK 3 window, interleaved: exec to first frame and resident
# memory 5 s later, median of 5 rounds on a private Xvfb, each start with a fresh home. Not a test:
# run it with `ninja bench_startup`.
add_executable(bare_window_bench bare_window.cc)
target_link_libraries(bare_window_bench PRIVATE PkgConfig::GTK)

find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_custom_target(bench_startup
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-display
            ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/startup.py --runner $<TARGET_FILE:plimochat>
            --bare $<TARGET_FILE:bare_window_bench> --runs 5 --breakdown 25
    DEPENDS plimochat appcore bare_window_bench
    USES_TERMINAL
    COMMENT "Measuring the runner's start-up beside a bare GTK 3 window")
endif()
