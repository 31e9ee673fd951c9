# Sending across crashes: a headless client on the application's state, killed and started again by
# the test against the service double.
add_executable(outbox_driver ${CMAKE_SOURCE_DIR}/tools/outbox_driver/main.cc)
target_link_libraries(outbox_driver PRIVATE plimo_state)
target_include_directories(outbox_driver PRIVATE ${CMAKE_SOURCE_DIR})

plimo_test(outbox_crash_test SOURCES app/state/outbox_crash_test.cc LIBS plimo_state)
target_compile_definitions(outbox_crash_test PRIVATE PLIMO_OUTBOX_DRIVER="$<TARGET_FILE:outbox_driver>")
add_dependencies(outbox_crash_test outbox_driver)
