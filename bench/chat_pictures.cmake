# The first screen of a chat with 40 picture messages (1920 x 1080 JPEG files on the service double):
# time until every shown picture is fetched, decoded and drawn, and the resident memory beside the
# decoded-picture cache's bound. Not a test: run it with `ninja bench_chat_pictures`. It runs under a
# window manager, as on a desktop: on a bare display the toolkit asks the display server for one at
# every frame and waits for the answer.
add_executable(chat_pictures_bench chat_pictures.cc)
target_link_libraries(chat_pictures_bench PRIVATE plimo_ui plimo_test_support)
add_dependencies(chat_pictures_bench plimo_dev_service)
add_custom_target(bench_chat_pictures
  COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-display --wm $<TARGET_FILE:chat_pictures_bench>
  DEPENDS chat_pictures_bench
  USES_TERMINAL
  COMMENT "Measuring the first screen of a chat full of pictures")
