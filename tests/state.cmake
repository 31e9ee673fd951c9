# The application state and its environment (no display): one test file per state area beside them.
file(GLOB PLIMO_STATE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/app_state*_test.cc)
plimo_test(state_tests
  SOURCES
    app/app_environment_test.cc
    app/server_sync_test.cc
    ${PLIMO_STATE_TEST_SOURCES}
  LIBS plimo_state
  ASAN)
