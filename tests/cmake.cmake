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
