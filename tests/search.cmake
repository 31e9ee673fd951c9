# Search and share links: folding and matching, marked text, the password length, the quiet timer.
plimo_test(search_tests
  SOURCES
    app/search/text_fold_test.cc
    app/search/share_password_length_test.cc
    app/search/quiet_timer_test.cc
    app/search/highlighted_text_test.cc
  LIBS plimo_state
  ASAN)
