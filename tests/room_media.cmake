# The room media client's signalling against the room media test server (tools/room_media_double,
# built here when Go is installed) over a real websocket on 127.0.0.1.
include(${CMAKE_SOURCE_DIR}/tools/room_media_double/room_media_double.cmake)

file(GLOB PLIMO_ROOM_MEDIA_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/room_media/*.cc)
plimo_test(room_media_tests
  SOURCES ${PLIMO_ROOM_MEDIA_TEST_SOURCES}
  LIBS plimo_room_media
  ASAN)
# The helper that starts the server is shared test support; only its own file learns where the server is.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/support/room_media_double.cc TARGET_DIRECTORY plimo_test_support
  PROPERTIES COMPILE_DEFINITIONS PLIMO_ROOM_MEDIA_DOUBLE="${PLIMO_ROOM_MEDIA_DOUBLE}")
if(TARGET plimo_room_media_double)
  add_dependencies(room_media_tests plimo_room_media_double)
  # The server's media path with pion peers on both ends (tools/room_media_double/media_test.go).
  add_test(NAME room_media_double_media COMMAND env ${PLIMO_ROOM_MEDIA_GO_ENV} ${PLIMO_GO} test -count=1 room_media_double)
  set_tests_properties(room_media_double_media PROPERTIES TIMEOUT 120)
endif()

# The whole client (signalling, model and the call media module's transport) against the test server
# and a private coturn relay, each client with the stack's test audio device.
plimo_test(room_client_tests
  SOURCES app/room_media/client/room_client_test.cc app/room_media/client/room_peer.cc app/calls/media/sink_monitor.cc
  LIBS plimo_room_media PkgConfig::CALL_TEST_PULSE)
add_dependencies(room_client_tests plimo_call_webrtc)
if(TARGET plimo_room_media_double)
  add_dependencies(room_client_tests plimo_room_media_double)
endif()

# The room calls with the real client module against the service double and the test server. No
# protobuf is linked here: the test sees what the first join maps.
plimo_test(room_calls_media_tests
  SOURCES app/room_media/join/room_calls_media_test.cc
  LIBS plimo_rooms plimo_room_session)
add_dependencies(room_calls_media_tests plimo_room_client plimo_call_webrtc)
if(TARGET plimo_room_media_double)
  add_dependencies(room_calls_media_tests plimo_room_media_double)
endif()

# The same with another client of the room in this process, read on the sound server's sink.
plimo_test(room_calls_peer_tests
  SOURCES app/room_media/join/room_calls_peer_test.cc app/room_media/client/room_peer.cc app/calls/media/sink_monitor.cc
  LIBS plimo_rooms plimo_room_session plimo_room_media PkgConfig::CALL_TEST_PULSE)
add_dependencies(room_calls_peer_tests plimo_room_client plimo_call_webrtc)
if(TARGET plimo_room_media_double)
  add_dependencies(room_calls_peer_tests plimo_room_media_double)
endif()
