# The call media engine on the WebRTC stack, two engines in one process relayed by a private coturn:
# call set-up time (new peers to ICE connected and the first tone heard) and recovery time (relay
# back after a loss to audio flowing again after an ICE restart), and the time a running call takes to
# move its playback to another sink of a private PulseAudio; medians of several rounds. Not a
# test: run it with `ninja bench_call_media` (or run the call_media_bench executable).
add_executable(call_media_bench call_media.cc ${CMAKE_SOURCE_DIR}/tests/app/calls/media/two_peers.cc)
target_link_libraries(call_media_bench PRIVATE plimo_calls plimo_test_support)
add_custom_target(bench_call_media
  COMMAND $<TARGET_FILE:call_media_bench>
  DEPENDS call_media_bench
  USES_TERMINAL
  COMMENT "Measuring call set-up, recovery and a speaker switch")
