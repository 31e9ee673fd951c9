# Local files and stores: the device key-value store, the session token (with a private keyring),
# remembered accounts, drafts, plan and avatar files, pending texts, the JSON chat
# cache, the first-message trace and incoming files.
plimo_test(localstores_tests
  SOURCES
    app/localstores/chat_cache_test.cc
    app/localstores/device_key_value_store_test.cc
    app/localstores/drafts_file_test.cc
    app/localstores/first_message_trace_test.cc
    app/localstores/incoming_file_test.cc
    app/localstores/pending_texts_test.cc
    app/localstores/private_keyring.cc
    app/localstores/remembered_book_test.cc
    app/localstores/session_store_test.cc
  LIBS plimo_localstores
  ASAN)

# The paste listener on a private X display: clipboard pictures and files, key chords.
plimo_test(paste_tests
  SOURCES
    app/controls/paste_listener_test.cc
  LIBS plimo_ui
  DISPLAY OWN_MAIN)
