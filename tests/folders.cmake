# The chat folder screens (the folders screen, the folder editor and the chat picker) in real windows
# over a real state against the service double (pictures under <build>/screenshots/screens).
plimo_test(folders_gtk_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/home/home_list_pointer.cc
    app/screens/folders/folders_screens_test.cc
  LIBS plimo_ui Xtst X11
  DISPLAY ASAN OWN_MAIN)
set_tests_properties(folders_gtk_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
