# Voice messages and audio devices: the audio engine against the real media playback module (null
# and file outputs, the service double for network sources), its rules against a fake player, and
# the voice player.
file(GLOB PLIMO_VOICE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/voice/*.cc)
plimo_test(voice_tests
  SOURCES ${PLIMO_VOICE_TEST_SOURCES}
  LIBS plimo_voice)

# libmpv is not in the process before the first engine: a process of its own.
plimo_test(voice_start_tests
  SOURCES app/voice/start/libmpv_start_test.cc
  LIBS plimo_voice)
