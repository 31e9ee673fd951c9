# The voice chat panel's and bar's texts without a display.
plimo_test(voice_chat_views_model_tests SOURCES app/screens/voice_chat/voice_chat_texts_test.cc LIBS plimo_ui)
