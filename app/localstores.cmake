# Local files and stores: the device key-value store, the session token, remembered accounts, drafts
# and plan files, avatar files, pending texts, the JSON chat cache, the first-message
# trace and incoming files. (The paste listener, which needs GTK, is in controls/.)
set(PLIMO_LOCALSTORES_SOURCES
  net/chat_cache.cc
  net/device_key_value_store.cc
  net/drafts_file.cc
  net/first_message_trace.cc
  net/incoming_file.cc
  net/local_store.cc
  net/pending_texts.cc
  net/remembered_book.cc
  net/session_store.cc
)
plimo_core_library(plimo_localstores ${PLIMO_LOCALSTORES_SOURCES})
target_link_libraries(plimo_localstores PUBLIC
  plimo_async plimo_kit plimo_records plimo_localisation PkgConfig::SECRET PkgConfig::PIXBUF)
