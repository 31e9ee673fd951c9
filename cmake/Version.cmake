# The running version is one constant, generated here.
set(PLIMO_VERSION "0.0.86+25")
set(PLIMO_RELEASE "0.0.86")
# The host of the service's public web site: the default home origin and the legal pages.
set(PLIMO_SITE_HOST "plimo.chat" CACHE STRING "Host of the service's public web site")
configure_file(${CMAKE_SOURCE_DIR}/cmake/version.h.in ${CMAKE_BINARY_DIR}/generated/plimo/version.h @ONLY)
add_library(plimo_version INTERFACE)
target_include_directories(plimo_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
