# Views that build their rows again, in real windows: what a rebuild takes out is destroyed by the
# next idle turn (pictures under <build>/screenshots/screens).
plimo_test(view_rebuild_gtk_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/rebuilt_views_test.cc
  LIBS plimo_ui
  DISPLAY ASAN OWN_MAIN)
set_tests_properties(view_rebuild_gtk_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# The same for views built from the application's state, over a real state against the service
# double.
plimo_test(view_rebuild_state_gtk_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/rebuilt_state_views_test.cc
  LIBS plimo_ui
  DISPLAY OWN_MAIN)
