# Files dropped on a chat screen and the reply card's picture, in a real window over a real state and
# the service double.
plimo_test(composer_drop_tests SOURCES app/screens/chat/composer_drop_test.cc LIBS plimo_ui plimo_widget_probe DISPLAY)
# The group preview over a chat screen: reading, joining, opening, refusals.
plimo_test(group_preview_tests SOURCES app/screens/groups/group_preview_dialog_test.cc LIBS plimo_ui plimo_widget_probe DISPLAY)
# The composer dock: compact tap targets and the dock's place under the list.
plimo_test(composer_dock_tests SOURCES app/screens/chat/composer_dock_test.cc LIBS plimo_ui plimo_widget_probe DISPLAY)
