# Search and share links: folding and matching, marked text, the password length, the quiet timer.
plimo_test(search_tests
  SOURCES
    app/kit/text_fold_test.cc
    app/records/share_password_length_test.cc
    app/async/quiet_timer_test.cc
    app/state/highlighted_text_test.cc
    app/records/share_link_test.cc
    app/records/search_page_test.cc
  LIBS plimo_state
  ASAN)
# The search run against two origins of the service double, on the virtual clock.
plimo_test(search_run_tests
  SOURCES
    app/state/search_run_test.cc
  LIBS plimo_state
  ASAN)
# The share-link client and state against the service double, on the virtual clock.
plimo_test(share_links_tests
  SOURCES
    app/api/share_api_test.cc
  LIBS plimo_state
  ASAN)
