# The device message store: the SQLite file and its worker thread, the application-side interface,
# the recorder of store operations and the import of the older JSON chat cache.
file(GLOB PLIMO_STORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_core_library(plimo_store ${PLIMO_STORE_SOURCES})
target_link_libraries(plimo_store PUBLIC plimo_async plimo_kit plimo_records PkgConfig::SQLITE Threads::Threads)
