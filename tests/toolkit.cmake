# The toolkit's views in real GTK windows under Xvfb: one test file per unit.
file(GLOB PLIMO_TOOLKIT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/toolkit/*_test.cc)
plimo_test(toolkit_tests SOURCES ${PLIMO_TOOLKIT_TEST_SOURCES} LIBS plimo_toolkit DISPLAY ASAN)
set_tests_properties(toolkit_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
