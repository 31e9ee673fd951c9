# Precompiled headers for the whole tree.
#
# Most translation units spend half their compile time parsing the same headers: the standard library,
# nlohmann-json, glib, gtkmm and gtest. plimo_precompile_headers() walks every C++ target once all
# are defined and gives it a precompiled header, shared by all targets compiled the same way: clang
# accepts a precompiled header only under the same language flags (position-independent code or
# executable, symbol visibility, -pthread, sanitizers, optimisation), so the targets fall into a few
# kinds, each with one small owner target that builds the header (plimo_pch_<kind>) and the rest reuse.
# A target with compile options of its own, or a usage requirement that adds some, builds a header of
# its own if it has enough files, and otherwise parses its headers as before; so does a target with C
# sources. A source with options of its own is compiled without.
#
# The shared headers are external ones only. The targets built mostly on the application state add its
# header to a header of their own (PLIMO_PCH_STATE_TARGETS); the few files of those targets that do
# not include it see its declarations too.
#
# They pay where every file is compiled afresh, as on a clean machine without a compiler cache. With
# ccache in use they stay off by default: a precompiled header holds the paths of its own build
# folder, so the files compiled with it would no longer be shared between worktrees through the cache.
# PLIMO_PRECOMPILED_HEADERS chooses either way; OFF also checks that every file includes what it uses.

if(CCACHE_PROGRAM AND NOT "$ENV{CCACHE_DISABLE}")
  set(plimo_pch_default OFF)
else()
  set(plimo_pch_default ON)
endif()
option(PLIMO_PRECOMPILED_HEADERS "Precompile the common external headers" ${plimo_pch_default})

set(PLIMO_PCH_STD_HEADERS
  <algorithm> <array> <chrono> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <deque>
  <exception> <filesystem> <fstream> <functional> <map> <memory> <optional> <set> <sstream> <stdexcept>
  <string> <string_view> <unordered_map> <utility> <variant> <vector> <coroutine> <nlohmann/json.hpp>)
set(PLIMO_PCH_GLIB_HEADERS <glib.h> <gio/gio.h>)
set(PLIMO_PCH_GTKMM_HEADERS <gtkmm.h>)
set(PLIMO_PCH_GTEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)

# The targets nearly all of whose files include the application state's header get a header of their
# own with it inside (built beside the shared one, so they reuse nothing). Not the views: their files
# that do not include it have names of their own that its declarations would clash with.
set(PLIMO_PCH_STATE_TARGETS plimo_state state_tests chat_history_tests people_gtk_tests
    settings_gtk_tests nav_controls_tests room_views_tests home_list_gtk_tests)
set(PLIMO_PCH_STATE_HEADERS ${CMAKE_SOURCE_DIR}/app/state/app_state.h)

# The compile options a linked library may bring without changing the kind of a target (the gtest
# package passes its one definition as an option).
set(PLIMO_PCH_NEUTRAL_OPTIONS -pthread -DGTEST_HAS_PTHREAD=1)

