# Local files and stores: the device key-value store, the session token, remembered accounts, drafts
# and plan files, avatar files, pending texts, the JSON chat cache, the first-message
# trace and incoming files. (The paste listener, which needs GTK, is in controls/.)
file(GLOB PLIMO_LOCALSTORES_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_core_library(plimo_localstores ${PLIMO_LOCALSTORES_SOURCES})
target_link_libraries(plimo_localstores PUBLIC
  plimo_async plimo_kit plimo_records plimo_localisation PkgConfig::SECRET PkgConfig::PIXBUF)
