# File transfers: the download manager, saving and opening files, and the resumable upload.
# (The save-location chooser, which needs GTK, is in controls/.)
file(GLOB PLIMO_TRANSFERS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_core_library(plimo_transfers ${PLIMO_TRANSFERS_SOURCES})
target_link_libraries(plimo_transfers PUBLIC
  plimo_api plimo_localstores plimo_records plimo_async plimo_kit PkgConfig::GLIB)
