# The storage file browser over 10,000 photos on the service double: a 60-item page to its first
# drawn frame (goal 300 ms), then a scroll to the end one screen at a time: list requests beside the
# pages, thumbnail requests beside the tiles that came into view, and the resident memory it added.
# Needs a display. Not a test: run it with `ninja bench_storage_files` (or the storage_files_bench
# executable under tests/support/with-display).
add_executable(storage_files_bench storage_files.cc)
target_link_libraries(storage_files_bench PRIVATE plimo_ui plimo_test_support)
add_dependencies(storage_files_bench plimo_dev_service)
add_custom_target(bench_storage_files
  COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-display $<TARGET_FILE:storage_files_bench>
  DEPENDS storage_files_bench
  USES_TERMINAL
  COMMENT "Measuring the storage file browser")
