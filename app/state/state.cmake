# The application state and what it is made on: the environment, the server sync keeper, one
# app_state_<area>.cc per part still inside the state (the session's life, with the links adapters
# that the services reach it through), the session's steps (session/), and one service per area in a
# folder of its own, each reaching the rest of the state only through what it is given.
# The GTK-free core the screens are built with.
file(GLOB PLIMO_STATE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc ${CMAKE_CURRENT_LIST_DIR}/*/*.cc)
plimo_core_library(plimo_state ${PLIMO_STATE_SOURCES})
target_link_libraries(plimo_state PUBLIC plimo_calls plimo_rooms plimo_room_session plimo_api plimo_store plimo_localstores plimo_transfers plimo_appearance plimo_async plimo_kit plimo_version)
