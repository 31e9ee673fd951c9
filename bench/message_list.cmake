# The message list's pure core: cutting a 1 MB mixed text into segments cold and from the cache, and
# building the rows of a chat with 500 loaded messages. Not a test: run it with
# `ninja bench_message_list` (or the message_list_bench executable).
add_executable(message_list_bench message_list.cc)
target_link_libraries(message_list_bench PRIVATE plimo_message_list)
add_custom_target(bench_message_list
  COMMAND $<TARGET_FILE:message_list_bench>
  DEPENDS message_list_bench
  USES_TERMINAL
  COMMENT "Measuring the message list's segments and rows")
