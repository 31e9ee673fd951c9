# The server client: request pipeline, tickets for other origins, the live socket, the upload
# client and the send retry policy. Endpoint methods of Api join this library in api_*.cc files.
plimo_core_library(plimo_api
  ${CMAKE_CURRENT_SOURCE_DIR}/api.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_exception.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_request.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/backoff_jitter.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/live_socket.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/room_frames.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/api_uploads.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/send_retry.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/ticket_box.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/upload_answer.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/upload_client.cc)
target_link_libraries(plimo_api PUBLIC plimo_async plimo_kit plimo_localisation)
