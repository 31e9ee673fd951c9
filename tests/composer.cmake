# The composer's rules: suggestions, keys, admitting files and drafts on the virtual clock (no display).
plimo_test(composer_tests
  SOURCES
    app/composer/composer_suggestions_test.cc
    app/composer/composer_keys_test.cc
    app/composer/composer_files_test.cc
    app/composer/draft_keeper_test.cc
    app/composer/message_tokens_test.cc
    app/composer/composer_texts_test.cc
    app/composer/composer_choices_test.cc
    app/composer/composer_replies_test.cc
    app/composer/composer_controls_test.cc
  LIBS plimo_composer
  ASAN)
