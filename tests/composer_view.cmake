# The composer in a real window over a real state and the service double; under the sanitizer too (the
# composer hands its draft saves to the state, which may go before they end).
plimo_test(composer_view_tests SOURCES app/screens/chat/composer_view_test.cc LIBS plimo_ui plimo_widget_probe
           DISPLAY ASAN)
set_tests_properties(composer_view_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
