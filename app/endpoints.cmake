# Endpoint operations of Api: account, sign-in and devices, the avatar catalogue, quick sign-in,
# people, groups and bots, chats, history and messages, the sync difference, pins and the pin bar,
# search, share links, consents and usage, folders, files, voice and speech, calls, rooms and
# storage; with the records their answers are read into and the multipart form body.
target_sources(plimo_api PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/account.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_account.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_avatars.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_calls.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_chats.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_difference.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_files.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_folders.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_groups.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_media.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_messages.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_people.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_pins.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_quick.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_search.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/avatar_catalog.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/avatar_catalog_book.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/avatar_catalog_builtin.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/call_history.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/call_log_entry.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/chat_folder.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/clear_reply.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/delete_reply.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/endpoint_paths.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/folder_snapshot.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/forward_reply.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/multipart_form.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/pin_bar_data.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/pin_page.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/pin_snapshot.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/prefs.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/quick_key.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/room_log_entry.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/search_page.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/seen_by.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/speech_start.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/turn_ticket.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/usage_report.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/voice_list.cc)
# The records these operations read (messages, members, plans, profiles, settings), the device store
# interface of the avatar catalogue's cache and incoming files (the files a send takes).
target_link_libraries(plimo_api PUBLIC plimo_records plimo_localstores)
