# The server client: the request pipeline with its shared session, tickets for other origins, the
# live socket, the upload client and the send retry policy; the endpoint operations grouped by area
# over the pipeline (account, avatars, calls, chats, files, folders, groups and bots, media, messages,
# people, pins, quick sign-in, search, storage, uploads); the avatar catalogue's book and built-in
# catalogue, the endpoint paths and the multipart form body.
plimo_core_library(plimo_api
  ${CMAKE_CURRENT_SOURCE_DIR}/account_api.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_exception.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_request.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/avatar_book.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/avatar_bytes.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/avatar_catalog_book.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/avatar_catalog_builtin.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/avatar_crop.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/avatar_ids.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/avatar_sections.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/avatars_api.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/backoff_jitter.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/calls_api.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/chats_api.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/endpoint_paths.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/files_api.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/folders_api.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/groups_api.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/live_socket.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/media_api.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/messages_api.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/multipart_form.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/people_api.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/picture_checks.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/pins_api.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/quick_api.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/room_frames.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/search_api.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/send_retry.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/storage_api.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/ticket_box.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/upload_answer.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/upload_client.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/uploads_api.cc)
# The records the answers are read into, and the device store interface of the avatar catalogue's
# cache and incoming files (the files a send takes).
target_link_libraries(plimo_api PUBLIC plimo_async plimo_kit plimo_localisation plimo_records plimo_localstores)
