# The Debian package as scripts/package makes it from this build: its control fields.
add_test(NAME package_control_fields
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/control_fields.sh ${CMAKE_BINARY_DIR})
# scripts/package stages every package of one release in the same folder of the build.
set_tests_properties(package_control_fields PROPERTIES LABELS "package" TIMEOUT 180 RESOURCE_LOCK package_staging)
