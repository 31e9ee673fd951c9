# The application state and what it is made on: the environment, the server sync keeper, one
# app_state_<area>.cc per area still inside the state, and the services with a folder of their own
# (pins, typing, folders, search and share links, storage and the device cache, the update check,
# quick sign-in, calls and rooms, people, groups, alerts, the outbox of texts, file sends, voice sends,
# remembered accounts, connection health, the theme sync, push and consents), each reaching the rest of
# the state only through what it is given.
# The GTK-free core the screens are built with.
file(GLOB PLIMO_STATE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc ${CMAKE_CURRENT_LIST_DIR}/*/*.cc)
plimo_core_library(plimo_state ${PLIMO_STATE_SOURCES})
target_link_libraries(plimo_state PUBLIC plimo_calls plimo_rooms plimo_room_session plimo_api plimo_store plimo_localstores plimo_transfers plimo_appearance plimo_async plimo_kit plimo_version)
