# The voice chat panel's and bar's texts without a display.
plimo_test(voice_chat_views_model_tests
  SOURCES app/screens/voice_chat/voice_chat_texts_test.cc app/screens/voice_chat/mascot_model_test.cc
    app/screens/voice_chat/mascot_painter_test.cc
  LIBS plimo_ui)

# The panel and the bar in real windows (pictures under <build>/screenshots/screens).
plimo_test(voice_chat_views_gtk_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/voice_chat/voice_chat_panel_test.cc
    app/screens/voice_chat/voice_chat_bar_test.cc
    app/screens/voice_chat/voice_chat_host_test.cc
    app/screens/voice_chat/voice_chat_ring_test.cc
    app/screens/voice_chat/voice_mascot_test.cc
    app/screens/home/home_list_pointer.cc
  LIBS plimo_ui Xtst X11
  DISPLAY OWN_MAIN)
