# The voice chat's speech model: SileroVad windows per second on one thread as a multiple of real
# time (goal: 200 times), frames per second of the voice features with the model on, and heap
# allocations per window, and frames per second through the whole voice chat microphone with the
# model idle (goal 1000 times) and awake (goal 100 times). Not a test: run it with `ninja bench_voice_chat` (or run the
# voice_chat_bench executable, optionally with the source folder as its argument).
add_executable(voice_chat_bench voice_chat.cc)
target_link_libraries(voice_chat_bench PRIVATE plimo_voice_chat)
target_compile_definitions(voice_chat_bench PRIVATE PLIMO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_custom_target(bench_voice_chat
  COMMAND $<TARGET_FILE:voice_chat_bench> ${CMAKE_SOURCE_DIR}
  DEPENDS voice_chat_bench
  USES_TERMINAL
  COMMENT "Measuring the speech model")
