# The UI engine layer: codec, messenger and channels without a display; the view on Xvfb with a
# stand-in application library.
plimo_test(embed_channel_test SOURCES embed/codec_test.cc embed/channel_test.cc LIBS embed ASAN)

add_library(embed_test_core MODULE embed/test_core.cc)
target_link_libraries(embed_test_core PRIVATE embed)

plimo_test(embed_view_test SOURCES embed/view_test.cc LIBS embed DISPLAY)
target_compile_definitions(embed_view_test PRIVATE PLIMO_TEST_CORE="$<TARGET_FILE:embed_test_core>")
add_dependencies(embed_view_test embed_test_core)
