# The data model records: JSON readers and writers, plain text and waveform rules.
plimo_test(records_tests
  SOURCES
    app/records/chat_message_test.cc
    app/records/chat_plan_test.cc
    app/records/difference_test.cc
    app/records/plain_text_test.cc
    app/records/plan_rules_test.cc
    app/records/profile_test.cc
    app/records/reply_ref_test.cc
    app/records/room_records_test.cc
    app/records/storage_records_test.cc
    app/records/user_settings_test.cc
    app/records/voice_info_test.cc
  LIBS plimo_records
  ASAN)
