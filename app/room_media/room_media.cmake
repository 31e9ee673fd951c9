# The room media service's client without a view and without the media engine: the signalling
# messages (our subset of the service's protobuf definitions), the signalling connection and the
# room's participant and publication model. It runs on the loop with the rest of the core (its
# tasks, timers and microtasks are the core's, so it cannot live in the call media module, which
# carries only the media transport). Not linked into libappcore until the room calls use it:
# libprotobuf would then be mapped at start (about 2 to 5 ms here) for nothing.
find_package(Protobuf 3.21 REQUIRED)
# Seen from the tests' folder too. The full library, not the lite one: the call media module's
# WebRTC stack links it, and one process should hold one copy of protobuf.
set_target_properties(protobuf::libprotobuf PROPERTIES IMPORTED_GLOBAL TRUE)

set(PLIMO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(PLIMO_ROOM_SIGNAL_PROTO ${CMAKE_CURRENT_LIST_DIR}/proto/room_signal.proto)
set(PLIMO_ROOM_SIGNAL_OUT ${PLIMO_GENERATED_DIR}/app/room_media/proto)
add_custom_command(
  OUTPUT ${PLIMO_ROOM_SIGNAL_OUT}/room_signal.pb.cc ${PLIMO_ROOM_SIGNAL_OUT}/room_signal.pb.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PLIMO_GENERATED_DIR}
  COMMAND protobuf::protoc --cpp_out=${PLIMO_GENERATED_DIR} -I ${CMAKE_SOURCE_DIR} ${PLIMO_ROOM_SIGNAL_PROTO}
  DEPENDS ${PLIMO_ROOM_SIGNAL_PROTO} protobuf::protoc
  COMMENT "Generating the room signalling messages"
  VERBATIM)

file(GLOB PLIMO_ROOM_MEDIA_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
add_library(plimo_room_media STATIC ${PLIMO_ROOM_MEDIA_SOURCES} ${PLIMO_ROOM_SIGNAL_OUT}/room_signal.pb.cc)
target_include_directories(plimo_room_media PUBLIC ${CMAKE_SOURCE_DIR} ${PLIMO_GENERATED_DIR})
target_link_libraries(plimo_room_media PUBLIC protobuf::libprotobuf plimo_rooms plimo_api plimo_async plimo_kit)
plimo_check_core_layering(plimo_room_media)
