# The composer in a real window over a real state and the service double.
plimo_test(composer_view_tests SOURCES app/screens/chat/composer_view_test.cc LIBS plimo_ui plimo_widget_probe DISPLAY)
