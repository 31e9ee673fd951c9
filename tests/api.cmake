# The server client: request pipeline, tickets, live socket, upload client and send retry, against
# the service double on 127.0.0.1 and on the virtual clock.
plimo_test(api_tests
  SOURCES
    app/api/api_identifiers_test.cc
    app/api/api_request_test.cc
    app/api/ticket_test.cc
    app/api/live_socket_test.cc
    app/api/live_socket_fake_test.cc
    app/api/room_frames_test.cc
    app/api/upload_client_test.cc
    app/api/send_retry_test.cc
  LIBS plimo_api
  ASAN)
# The endpoint operations by area (account, avatars, calls, chats and messages, files, folders,
# media, people and groups, pins, quick sign-in, search) and the records their answers are read
# into, against the service double on the virtual clock.
plimo_test(api_endpoint_tests
  SOURCES
    app/api/account_api_test.cc
    app/api/answer_records_test.cc
    app/api/avatar_catalog_test.cc
    app/api/calls_api_test.cc
    app/api/chats_api_test.cc
    app/api/endpoint_records_test.cc
    app/api/files_api_test.cc
    app/api/folders_api_test.cc
    app/api/media_api_test.cc
    app/api/people_api_test.cc
    app/api/pins_api_test.cc
    app/api/quick_api_test.cc
    app/api/request_shapes_test.cc
    app/api/search_api_test.cc
    app/api/storage_api_test.cc
  LIBS plimo_api
  ASAN)
