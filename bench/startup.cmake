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

# Makes app/startup_order.txt again from a callgrind run of the start (needs valgrind); the linker
# lays those functions out together. Run it with `ninja startup_order` after the start changed much.
find_program(PLIMO_VALGRIND valgrind)
if(Python3_Interpreter_FOUND AND PLIMO_VALGRIND)
  add_custom_target(startup_order
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-display
            ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/startup_order.py --build ${CMAKE_BINARY_DIR}
            --out ${CMAKE_SOURCE_DIR}/app/startup_order.txt
    DEPENDS plimochat appcore
    USES_TERMINAL
    COMMENT "Listing the functions the start runs")
endif()
