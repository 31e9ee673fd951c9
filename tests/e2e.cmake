# End-to-end scenarios: the real plimochat against the service double under Xvfb, driven through the
# accessibility bus by Debian's Python (pyatspi).
add_test(NAME e2e_root_gate
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/root_gate.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_root_gate PROPERTIES LABELS "display;e2e" TIMEOUT 60)
add_test(NAME e2e_offline_start
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/offline_start.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_offline_start PROPERTIES LABELS "display;e2e" TIMEOUT 90)
add_test(NAME e2e_auth_sign_in
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/auth_sign_in.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_auth_sign_in PROPERTIES LABELS "display;e2e" TIMEOUT 120)
add_test(NAME e2e_settings_page
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/settings_page.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_settings_page PROPERTIES LABELS "display;e2e" TIMEOUT 120)
add_test(NAME e2e_home_sections
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/home_sections.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_home_sections PROPERTIES LABELS "display;e2e" TIMEOUT 90)
add_test(NAME e2e_chat_folders
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/chat_folders.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_chat_folders PROPERTIES LABELS "display;e2e" TIMEOUT 120)
add_test(NAME e2e_desktop_notifications
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/desktop_notifications.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_desktop_notifications PROPERTIES LABELS "display;e2e" TIMEOUT 120)
add_test(NAME e2e_hidden_start_notifications
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/hidden_start_notifications.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_hidden_start_notifications PROPERTIES LABELS "display;e2e" TIMEOUT 120)
add_test(NAME e2e_desktop_icons
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/desktop_icons.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_desktop_icons PROPERTIES LABELS "display;e2e" TIMEOUT 120)
add_test(NAME e2e_deleted_message_notification
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/deleted_message_notification.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_deleted_message_notification PROPERTIES LABELS "display;e2e" TIMEOUT 120)
add_test(NAME e2e_chat_screen
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/chat_screen.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_chat_screen PROPERTIES LABELS "display;e2e" TIMEOUT 120)
add_test(NAME e2e_first_message_trace
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/first_message_trace.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_first_message_trace PROPERTIES LABELS "display;e2e" TIMEOUT 90)
add_test(NAME e2e_file_elsewhere
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/file_elsewhere.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_file_elsewhere PROPERTIES LABELS "display;e2e" TIMEOUT 90)
add_test(NAME e2e_chat_rows
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/chat_rows.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_chat_rows PROPERTIES LABELS "display;e2e" TIMEOUT 240)
add_test(NAME e2e_composer
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/composer.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_composer PROPERTIES LABELS "display;e2e" TIMEOUT 180)
add_test(NAME e2e_bot_buttons
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/bot_buttons.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_bot_buttons PROPERTIES LABELS "display;e2e" TIMEOUT 120)
add_test(NAME e2e_bot_button_answer
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/bot_button_answer.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_bot_button_answer PROPERTIES LABELS "display;e2e" TIMEOUT 120)
add_test(NAME e2e_groups
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/groups.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_groups PROPERTIES LABELS "display;e2e" TIMEOUT 120)
add_test(NAME e2e_voice_chat
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/voice_chat.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_voice_chat PROPERTIES LABELS "display;e2e" TIMEOUT 180)
add_test(NAME e2e_voice_chat_panel
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/voice_chat_panel.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_voice_chat_panel PROPERTIES LABELS "display;e2e" TIMEOUT 180)
add_test(NAME e2e_home_search
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/home_search.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_home_search PROPERTIES LABELS "display;e2e" TIMEOUT 120)
add_test(NAME e2e_chat_find
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/chat_find.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_chat_find PROPERTIES LABELS "display;e2e" TIMEOUT 120)
add_test(NAME e2e_share_sheet
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/share_sheet.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_share_sheet PROPERTIES LABELS "display;e2e" TIMEOUT 120)
add_test(NAME e2e_pictures
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/pictures.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_pictures PROPERTIES LABELS "display;e2e" TIMEOUT 180)
add_test(NAME e2e_voice_messages
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/voice_messages.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_voice_messages PROPERTIES LABELS "display;e2e" TIMEOUT 180)
add_test(NAME e2e_videos
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/videos.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_videos PROPERTIES LABELS "display;e2e" TIMEOUT 180)
add_test(NAME e2e_audio_settings
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/audio_settings.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_audio_settings PROPERTIES LABELS "display;e2e" TIMEOUT 180)
add_test(NAME e2e_read_aloud
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/read_aloud.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_read_aloud PROPERTIES LABELS "display;e2e" TIMEOUT 180)
add_test(NAME e2e_storage_delete
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/storage_delete.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_storage_delete PROPERTIES LABELS "display;e2e" TIMEOUT 120)
add_test(NAME e2e_settings_desktop
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/settings_desktop.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_settings_desktop PROPERTIES LABELS "display;e2e" TIMEOUT 150)
add_test(NAME e2e_people
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/people.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_people PROPERTIES LABELS "display;e2e" TIMEOUT 120)
add_test(NAME e2e_calls_missed
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/calls_missed.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_calls_missed PROPERTIES LABELS "display;e2e" TIMEOUT 120)
add_test(NAME e2e_calls_peer_card
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/calls_peer_card.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_calls_peer_card PROPERTIES LABELS "display;e2e" TIMEOUT 120)
add_test(NAME e2e_bot_plans
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/bot_plans.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_bot_plans PROPERTIES LABELS "display;e2e" TIMEOUT 180)
add_test(NAME e2e_calls_answered
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/calls_answered.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_calls_answered PROPERTIES LABELS "display;e2e" TIMEOUT 180)
add_test(NAME e2e_calls_unanswered
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/calls_unanswered.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_calls_unanswered PROPERTIES LABELS "display;e2e" TIMEOUT 150)
add_test(NAME e2e_room_rings
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/room_rings.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_room_rings PROPERTIES LABELS "display;e2e" TIMEOUT 120)
add_test(NAME e2e_room_joined
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/room_joined.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_room_joined PROPERTIES LABELS "display;e2e" TIMEOUT 150)
# Installs the package into the machine itself (root only; skipped otherwise) and removes it after.
add_test(NAME e2e_self_update
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/self_update.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_self_update PROPERTIES LABELS "display;e2e" TIMEOUT 240 SKIP_RETURN_CODE 77
                     RESOURCE_LOCK package_staging)
add_test(NAME e2e_keyboard_only
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/keyboard_only.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_keyboard_only PROPERTIES LABELS "display;e2e" TIMEOUT 240)
add_test(NAME e2e_text_scale
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/text_scale.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_text_scale PROPERTIES LABELS "display;e2e" TIMEOUT 120)
if(PLIMO_SANITIZE)
  # The random walk runs the sanitizer build of the program: a short walk here, a long one by hand
  # (PLIMO_WALK_STEPS, PLIMO_WALK_SEED).
  add_test(NAME e2e_random_walk
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/random_walk.py ${CMAKE_BINARY_DIR}
            ${CMAKE_BINARY_DIR}/e2e-shots)
  set_tests_properties(e2e_random_walk PROPERTIES LABELS "asan;display;e2e" TIMEOUT 300
                       ENVIRONMENT "PLIMO_WALK_SEED=1;PLIMO_WALK_STEPS=60")
  add_dependencies(asan_tests plimochat appcore plimo_dev_service)
endif()
add_test(NAME e2e_sign_out
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/sign_out.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_sign_out PROPERTIES LABELS "display;e2e" TIMEOUT 120)
