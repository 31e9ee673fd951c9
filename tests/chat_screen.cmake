# The chat screen's rules without a display: header, keys, side panel and the saved chat's texts.
plimo_test(chat_screen_model_tests
  SOURCES
    app/screens/chat/bubble_files_test.cc
    app/screens/chat/chat_header_model_test.cc
    app/screens/chat/chat_keys_test.cc
    app/screens/chat/saved_text_test.cc
  LIBS plimo_ui)

# The chat screen in a real window over a real state and the service double.
plimo_test(chat_screen_tests SOURCES app/screens/chat/chat_screen_test.cc LIBS plimo_ui plimo_widget_probe DISPLAY ASAN)
set_tests_properties(chat_screen_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# The consent questions over a real state and the service double, with a real navigator.
plimo_test(chat_consent_tests SOURCES app/screens/chat/consent_first_test.cc LIBS plimo_ui plimo_widget_probe DISPLAY)

# The rows of the assembled chat screen over a real state and the double: group senders, the message
# menu's entries, failed sends, ticks, quotes; under the sanitizer too (menus open and close).
plimo_test(chat_rows_wiring_tests SOURCES app/screens/chat/chat_rows_wiring_test.cc LIBS plimo_ui plimo_widget_probe
           DISPLAY ASAN)
set_tests_properties(chat_rows_wiring_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# The message list of the assembled chat screen over a real state and the double: gone chats, a
# history cleared elsewhere, the divider after writing, place keeping during the opening.
plimo_test(chat_list_wiring_tests SOURCES app/screens/chat/chat_list_wiring_test.cc LIBS plimo_ui plimo_widget_probe
           DISPLAY)

# The file parts of those rows: pictures and large files on their way, files gone from the server,
# file tiles, quotes of id-only replies, cut long messages.
plimo_test(chat_row_files_tests SOURCES app/screens/chat/chat_row_files_test.cc LIBS plimo_ui plimo_widget_probe DISPLAY)
# The row pictures again on a display of scale 2: drawn at twice the size in device pixels.
add_test(NAME chat_row_pictures_scale2_tests COMMAND ${PLIMO_WITH_DISPLAY} $<TARGET_FILE:chat_row_files_tests>
  --gtest_filter=ChatRowFilesTest.APictureShowsSharp*:ChatRowFilesTest.YourOwnSentPicture*)
set_tests_properties(chat_row_pictures_scale2_tests PROPERTIES ENVIRONMENT "GDK_SCALE=2" LABELS display TIMEOUT 120)

# Links in the rows of the assembled chat screen, clicked with the pointer: a group's invite link
# previews and joins the group, a web address goes to the desktop's browser (a test handler).
plimo_test(chat_link_wiring_tests SOURCES app/screens/chat/message_links_test.cc LIBS plimo_ui plimo_widget_probe DISPLAY)

# The assembled chat screen under a window manager, which makes windows active: what comes while
# another window is active is read when the chat's window is active again.
plimo_test(chat_window_life_tests SOURCES app/screens/chat/chat_window_life_test.cc LIBS plimo_ui plimo_widget_probe WM)
