# Local files and stores: the device key-value store, the session token (with a private keyring),
# remembered accounts, drafts, plan and avatar files, pending texts, the JSON chat
# cache, the first-message trace and incoming files.
plimo_test(localstores_tests
  SOURCES
    app/net/chat_cache_test.cc
    app/net/device_key_value_store_test.cc
    app/net/drafts_file_test.cc
    app/net/first_message_trace_test.cc
    app/net/incoming_file_test.cc
    app/net/pending_texts_test.cc
    app/net/private_keyring.cc
    app/net/remembered_book_test.cc
    app/net/session_store_test.cc
  LIBS plimo_localstores
  ASAN)

# The paste listener on a private X display: clipboard pictures and files, key chords.
plimo_test(paste_tests
  SOURCES
    app/net/paste_listener_test.cc
  LIBS plimo_ui
  DISPLAY OWN_MAIN)
