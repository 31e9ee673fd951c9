# Group call rooms without a view: the media connection of a room over the room media client's
# interface, its key provider, and the room calls controller. The real media client
# (libplimo_room_client.so, over the call media module) is loaded on the first join.
file(GLOB PLIMO_ROOMS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_core_library(plimo_rooms ${PLIMO_ROOMS_SOURCES})
target_link_libraries(plimo_rooms PUBLIC plimo_calls plimo_api plimo_records plimo_async plimo_kit plimo_room_session)
