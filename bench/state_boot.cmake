# The application state's start from a device message store of 2,000 chats and 200,000 messages, up
# to the moment the chats show (booting false), with the service double holding the session check.
# Not a test: run it with `ninja bench_state_boot` (or run the state_boot_bench executable).
add_executable(state_boot_bench state_boot.cc)
target_link_libraries(state_boot_bench PRIVATE plimo_state plimo_test_support)
add_custom_target(bench_state_boot
  COMMAND $<TARGET_FILE:state_boot_bench>
  DEPENDS state_boot_bench plimo_dev_service
  USES_TERMINAL
  COMMENT "Measuring the start from the device message store")
