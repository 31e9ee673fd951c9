# Endpoint operations of the account, sign-in, avatar catalogue, quick sign-in, people, groups,
# bots, chats, history, messages and the sync difference, against the service double.
plimo_test(endpoints_a_tests
  SOURCES
    app/endpoints_a/account_endpoints_test.cc
    app/endpoints_a/avatar_catalog_test.cc
    app/endpoints_a/chat_endpoints_test.cc
    app/endpoints_a/endpoint_records_test.cc
    app/endpoints_a/people_endpoints_test.cc
    app/endpoints_a/quick_endpoints_test.cc
  LIBS plimo_api
  ASAN)
