# Palettes, theme choice, theme store and controller (no display).
plimo_test(appearance_tests
  SOURCES
    app/appearance/palette_test.cc
    app/appearance/app_theme_test.cc
    app/appearance/theme_store_test.cc
    app/appearance/theme_controller_test.cc
  LIBS plimo_appearance
  ASAN)

# The paced beat and the second and minute clocks, on a virtual clock. They are GTK-free parts of the
# UI library, compiled in here directly.
plimo_test(paced_beat_tests
  SOURCES
    app/appearance/paced_loop_test.cc
    ${CMAKE_SOURCE_DIR}/app/controls/paced_loop.cc
    ${CMAKE_SOURCE_DIR}/app/controls/second_clock.cc
  LIBS plimo_async
  ASAN)

# The style sheet, the platform's light or dark preference and the redraw after a swap, in real
# windows on a private display and session bus.
plimo_test(theme_gtk_tests
  SOURCES
    app/appearance/theme_css_test.cc
    ${CMAKE_SOURCE_DIR}/app/controls/theme_css.cc
    ${CMAKE_SOURCE_DIR}/app/controls/platform_brightness.cc
  LIBS plimo_appearance PkgConfig::GTKMM
  DISPLAY OWN_MAIN)
