# The first screen of a chat with 500 loaded messages, built, laid out and painted. Not a test: run it
# with `ninja bench_chat_first_screen` (or the chat_first_screen_bench executable under
# tests/support/with-display).
add_executable(chat_first_screen_bench chat_first_screen.cc)
target_link_libraries(chat_first_screen_bench PRIVATE plimo_ui)
add_custom_target(bench_chat_first_screen
  COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-display $<TARGET_FILE:chat_first_screen_bench>
  DEPENDS chat_first_screen_bench
  USES_TERMINAL
  COMMENT "Measuring the first screen of a chat")
