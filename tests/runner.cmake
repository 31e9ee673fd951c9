# The runner: the network watcher against a fake NetworkManager on a private system bus, the
# library's side of the network channel, and the real runner binary under Xvfb.
set(PLIMO_RUNNER_TEST_SUPPORT
  runner/private_bus.cc runner/private_bus_main.cc runner/fake_network_manager.cc runner/test_network_monitor.cc)

plimo_test(runner_network_back_test OWN_MAIN
  SOURCES runner/network_back_test.cc ${PLIMO_RUNNER_TEST_SUPPORT}
  LIBS plimochat_runner)

plimo_test(runner_network_changes_test SOURCES runner/network_changes_test.cc LIBS plimo_ui ASAN)

# Starts build/plimochat itself, each test on a bus of its own. Under a window manager: the tray hides
# only a window in front, and bare Xvfb never puts one there.
plimo_test(runner_process_test
  SOURCES runner/runner_process_test.cc runner/runner_process.cc runner/private_bus.cc
  LIBS nlohmann_json::nlohmann_json
  WM)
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

# The title bar under each kind of window manager: fake_wm announces a name the EWMH way, and each
# case starts the application object afresh in title_bar_probe.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_executable(fake_wm support/fake_wm.c)
target_link_libraries(fake_wm PRIVATE PkgConfig::X11)

add_executable(runner_title_bar_probe runner/title_bar_probe.cc)
target_link_libraries(runner_title_bar_probe PRIVATE plimochat_runner plimo_test_support)
target_include_directories(runner_title_bar_probe PRIVATE ${CMAKE_SOURCE_DIR})
add_dependencies(runner_title_bar_probe appcore)

plimo_test(runner_title_bar_test SOURCES runner/title_bar_test.cc runner/private_bus.cc DISPLAY)
target_compile_definitions(runner_title_bar_test PRIVATE
  PLIMO_FAKE_WM="$<TARGET_FILE:fake_wm>"
  PLIMO_TITLE_BAR_PROBE="$<TARGET_FILE:runner_title_bar_probe>")
add_dependencies(runner_title_bar_test fake_wm runner_title_bar_probe)

# The plugins in their slots, each answering over its own channel, in a real window on a private
# display; the keyring is the fake Secret Service on that display's session bus.
plimo_test(runner_plugin_registrant_test SOURCES runner/plugin_registrant_test.cc LIBS plimochat_runner DISPLAY)

# The program exports none of the core code its plugins carry: exported, those copies would take the
# place of libappcore.so's own when the library is loaded.
add_test(NAME runner_exports_no_core_code
  COMMAND sh -c "! nm -D --defined-only -C \"$1\" | grep 'plimo::'" sh $<TARGET_FILE:plimochat>)

# The loader's relocation tables leave the resident set once the window is up.
plimo_test(runner_load_tables_test SOURCES runner/load_tables_test.cc LIBS plimochat_runner)
