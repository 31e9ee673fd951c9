# Server endpoints, second share: pins and the pin bar, search, share links, consents and usage,
# folders, files, voice and speech, calls, rooms and storage; their result records and the
# multipart form body.
target_sources(plimo_api PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/api_calls.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_files.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_folders.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_media.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_pins.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_search.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/call_history.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/call_log_entry.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/chat_folder.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/folder_snapshot.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/multipart_form.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/pin_bar_data.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/pin_page.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/pin_snapshot.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/room_log_entry.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/search_page.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/speech_start.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/turn_ticket.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/usage_report.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/voice_list.cc)
# The records (messages, members, plans, profiles) and incoming files (the files a send takes).
target_link_libraries(plimo_api PUBLIC plimo_records plimo_localstores)
