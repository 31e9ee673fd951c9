# The fuzz targets of the record readers live in fuzz/; they are built only with PLIMO_FUZZ (clang).
if(PLIMO_FUZZ)
  add_subdirectory(${PROJECT_SOURCE_DIR}/fuzz ${CMAKE_BINARY_DIR}/fuzz)
endif()
