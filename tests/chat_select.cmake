# Selecting messages: the selection with its cap and ranges, drags over the rows, the copied text and
# the words of deleting (no display).
plimo_test(chat_select_tests
  SOURCES
    app/selection/chat_selection_test.cc
    app/selection/drag_tracker_test.cc
    app/selection/messages_text_test.cc
  LIBS plimo_selection
  ASAN)

# Deleting, clearing and copying from a screen of the real root view, over a real state and the
# service double (pictures under <build>/shots).
plimo_test(chat_select_flow_tests
  SOURCES app/screens/chat/delete_flows_test.cc
  LIBS plimo_ui plimo_widget_probe
  DISPLAY)

# The message actions over a real state and the service double (no display).
plimo_test(chat_actions_tests SOURCES app/selection/message_actions_test.cc LIBS plimo_selection ASAN)

# Dragging over the rows of a real message list in a window (pictures under <build>/shots).
plimo_test(chat_drag_tests SOURCES app/screens/chat/drag_selection_test.cc LIBS plimo_ui plimo_widget_probe DISPLAY)

# The in-app banner in the real root view on the virtual clock (pictures under <build>/shots).
plimo_test(chat_banner_tests SOURCES app/screens/chat/in_app_banner_test.cc LIBS plimo_ui plimo_widget_probe DISPLAY)

# The selection bar, header, marks and rows in a real window (pictures under <build>/shots).
plimo_test(chat_selection_views_tests SOURCES app/screens/chat/chat_selection_views_test.cc LIBS plimo_ui plimo_widget_probe DISPLAY)

# Saving chat files, the order of operations on one file, the menu's file facts and the share steps,
# over a real state and the service double (no display).
plimo_test(chat_file_actions_tests SOURCES app/selection/download_actions_test.cc LIBS plimo_selection ASAN)
