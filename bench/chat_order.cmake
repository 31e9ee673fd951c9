# The home screen's lists over 5,000 chats: the display order, the bot and people sections and the
# three section badges, computed once per notification as the home screen does (goal: all together
# well under one 16 ms frame). Runs against the service double, which takes the sign-in, the pins and
# the mutes. Not a test: run it with `ninja bench_chat_order` (or run the chat_order_bench executable).
add_executable(chat_order_bench chat_order.cc)
target_link_libraries(chat_order_bench PRIVATE plimo_state plimo_test_support)
add_custom_target(bench_chat_order
  COMMAND $<TARGET_FILE:chat_order_bench>
  DEPENDS chat_order_bench
  USES_TERMINAL
  COMMENT "Measuring the chat order, sections and badges")
