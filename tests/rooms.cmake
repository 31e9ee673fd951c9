# Group call rooms without a view: the media connection on a fake media client, and the room calls
# controller against the service double on the virtual clock.
file(GLOB PLIMO_ROOMS_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/rooms/*.cc)
plimo_test(rooms_tests
  SOURCES ${PLIMO_ROOMS_TEST_SOURCES}
  LIBS plimo_rooms plimo_room_session
  ASAN)
