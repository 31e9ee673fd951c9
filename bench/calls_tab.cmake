# The calls tab over 3,000 calls and 500 contacts against the service double: the tab to its first drawn
# frame, the whole history regrouped and drawn, and one search keystroke to its drawn frame (goals:
# 150 ms, 50 ms and one 16 ms frame). Needs a display. Not a test: run it with `ninja bench_calls_tab`
# (or the calls_tab_bench executable under tests/support/with-display).
add_executable(calls_tab_bench calls_tab.cc ${CMAKE_SOURCE_DIR}/tests/app/controls/controls_gtk.cc
  ${CMAKE_SOURCE_DIR}/tests/app/controls/controls_gtk_main.cc
  ${CMAKE_SOURCE_DIR}/tests/app/screens/home/home_list_pointer.cc)
target_link_libraries(calls_tab_bench PRIVATE plimo_ui plimo_test_support Xtst X11)
add_custom_target(bench_calls_tab
  COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-display $<TARGET_FILE:calls_tab_bench>
  DEPENDS calls_tab_bench
  USES_TERMINAL
  COMMENT "Measuring the calls tab")
