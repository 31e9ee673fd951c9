# Endpoint operations of Api for the account, sign-in and devices, the avatar catalogue, quick
# sign-in, people, groups and bots, chats, history and messages, and the sync difference; with
# the records their answers are read into.
target_sources(plimo_api PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/account.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_account.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_avatars.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_chats.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_difference.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_groups.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_messages.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_people.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_quick.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/avatar_catalog.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/avatar_catalog_book.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/avatar_catalog_builtin.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/clear_reply.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/delete_reply.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/endpoint_paths.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/forward_reply.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/prefs.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/quick_key.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/seen_by.cc)
# The records these operations read (messages, profiles, settings) and the device store interface
# of the avatar catalogue's cache.
target_link_libraries(plimo_api PUBLIC plimo_records plimo_localstores)
