# Selecting messages: the selection with its cap and ranges, drags over the rows, the copied text and
# the words of deleting (no display).
plimo_test(chat_select_tests
  SOURCES
    app/selection/chat_selection_test.cc
    app/selection/drag_tracker_test.cc
    app/selection/messages_text_test.cc
  LIBS plimo_selection)
