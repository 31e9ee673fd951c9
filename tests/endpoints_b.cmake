# Server endpoints, second share: pins, search, share links, consents, usage, folders, files, voice,
# speech, avatars, calls, rooms and storage, against the service double on the virtual clock.
plimo_test(endpoints_b_tests
  SOURCES
    app/endpoints_b/records_test.cc
    app/endpoints_b/request_shape_test.cc
    app/endpoints_b/pins_test.cc
    app/endpoints_b/search_test.cc
    app/endpoints_b/folders_test.cc
    app/endpoints_b/files_test.cc
    app/endpoints_b/media_test.cc
    app/endpoints_b/calls_test.cc
  LIBS plimo_api
  ASAN)
