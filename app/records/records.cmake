# The data model records: the JSON forms of messages, profiles, plans, settings, sync differences and
# the answers of the endpoint operations (account, preferences, folders, pins, search, share links,
# calls, voices).
file(GLOB PLIMO_RECORDS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_core_library(plimo_records ${PLIMO_RECORDS_SOURCES})
target_link_libraries(plimo_records PUBLIC plimo_async plimo_kit plimo_localisation)
