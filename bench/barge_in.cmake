# Barge-in: from the user's speech over the bot's reading to a quiet speaker, stage by stage (the
# detector's decision, the driver's pause, the player's pause, the speaker's last loud sound), the real
# plimochat on a private PulseAudio against the service double; median of 10 rounds beside the goal
# (under 0.7 s). Not a test: run it with `ninja bench_barge_in`.
add_custom_target(bench_barge_in
  COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/barge_in.py ${CMAKE_BINARY_DIR} 10
  DEPENDS plimochat appcore plimo_dev_service
  USES_TERMINAL
  COMMENT "Measuring how soon the reading goes quiet under the user's speech")
