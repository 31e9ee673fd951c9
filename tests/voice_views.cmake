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

# What the user's voice sends to a bot, in the assembled window over the service double: consent
# before a voice message or a voice chat, and the held microphone button of hold to talk.
plimo_test(voice_to_bot_tests SOURCES app/screens/voice/voice_to_bot_test.cc LIBS plimo_ui plimo_widget_probe DISPLAY)
