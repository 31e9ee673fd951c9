# Voice messages and audio devices: the audio engine against the real media playback module (null
# and file outputs, the service double for network sources), its rules against a fake player, the
# voice player, the voice outbox on real files, and the voice upload queue against the service double
# on the virtual clock.
file(GLOB PLIMO_VOICE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/voice/*.cc)
plimo_test(voice_tests
  SOURCES ${PLIMO_VOICE_TEST_SOURCES}
  LIBS plimo_voice)

# libmpv is not in the process before the first engine: a process of its own.
plimo_test(voice_start_tests
  SOURCES app/voice/start/libmpv_start_test.cc
  LIBS plimo_voice)

# Voice sending across a crash: a headless client on the application's state, killed with SIGKILL
# during an upload and started again by the test against the service double.
add_executable(voice_send_driver ${CMAKE_CURRENT_SOURCE_DIR}/app/voice/crash/voice_send_driver.cc)
target_link_libraries(voice_send_driver PRIVATE plimo_state)
target_include_directories(voice_send_driver PRIVATE ${CMAKE_SOURCE_DIR})
plimo_test(voice_crash_test SOURCES app/voice/crash/voice_crash_test.cc LIBS plimo_state)
target_compile_definitions(voice_crash_test PRIVATE PLIMO_VOICE_DRIVER="$<TARGET_FILE:voice_send_driver>")
add_dependencies(voice_crash_test voice_send_driver)

# A player where no PipeWire server runs: its device lists leave stderr alone. A process of its own,
# since the PipeWire client reads its settings once.
plimo_test(voice_output_tests
  SOURCES app/voice/output/quiet_outputs_test.cc
  LIBS plimo_voice)
