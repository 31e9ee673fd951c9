# The application state and its environment (no display): one test file per state area beside them.
file(GLOB PLIMO_STATE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/state/app_state*_test.cc)
plimo_test(state_tests
  SOURCES
    app/state/app_environment_test.cc
    app/state/server_sync_test.cc
    app/state/device_cache_test.cc
    app/state/storage_files_state_test.cc
    app/store/store_test_support.cc
    ${PLIMO_STATE_TEST_SOURCES}
  LIBS plimo_state
  ASAN)

# The root gate over a real state against the service double, in GTK under Xvfb.
plimo_test(root_gate_test SOURCES app/root_gate_test.cc LIBS plimo_ui DISPLAY)
