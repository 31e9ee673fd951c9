# Palettes, theme choice, theme store and controller (no display).
plimo_test(appearance_tests
  SOURCES
    app/appearance/palette_test.cc
    app/appearance/app_theme_test.cc
    app/appearance/theme_store_test.cc
    app/appearance/theme_controller_test.cc
  LIBS plimo_appearance
  ASAN)

# The paced beat and the second and minute clocks, on a virtual clock (no display needed).
plimo_test(paced_beat_tests
  SOURCES
    app/appearance/paced_loop_test.cc
  LIBS plimo_ui
  ASAN)

# The style sheet, the platform's light or dark preference and the redraw after a swap, in real
# windows on a private display and session bus.
plimo_test(theme_gtk_tests
  SOURCES
    app/appearance/theme_css_test.cc
  LIBS plimo_ui
  DISPLAY OWN_MAIN)
