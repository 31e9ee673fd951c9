# Voice chat with bots: the PCM ring buffer, WAV clips and loudness, the speech model against its
# reference probabilities, voice features and the speech decisions.
file(GLOB PLIMO_VOICE_CHAT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/voice_chat/*.cc)
plimo_test(voice_chat_tests
  SOURCES ${PLIMO_VOICE_CHAT_TEST_SOURCES}
  LIBS plimo_voice_chat
  ASAN)