function(_plimo_pch_all_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _plimo_pch_all_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Every target a target links, directly or through the usage requirements of what it links.
function(_plimo_pch_closure target out)
  set(seen "")
  set(queue "")
  get_target_property(direct ${target} LINK_LIBRARIES)
  if(direct)
    list(APPEND queue ${direct})
  endif()
  while(queue)
    list(POP_FRONT queue item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(NOT TARGET "${item}" OR item IN_LIST seen)
      continue()
    endif()
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      set(item ${aliased})
      if(item IN_LIST seen)
        continue()
      endif()
    endif()
    list(APPEND seen ${item})
    get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND queue ${interface})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Sets <out> to the kind of <target> ("" when it keeps no precompiled header).
function(_plimo_pch_kind target out)
  set(${out} "" PARENT_SCOPE)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
    return()
  endif()
  get_target_property(imported ${target} IMPORTED)
  get_target_property(own_pch ${target} PRECOMPILE_HEADERS)
  get_target_property(own_reuse ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  get_target_property(disabled ${target} DISABLE_PRECOMPILE_HEADERS)
  if(imported OR own_pch OR own_reuse OR disabled)
    return()
  endif()
  # A target compiled unlike the rest (options of its own, or brought by what it links) makes its own
  # header when it has enough files to pay for it.
  set(own OFF)
  get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
  if(NOT pic)
    set(own ON)
  endif()

  # Its own options must be the tree's, and its sources C++ files without options of their own.
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(NOT options)
    set(options "")
  endif()
  get_property(tree_options DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY COMPILE_OPTIONS)
  if(NOT "${options}" STREQUAL "${tree_options}")
    set(own ON)
  endif()
  get_target_property(sources ${target} SOURCES)
  set(cxx_sources 0)
  foreach(source ${sources})
    if(source MATCHES "\\.(c|m|mm|S|s)$")
      return()
    endif()
    if(source MATCHES "\\.(cc|cpp|cxx)$")
      math(EXPR cxx_sources "${cxx_sources} + 1")
      get_source_file_property(source_options ${source} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
      get_source_file_property(source_flags ${source} TARGET_DIRECTORY ${target} COMPILE_FLAGS)
      if(source_options OR source_flags)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endif()
  endforeach()
  if(cxx_sources EQUAL 0)
    return()
  endif()

  # What it links decides -pthread, glib, gtkmm and gtest; anything else that adds options rules it out.
  _plimo_pch_closure(${target} closure)
  set(pthread OFF)
  set(glib OFF)
  set(gtkmm OFF)
  set(gtest OFF)
  foreach(item ${closure})
    get_target_property(item_options ${item} INTERFACE_COMPILE_OPTIONS)
    if(item_options)
      foreach(option ${item_options})
        if(NOT option IN_LIST PLIMO_PCH_NEUTRAL_OPTIONS)
          set(own ON)
        endif()
        if(option STREQUAL "-pthread")
          set(pthread ON)
        endif()
      endforeach()
    endif()
    if(item STREQUAL "PkgConfig::GLIB")
      set(glib ON)
    elseif(item STREQUAL "PkgConfig::GTKMM")
      set(gtkmm ON)
    elseif(item MATCHES "^GTest::(gtest|gmock|GTest|gtest_main|gmock_main)$")
      set(gtest ON)
    endif()
  endforeach()
  # The owners take glib's options with its headers.
  if((glib OR gtkmm) AND NOT pthread)
    return()
  endif()

  if(type STREQUAL "EXECUTABLE")
    set(kind exe)
  else()
    set(kind lib)
  endif()
  get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
  get_target_property(inlines ${target} VISIBILITY_INLINES_HIDDEN)
  if(visibility STREQUAL "hidden" AND inlines)
    string(APPEND kind "_hidden")
  elseif(visibility OR inlines)
    set(own ON)
  endif()
  if(gtkmm)
    string(APPEND kind "_gtkmm")
  elseif(glib)
    string(APPEND kind "_glib")
  elseif(pthread)
    string(APPEND kind "_pthread")
  endif()
  # gtest's headers only for the tests themselves: a benchmark that links the test helpers has names of
  # its own (plimo::testing) that gtest's namespace would make ambiguous.
  get_target_property(target_dir ${target} SOURCE_DIR)
  if(gtest AND target_dir MATCHES "^${CMAKE_SOURCE_DIR}/tests(/|$)")
    string(APPEND kind "_gtest")
  endif()
  if(own)
    if(cxx_sources LESS 8)
      return()
    endif()
    set(kind own_${kind})
  endif()
  set(${out} ${kind} PARENT_SCOPE)
endfunction()

# The headers of a kind, each for C++ only.
function(_plimo_pch_headers kind out)
  set(headers ${PLIMO_PCH_STD_HEADERS})
  if(kind MATCHES "_gtkmm")
    list(APPEND headers ${PLIMO_PCH_GLIB_HEADERS} ${PLIMO_PCH_GTKMM_HEADERS})
  elseif(kind MATCHES "_glib")
    list(APPEND headers ${PLIMO_PCH_GLIB_HEADERS})
  endif()
  if(kind MATCHES "_gtest")
    list(APPEND headers ${PLIMO_PCH_GTEST_HEADERS})
  endif()
  list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM headers APPEND ">")
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

function(_plimo_pch_owner kind)
  set(owner plimo_pch_${kind})
  if(TARGET ${owner})
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/pch/${owner}.cc)
  if(kind MATCHES "^exe")
    file(CONFIGURE OUTPUT ${source} CONTENT "int main() { return 0; }\n")
    add_executable(${owner} ${source})
  else()
    file(CONFIGURE OUTPUT ${source} CONTENT "// The owner of a shared precompiled header.\n")
    add_library(${owner} STATIC ${source})
  endif()
  if(kind MATCHES "_hidden")
    set_target_properties(${owner} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
  if(kind MATCHES "_gtkmm")
    target_link_libraries(${owner} PRIVATE PkgConfig::GTKMM PkgConfig::GLIB)
  elseif(kind MATCHES "_glib")
    target_link_libraries(${owner} PRIVATE PkgConfig::GLIB)
  elseif(kind MATCHES "_pthread")
    target_compile_options(${owner} PRIVATE -pthread)
  endif()
  if(kind MATCHES "_gtest")
    target_link_libraries(${owner} PRIVATE GTest::gmock)
  endif()
  _plimo_pch_headers(${kind} headers)
  target_precompile_headers(${owner} PRIVATE ${headers})
  # The header itself is never taken from the compiler cache: one made in another folder names that
  # folder's files. The files using it can be, as long as the cache lets the header's time and
  # definitions pass.
  set_target_properties(${owner} PROPERTIES CXX_COMPILER_LAUNCHER "")
endfunction()

function(plimo_precompile_headers)
  if(NOT PLIMO_PRECOMPILED_HEADERS)
    return()
  endif()
  set(cached_launcher ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
  _plimo_pch_all_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target ${targets})
    _plimo_pch_kind(${target} kind)
    if(kind MATCHES "^own_")
      _plimo_pch_headers(${kind} headers)
      target_precompile_headers(${target} PRIVATE ${headers})
      set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "")
    elseif(kind AND target IN_LIST PLIMO_PCH_STATE_TARGETS)
      _plimo_pch_headers(${kind} headers)
      target_precompile_headers(${target} PRIVATE ${headers} ${PLIMO_PCH_STATE_HEADERS})
      set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "")
    elseif(kind)
      _plimo_pch_owner(${kind})
      target_precompile_headers(${target} REUSE_FROM plimo_pch_${kind})
      get_target_property(launcher ${target} CXX_COMPILER_LAUNCHER)
      if(CCACHE_PROGRAM AND launcher STREQUAL CCACHE_PROGRAM)
        set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${cached_launcher}")
      endif()
    endif()
  endforeach()
endfunction()
