# Run by CPack on the staged files before it makes the package. For a package of another release
# than the build's (scripts/package --version), puts that release's libplimo_release.so in place of
# the build's and names the release in the AppStream file.
if(NOT PLIMO_PACKAGE_RELEASE)
  return()
endif()
file(GLOB_RECURSE staged_libraries "${CPACK_TEMPORARY_DIRECTORY}/*/opt/plimochat/libplimo_release.so"
     "${CPACK_TEMPORARY_DIRECTORY}/opt/plimochat/libplimo_release.so")
if(NOT staged_libraries)
  message(FATAL_ERROR "no staged libplimo_release.so under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(staged ${staged_libraries})
  file(COPY_FILE "${PLIMO_PACKAGE_RELEASE_LIB}" "${staged}")
  execute_process(COMMAND strip --strip-unneeded "${staged}" COMMAND_ERROR_IS_FATAL ANY)
  get_filename_component(opt_folder "${staged}" DIRECTORY)
  get_filename_component(opt_folder "${opt_folder}" DIRECTORY)
  get_filename_component(stage_root "${opt_folder}" DIRECTORY)
  set(metainfo "${stage_root}/usr/share/metainfo/com.brastell.plimochat.metainfo.xml")
  file(READ "${metainfo}" text)
  string(REGEX REPLACE "<release version=\"[^\"]*\"" "<release version=\"${PLIMO_PACKAGE_RELEASE}\"" text "${text}")
  file(WRITE "${metainfo}" "${text}")
endforeach()
