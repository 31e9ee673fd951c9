# Group call rooms without a view: the media connection on a fake media client, and the room calls
# controller against the service double on the virtual clock.
file(GLOB PLIMO_ROOMS_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/rooms/*.cc)
plimo_test(rooms_tests
  SOURCES ${PLIMO_ROOMS_TEST_SOURCES}
  LIBS plimo_rooms plimo_room_session
  ASAN)

# The room views in real windows over a real state against the service double, with the fake media
# client, on the virtual clock (pictures under <build>/screenshots/screens).
file(GLOB PLIMO_ROOM_VIEWS_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/screens/rooms/*.cc)
plimo_test(room_views_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/home/home_list_pointer.cc
    ${PLIMO_ROOM_VIEWS_TEST_SOURCES}
  LIBS plimo_ui Xtst X11
  DISPLAY OWN_MAIN)
