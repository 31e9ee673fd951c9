# The application state and what it is made on: the environment, the server sync keeper and one
# app_state_<area>.cc per area of the state. The GTK-free core the screens are built with.
file(GLOB PLIMO_STATE_AREA_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app_state*.cc)
plimo_core_library(plimo_state app_environment.cc self_update.cc server_sync.cc ${PLIMO_STATE_AREA_SOURCES})
target_link_libraries(plimo_state PUBLIC plimo_calls plimo_api plimo_store plimo_localstores plimo_transfers plimo_appearance plimo_async plimo_kit plimo_version)
# Search and share links: marked text, the search run, the share-link client and state.
target_sources(plimo_state PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/highlighted_text.cc ${CMAKE_CURRENT_SOURCE_DIR}/search_run.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/share_link.cc ${CMAKE_CURRENT_SOURCE_DIR}/share_api.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/share_links_state.cc)
