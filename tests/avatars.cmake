# Avatars: ids, colours and initials, the avatar book, the loading of pictures (bundled assets, the
# avatar folder, downloads from the service double on 127.0.0.1), the bundled pictures themselves
# and the cropper's picture work.
plimo_test(avatar_tests
  SOURCES
    app/avatar/avatar_assets_test.cc
    app/avatar/avatar_ids_test.cc
    app/avatar/avatar_bytes_test.cc
    app/avatar/avatar_crop_test.cc
  LIBS plimo_api)
add_dependencies(avatar_tests avatar_assets)
