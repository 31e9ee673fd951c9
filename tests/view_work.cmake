# Work the views hand to the state, over a real state against the service double in real windows:
# the views and the state go while their requests wait. Under the sanitizer too.
plimo_test(view_work_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/home/home_list_pointer.cc
    app/screens/view_work_test.cc
  LIBS plimo_ui Xtst X11
  DISPLAY OWN_MAIN ASAN)
set_tests_properties(view_work_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
