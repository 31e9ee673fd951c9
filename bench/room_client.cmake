# The room media client's costs: CPU time per second of a three-party encrypted room and how soon a
# late joiner hears the others, through the room media test server and a private coturn. Not a test:
# run it with `ninja bench_room_client` (or run the room_client_bench executable).
add_executable(room_client_bench room_client.cc ${CMAKE_SOURCE_DIR}/tests/app/room_media/client/room_peer.cc)
target_include_directories(room_client_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(room_client_bench PRIVATE plimo_room_media plimo_test_support GTest::gtest)
add_dependencies(room_client_bench plimo_call_webrtc)
if(TARGET plimo_room_media_double)
  add_dependencies(room_client_bench plimo_room_media_double)
endif()
add_custom_target(bench_room_client
  COMMAND $<TARGET_FILE:room_client_bench>
  DEPENDS room_client_bench
  USES_TERMINAL
  COMMENT "Measuring the room media client's CPU time and late join")
