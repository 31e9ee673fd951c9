# The application state and the environment it is made on: the GTK-free core the screens are built
# with. Each area of the state adds its own app_state_<area>.cc.
file(GLOB PLIMO_STATE_AREA_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app_state*.cc)
plimo_core_library(plimo_state app_environment.cc ${PLIMO_STATE_AREA_SOURCES})
target_link_libraries(plimo_state PUBLIC plimo_api plimo_localstores plimo_async plimo_kit plimo_version)
