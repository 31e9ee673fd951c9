# The room media service's client without a view and without the media engine: the signalling
# messages (our subset of the service's protobuf definitions), the signalling connection and the
# room's participant and publication model, and the client joining them to the call media module's
# transport. It runs on the loop with the rest of the core. Never linked into libappcore (libprotobuf
# would then be mapped at start, about 2 to 5 ms here, for nothing): the room calls load it as the
# module plimo_room_client on the first join.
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

# The loadable client over the above: opened by the room calls on the first join.
add_library(plimo_room_client MODULE ${CMAKE_CURRENT_LIST_DIR}/module/room_client_entry.cc)
target_link_libraries(plimo_room_client PRIVATE plimo_room_media)
set_target_properties(plimo_room_client PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_options(plimo_room_client PRIVATE -Wl,--exclude-libs,ALL -Wl,-Bsymbolic)
if(NOT PLIMO_SANITIZE)
  target_link_options(plimo_room_client PRIVATE -Wl,--no-undefined)
endif()
