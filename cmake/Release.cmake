# plimo_release_library(<target> <release> <build number> <include folder>): libplimo_release.so, the
# one unit that holds the running version's text ("<release>+<build number>"). A package of another
# release compiles this unit again and links this small library, nothing else (scripts/package).
# <include folder> holds the generated plimo/version.h.
function(plimo_release_library target release build include_folder)
  add_library(${target} SHARED ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/release.cc)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME plimo_release)
  target_include_directories(${target} PUBLIC ${include_folder})
  target_compile_definitions(${target} PRIVATE PLIMO_VERSION_TEXT="${release}+${build}"
                             PLIMO_RELEASE_TEXT="${release}")
endfunction()
