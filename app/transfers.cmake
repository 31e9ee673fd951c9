# File transfers: the download manager, saving and opening files, and the resumable upload.
# (The save-location chooser, which needs GTK, is in controls/.)
plimo_core_library(plimo_transfers
  ${CMAKE_CURRENT_SOURCE_DIR}/net/download_progress.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/net/download_opener.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/net/download_reservations.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/net/download_run.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/net/download_sweep.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/net/downloads.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/net/save_files.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/net/store_upload.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/net/store_upload_api.cc)
target_link_libraries(plimo_transfers PUBLIC
  plimo_api plimo_localstores plimo_records plimo_async plimo_kit PkgConfig::GLIB)
