# File transfers: the download manager, saving and opening files, and the resumable upload, against
# the service double on 127.0.0.1 and on the virtual clock.
plimo_test(transfers_tests
  SOURCES
    app/transfers/downloads_test.cc
    app/transfers/downloads_rules_test.cc
    app/transfers/downloads_file_steps_test.cc
    app/transfers/save_files_test.cc
    app/transfers/store_upload_test.cc
    app/transfers/store_upload_service_test.cc
  LIBS plimo_transfers
  ASAN)

# The save-location and folder choosers in real windows on a private display.
plimo_test(save_chooser_tests
  SOURCES
    app/transfers/save_chooser_test.cc
  LIBS plimo_ui
  DISPLAY OWN_MAIN)
