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
