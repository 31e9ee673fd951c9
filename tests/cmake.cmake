# Build rules checked at configure time: a core target that reaches GTK stops the configure step.
set(PLIMO_LAYERING_PROJECT ${CMAKE_CURRENT_SOURCE_DIR}/cmake/core_layering)
add_test(NAME core_layering.clean_core_configures
  COMMAND ${CMAKE_COMMAND} -S ${PLIMO_LAYERING_PROJECT} -B ${CMAKE_CURRENT_BINARY_DIR}/core_layering_clean
          -DPLIMO_SOURCE_DIR=${CMAKE_SOURCE_DIR})
add_test(NAME core_layering.core_reaching_gtkmm_fails
  COMMAND ${CMAKE_COMMAND} -S ${PLIMO_LAYERING_PROJECT} -B ${CMAKE_CURRENT_BINARY_DIR}/core_layering_leaky
          -DPLIMO_SOURCE_DIR=${CMAKE_SOURCE_DIR} -DPLIMO_CHECK_LEAKY=ON)
set_tests_properties(core_layering.core_reaching_gtkmm_fails PROPERTIES
  PASS_REGULAR_EXPRESSION "leaky_core links the UI toolkit[ \n]+\\(leaky_core -> views ->[ \n]+PkgConfig::GTKMM\\)")

# The view targets' layers, checked on the sources: no view file includes a header of a view target
# it does not link.
add_test(NAME view_layering.views_include_lower_layers
  COMMAND ${CMAKE_COMMAND} -DPLIMO_VIEW_LAYERS=${CMAKE_BINARY_DIR}/view_layers.cmake
          -DPLIMO_SOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/ViewLayering.cmake)
add_test(NAME view_layering.upward_include_fails
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_SOURCE_DIR}/cmake/view_layering
          -B ${CMAKE_CURRENT_BINARY_DIR}/view_layering -DPLIMO_SOURCE_DIR=${CMAKE_SOURCE_DIR})
# The upward include is named; the includes of lower layers, direct or through a layer between, pass.
set_tests_properties(view_layering.upward_include_fails PROPERTIES
  PASS_REGULAR_EXPRESSION "lower/badge.h \\(lower\\) includes upper/screen.h of upper"
  FAIL_REGULAR_EXPRESSION "(upper/screen|top/root)[.](h|cc) \\(")
