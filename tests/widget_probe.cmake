# In-process helpers for GTK tests (find a control by key, click, type, keys, wait on the virtual
# clock, screenshots): linked only by tests that run on a display.
add_library(plimo_widget_probe STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/gtk/widget_probe.cc)
target_link_libraries(plimo_widget_probe PUBLIC plimo_test_support PkgConfig::GTKMM Xtst X11)
target_link_libraries(toolkit_tests PRIVATE plimo_widget_probe)
