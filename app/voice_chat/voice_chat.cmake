# Voice chat with bots, the parts without a view: the PCM ring buffer, WAV clips and loudness, the
# on-device speech model and the speech decisions.
file(GLOB PLIMO_VOICE_CHAT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_core_library(plimo_voice_chat ${PLIMO_VOICE_CHAT_SOURCES})
target_link_libraries(plimo_voice_chat PUBLIC plimo_voice plimo_async plimo_kit plimo_records ${CMAKE_DL_LIBS})

# The application reads its assets beside libappcore.so (speechModelAssetPath); the build folder
# gets a copy of the speech model so that a run from the build folder has it too.
configure_file(${CMAKE_SOURCE_DIR}/assets/vad/silero_vad_16k.bin
               ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/assets/vad/silero_vad_16k.bin COPYONLY)

# The cue sounds (made by tools/voice_cues, checked in) go beside the library the same way.
file(GLOB_RECURSE PLIMO_VOICE_CUES RELATIVE ${CMAKE_SOURCE_DIR}/assets/voice CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/assets/voice/*.ogg)
foreach(cue ${PLIMO_VOICE_CUES})
  configure_file(${CMAKE_SOURCE_DIR}/assets/voice/${cue} ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/assets/voice/${cue} COPYONLY)
endforeach()

# The application state runs the voice chat.
target_link_libraries(plimo_state PUBLIC plimo_voice_chat)
