# Start-up of the runner: exec to first frame and resident memory 5 s later, median of 5 runs on a
# private Xvfb. Not a test: run it with `ninja bench_startup`.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_custom_target(bench_startup
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-display
            ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/startup.py --runner $<TARGET_FILE:plimochat> --runs 5
    DEPENDS plimochat appcore
    USES_TERMINAL
    COMMENT "Measuring the runner's start-up")
endif()
