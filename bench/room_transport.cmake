# The room transport's costs: the frame cryptor per frame, the key derivation, and the CPU time per
# second of an encrypted two-transport room relayed by a private coturn. Not a test: run it with
# `ninja bench_room_transport` (or run the room_transport_bench executable).
add_executable(room_transport_bench room_transport.cc ${CMAKE_SOURCE_DIR}/tests/app/calls/room_media/room_pair.cc
  ${CMAKE_SOURCE_DIR}/app/calls/webrtc/room_frame_crypto.cc ${CMAKE_SOURCE_DIR}/app/calls/webrtc/room_frame_keys.cc)
target_include_directories(room_transport_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(room_transport_bench PRIVATE plimo_calls plimo_test_support GTest::gtest OpenSSL::Crypto)
add_custom_target(bench_room_transport
  COMMAND $<TARGET_FILE:room_transport_bench>
  DEPENDS room_transport_bench
  USES_TERMINAL
  COMMENT "Measuring the room transport's frame cryptor and CPU time")
