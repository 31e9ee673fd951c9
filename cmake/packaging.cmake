# The Debian package (scripts/package): what `cmake --install` puts where, and the CPack set-up that
# turns it into plimochat_<release>_amd64.deb. Everything of the program lives in /opt/plimochat/: the
# runner, the libraries it loads, the modules opened on first use and the assets, side by side, so
# the runner finds them through its own folder ($ORIGIN) and nothing else. The desktop's launcher
# entry, icon and AppStream file go where the desktop looks for them.
set(PLIMO_INSTALL_DIR opt/plimochat)
set(PLIMO_APP_ID com.brastell.plimochat)
set(PLIMO_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

# The application icon, drawn from the product mark at the theme's usual sizes and as SVG.
set(PLIMO_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(PLIMO_ICON_DIR ${CMAKE_BINARY_DIR}/packaging/icons/hicolor)
add_executable(plimo_render_icons ${PLIMO_PACKAGING_DIR}/render_icons.cc ${CMAKE_SOURCE_DIR}/app/controls/brand_mark.cc)
target_include_directories(plimo_render_icons PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(plimo_render_icons PRIVATE PkgConfig::GTKMM)
add_custom_command(
  OUTPUT ${PLIMO_ICON_DIR}/.rendered
  COMMAND plimo_render_icons ${PLIMO_ICON_DIR} ${PLIMO_APP_ID} ${PLIMO_ICON_SIZES}
  COMMAND ${CMAKE_COMMAND} -E touch ${PLIMO_ICON_DIR}/.rendered
  DEPENDS plimo_render_icons
  COMMENT "Drawing the application icon"
  VERBATIM)
add_custom_target(plimo_icons ALL DEPENDS ${PLIMO_ICON_DIR}/.rendered)

string(TIMESTAMP PLIMO_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${PLIMO_PACKAGING_DIR}/com.brastell.plimochat.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/packaging/${PLIMO_APP_ID}.metainfo.xml @ONLY)

set(PLIMO_INSTALLED_BINARIES plimochat appcore embed plimo_release plimo_audio_mpv plimo_call_webrtc plimo_room_client)
# $ORIGIN in the build tree too, so every one of them carries a run path for the install to rewrite.
set_target_properties(${PLIMO_INSTALLED_BINARIES} PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_RPATH "$ORIGIN")
install(TARGETS ${PLIMO_INSTALLED_BINARIES}
        RUNTIME DESTINATION ${PLIMO_INSTALL_DIR} COMPONENT plimochat
        LIBRARY DESTINATION ${PLIMO_INSTALL_DIR} COMPONENT plimochat)
# The assets as the build lays them beside libappcore.so, where the application reads them.
install(DIRECTORY ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/assets/ DESTINATION ${PLIMO_INSTALL_DIR}/assets
        COMPONENT plimochat PATTERN ".rendered" EXCLUDE)
foreach(folder wallpapers voice)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/${folder}/ATTRIBUTION.md DESTINATION ${PLIMO_INSTALL_DIR}/assets/${folder}
          COMPONENT plimochat)
endforeach()
# What Debian asks of every package: the copyright and the changelog (compressed, without a time stamp).
string(TIMESTAMP PLIMO_CHANGELOG_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/changelog
     "plimochat (${PLIMO_RELEASE}) stable; urgency=medium\n\n  * Release ${PLIMO_RELEASE}.\n\n"
     " -- PLIMO Chat <support@${PLIMO_SITE_HOST}>  ${PLIMO_CHANGELOG_DATE}\n")
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/packaging/changelog COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${PLIMO_PACKAGING_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION usr/share/doc/plimochat COMPONENT plimochat)
install(FILES ${PLIMO_PACKAGING_DIR}/${PLIMO_APP_ID}.desktop DESTINATION usr/share/applications COMPONENT plimochat)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${PLIMO_APP_ID}.metainfo.xml DESTINATION usr/share/metainfo
        COMPONENT plimochat)
install(DIRECTORY ${PLIMO_ICON_DIR}/ DESTINATION usr/share/icons/hicolor COMPONENT plimochat
        PATTERN ".rendered" EXCLUDE)

# The package. The version and the file name are the release's, given again when a package of
# another release is made (scripts/package --version); the release library is then swapped in the
# staging folder before the package is made (packaging/swap_release.cmake).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plimochat)
set(CPACK_PACKAGE_VERSION ${PLIMO_RELEASE})
set(CPACK_PACKAGE_VENDOR "PLIMO Chat")
set(CPACK_PACKAGE_CONTACT "PLIMO Chat <support@${PLIMO_SITE_HOST}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PLIMO Chat desktop messenger")
set(CPACK_PACKAGE_DESCRIPTION "Chats, calls and group call rooms of the PLIMO Chat service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_SET_DESTDIR OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL plimochat)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_MONOLITHIC_INSTALL OFF)
set(CPACK_DEBIAN_FILE_NAME "plimochat_${PLIMO_RELEASE}_amd64.deb")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${PLIMO_SITE_HOST}/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# TLS for the HTTP client is a GIO module no library names.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "glib-networking")
# The self-update installs the new package as root through pkexec (app/state/update/self_update.h); without
# it the program can only open the download address. Older releases ship pkexec in policykit-1.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec | policykit-1")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PLIMO_PACKAGING_DIR}/swap_release.cmake)
include(CPack)
