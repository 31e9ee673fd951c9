# The preset avatars' pictures, rendered at build time from the pinned Twemoji graphics that
# scripts/install-deps unpacks (tools/avatar_assets/make_avatar_assets.py; sources and licences in
# assets/avatars/ATTRIBUTION.md). They land beside libappcore.so, where the application reads its
# assets.
set(PLIMO_TWEMOJI_SVG /usr/local/share/plimochat/twemoji-svg-15.0.0 CACHE PATH
    "The unpacked @twemoji/svg package the preset avatars are rendered from")
set(PLIMO_AVATAR_ASSETS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/assets/avatars)
set(PLIMO_AVATAR_SCRIPT ${CMAKE_SOURCE_DIR}/tools/avatar_assets/make_avatar_assets.py)
add_custom_command(
  OUTPUT ${PLIMO_AVATAR_ASSETS}/.rendered
  COMMAND /usr/bin/python3 ${PLIMO_AVATAR_SCRIPT} ${PLIMO_TWEMOJI_SVG} ${PLIMO_AVATAR_ASSETS}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/assets/avatars/ATTRIBUTION.md ${PLIMO_AVATAR_ASSETS}/
  COMMAND ${CMAKE_COMMAND} -E touch ${PLIMO_AVATAR_ASSETS}/.rendered
  DEPENDS ${PLIMO_AVATAR_SCRIPT} ${CMAKE_SOURCE_DIR}/assets/avatars/ATTRIBUTION.md
  COMMENT "Rendering the preset avatars"
  VERBATIM)
add_custom_target(avatar_assets ALL DEPENDS ${PLIMO_AVATAR_ASSETS}/.rendered)
