# The playback and recording views of voice messages in real windows over a real state whose voice
# engine drives a scripted player (pictures under <build>/screenshots/screens).
plimo_test(voice_views_gtk_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/home/home_list_pointer.cc
    app/screens/voice/voice_views_test.cc
  LIBS plimo_ui Xtst X11
  DISPLAY ASAN OWN_MAIN)
set_tests_properties(voice_views_gtk_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
