# The runtime kit: JSON reading, text rules, URLs, base64, hashes, random, files, logging, the XDG
# folders and resident modules. Used by every other area.
file(GLOB PLIMO_KIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_core_library(plimo_kit ${PLIMO_KIT_SOURCES})
target_link_libraries(plimo_kit PUBLIC
  PkgConfig::GLIB PkgConfig::SOUP PkgConfig::SIGCXX PkgConfig::ICU
  nlohmann_json::nlohmann_json OpenSSL::Crypto plimo_version PkgConfig::GMODULE ${CMAKE_DL_LIBS})
