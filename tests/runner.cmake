# The runner: the network watcher against a fake NetworkManager on a private system bus, the
# library's side of the network channel, and the real runner binary under Xvfb.
set(PLIMO_RUNNER_TEST_SUPPORT
  runner/private_bus.cc runner/fake_network_manager.cc runner/test_network_monitor.cc)

plimo_test(runner_network_back_test OWN_MAIN
  SOURCES runner/network_back_test.cc ${PLIMO_RUNNER_TEST_SUPPORT}
  LIBS plimochat_runner)

plimo_test(runner_network_changes_test SOURCES runner/network_changes_test.cc LIBS plimo_ui ASAN)

# Starts build/plimochat itself, each test on a bus of its own.
plimo_test(runner_process_test
  SOURCES runner/runner_process_test.cc runner/runner_process.cc runner/private_bus.cc
  LIBS nlohmann_json::nlohmann_json
  DISPLAY)
add_dependencies(runner_process_test plimochat appcore)

# The application object in-process, hosting the real library, with a fake NetworkManager.
plimo_test(runner_channel_test OWN_MAIN
  SOURCES runner/runner_channel_test.cc ${PLIMO_RUNNER_TEST_SUPPORT}
  LIBS plimochat_runner
  DISPLAY)
add_dependencies(runner_channel_test appcore)

# The library's root view for now: the splash with the painted brand mark, its theme and the window's
# visibility (minimising needs a window manager).
plimo_test(runner_splash_test SOURCES runner/splash_test.cc LIBS plimo_ui WM)

# The real library in this process: the language and theme its entry sets up, seen in the splash.
plimo_test(runner_entry_theme_test SOURCES runner/entry_theme_test.cc LIBS embed DISPLAY)
target_compile_definitions(runner_entry_theme_test PRIVATE PLIMO_APPCORE="$<TARGET_FILE:appcore>")
add_dependencies(runner_entry_theme_test appcore)
