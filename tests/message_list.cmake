# The message list's pure core: segments, the rich-text parser, link safety, rows and place keeping.
plimo_test(message_list_tests
  SOURCES
    app/message_list/bubble_layout_test.cc
    app/message_list/bubble_marks_test.cc
    app/message_list/command_fill_test.cc
    app/message_list/history_paging_test.cc
    app/message_list/image_links_test.cc
    app/message_list/limited_regex_test.cc
    app/message_list/media_holds_test.cc
    app/message_list/message_jump_test.cc
    app/message_list/message_menu_test.cc
    app/message_list/message_rows_test.cc
    app/message_list/opening_test.cc
    app/message_list/place_keeper_test.cc
    app/message_list/read_marks_test.cc
    app/message_list/rich_text_test.cc
    app/message_list/seen_by_rules_test.cc
    app/message_list/text_segments_test.cc
    app/message_list/unread_divider_controller_test.cc
    app/message_list/unread_labels_test.cc
  LIBS plimo_message_list
  ASAN)
