# Avatars: ids, colours and initials, the avatar book, the loading of pictures (bundled assets, the
# avatar folder, downloads from the service double on 127.0.0.1), the bundled pictures themselves
# and the cropper's picture work.
plimo_test(avatar_tests
  SOURCES
    app/screens/avatar/avatar_assets_test.cc
    app/api/avatar_ids_test.cc
    app/api/avatar_bytes_test.cc
    app/api/avatar_crop_test.cc
    app/api/picture_checks_test.cc
    app/api/avatar_sections_test.cc
    app/screens/avatar/picture_samples.cc
  LIBS plimo_api
  ASAN)
add_dependencies(avatar_tests avatar_assets)

# The avatar view, the editor, the cropper page and the viewer in real windows on a private display (pictures under
# <build>/shots/avatar-*.png), and the viewer's swipe logic.
plimo_test(avatar_gtk_tests
  SOURCES
    app/screens/avatar/avatar_cropper_test.cc
    app/screens/avatar/avatar_editor_test.cc
    app/controls/avatar_view_test.cc
    app/screens/avatar/avatar_viewer_test.cc
    app/screens/avatar/picture_samples.cc
    app/controls/controls_gtk_main.cc
  LIBS plimo_ui plimo_widget_probe
  DISPLAY OWN_MAIN)
add_dependencies(avatar_gtk_tests avatar_assets)
