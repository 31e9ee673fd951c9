# The chat screen's views in real windows on a private display (pictures under <build>/shots).
plimo_test(chat_gtk_tests
  SOURCES
    app/screens/chat/copy_chip_test.cc
    app/screens/chat/message_bubble_test.cc
    app/screens/chat/message_list_view_test.cc
    app/screens/chat/stranger_gate_test.cc
    app/screens/chat/typing_rows_test.cc
    app/screens/chat/unread_divider_test.cc
  LIBS plimo_ui plimo_widget_probe
  DISPLAY ASAN)
set_tests_properties(chat_gtk_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# A message row rebuilt from inside a press on it, also under the address sanitizer. Leaks are not
# its question: GTK, fontconfig and GLib keep caches for the life of the process, which the leak
# check reports; what the view lets go of is counted by the test through weak references.
plimo_test(message_row_press_tests
  SOURCES app/screens/chat/message_row_press_test.cc
  LIBS plimo_ui plimo_widget_probe
  DISPLAY ASAN)
set_tests_properties(message_row_press_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# Opening links from messages and bot buttons through the confirm dialog of the real root view.
plimo_test(chat_root_tests SOURCES app/screens/chat/link_opening_test.cc LIBS plimo_ui plimo_widget_probe DISPLAY)

# The message area of an open chat over a real state and the service double, in a real window; under
# the sanitizer too (menus open and close, panels come and go).
plimo_test(chat_history_tests
  SOURCES
    app/screens/chat/chat_header_typing_test.cc
    app/screens/chat/chat_history_pane_test.cc
    app/screens/chat/message_context_menu_test.cc
    app/screens/chat/pin_bar_test.cc
    app/screens/chat/bot_info_test.cc
    app/screens/chat/bot_views_test.cc
    app/screens/chat/bot_panels_wake_test.cc
    app/screens/chat/job_detail_test.cc
    app/screens/chat/pins_panel_test.cc
    app/screens/chat/plan_card_test.cc
    app/screens/chat/plan_panel_test.cc
    app/screens/chat/started_mark_test.cc
    app/screens/chat/seen_by_sheet_test.cc
    app/screens/chat/stranger_media_test.cc
  LIBS plimo_ui plimo_widget_probe DISPLAY ASAN)
set_tests_properties(chat_history_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# Link pictures against the service double and a further origin (no display).
plimo_test(chat_link_picture_tests SOURCES app/screens/chat/link_picture_test.cc LIBS plimo_ui plimo_state)

# The buttons and the choice panel under bot messages over a real state and the service double.
plimo_test(chat_button_tests SOURCES app/screens/chat/inline_buttons_test.cc LIBS plimo_ui plimo_widget_probe DISPLAY)

# Picture albums, the picture viewer, chat pictures and their cache in the real root view (pictures
# under <build>/shots/picture-*.png).
plimo_test(chat_picture_tests SOURCES app/screens/chat/picture_album_test.cc app/screens/chat/picture_viewer_test.cc LIBS plimo_ui plimo_widget_probe DISPLAY)

# An open chat as a page of a real window: its avatars with the pictures the service double serves,
# and its texts.
plimo_test(chat_page_tests
  SOURCES app/screens/chat/chat_avatar_pictures_test.cc app/screens/chat/chat_texts_test.cc
  LIBS plimo_ui plimo_widget_probe DISPLAY)
