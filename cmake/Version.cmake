# The running version: the release core and the build number, compiled into one small library.
set(PLIMO_RELEASE "0.0.86")
set(PLIMO_BUILD_NUMBER "25")
set(PLIMO_VERSION "${PLIMO_RELEASE}+${PLIMO_BUILD_NUMBER}")
# The host of the service's public web site: the default home origin and the legal pages.
set(PLIMO_SITE_HOST "plimo.chat" CACHE STRING "Host of the service's public web site")
configure_file(${CMAKE_SOURCE_DIR}/cmake/version.h.in ${CMAKE_BINARY_DIR}/generated/plimo/version.h @ONLY)
include(${CMAKE_SOURCE_DIR}/cmake/Release.cmake)
plimo_release_library(plimo_release ${PLIMO_RELEASE} ${PLIMO_BUILD_NUMBER} ${CMAKE_BINARY_DIR}/generated)
add_library(plimo_version INTERFACE)
target_include_directories(plimo_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(plimo_version INTERFACE plimo_release)
