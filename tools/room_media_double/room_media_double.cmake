# The room media test server, built in Go on Debian's packaged sources (golang-go and the
# golang-*-dev packages under /usr/share/gocode), offline and in GOPATH mode. Debian ships the
# pion packages without their major-version import paths (".../webrtc/v3"), so a small folder of
# symlinks in the build tree maps them; the Go messages come from the same .proto as the client's,
# through protoc-gen-go built from golang-google-protobuf-dev. Without Go nothing is built, and the
# tests that need the server skip.
find_program(PLIMO_GO go)
set(PLIMO_GOCODE /usr/share/gocode CACHE PATH "Debian's Go sources")
set(PLIMO_ROOM_MEDIA_DOUBLE "")
if(PLIMO_GO AND EXISTS ${PLIMO_GOCODE}/src/github.com/pion/webrtc)
  set(dir ${CMAKE_BINARY_DIR}/room_media_double)
  set(gopath ${dir}/gopath)
  set(PLIMO_ROOM_MEDIA_DOUBLE ${dir}/plimo_room_media_double)
  file(GLOB go_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.go)
  # Also what the server's own Go test runs with.
  set(PLIMO_ROOM_MEDIA_GO_ENV GO111MODULE=off GOPATH=${gopath}:${PLIMO_GOCODE} GOCACHE=${dir}/cache GOFLAGS=-buildvcs=false)
  set(go env ${PLIMO_ROOM_MEDIA_GO_ENV} ${PLIMO_GO})
  set(proto_dir ${CMAKE_SOURCE_DIR}/app/room_media/proto)
  add_custom_command(
    OUTPUT ${PLIMO_ROOM_MEDIA_DOUBLE}
    COMMAND ${CMAKE_COMMAND} -DGOPATH=${gopath} -DGOCODE=${PLIMO_GOCODE} -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}
            -P ${CMAKE_CURRENT_LIST_DIR}/go_tree.cmake
    COMMAND ${go} build -o ${dir}/protoc-gen-go google.golang.org/protobuf/cmd/protoc-gen-go
    COMMAND ${Protobuf_PROTOC_EXECUTABLE} --plugin=protoc-gen-go=${dir}/protoc-gen-go --go_out=${gopath}/src/plimo/roomsignal
            --go_opt=paths=source_relative -I ${proto_dir} ${proto_dir}/room_signal.proto
    COMMAND ${go} build -o ${PLIMO_ROOM_MEDIA_DOUBLE} room_media_double
    DEPENDS ${go_sources} ${proto_dir}/room_signal.proto ${CMAKE_CURRENT_LIST_DIR}/go_tree.cmake
    COMMENT "Building the room media test server (Go)"
    VERBATIM)
  add_custom_target(plimo_room_media_double ALL DEPENDS ${PLIMO_ROOM_MEDIA_DOUBLE})
else()
  message(STATUS "No Go with the pion sources: the room media test server is not built, its tests skip")
endif()
