# Text lookup and the English catalogue.
plimo_test(localisation_tests
  SOURCES app/localisation/localisation_test.cc
  LIBS plimo_localisation
  ASAN)

# Replaces the global allocator to count allocations, so it stays out of the sanitizer run.
plimo_test(localisation_allocation_tests
  SOURCES app/localisation/lookup_allocation_test.cc
  LIBS plimo_localisation)

# Every tr/trf literal of the program has a catalogue entry, every English text keeps its key's
# placeholders, and the generated catalogue matches its data files.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME catalogue_check
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/catalogue/check.py --root ${CMAKE_SOURCE_DIR})
add_test(NAME catalogue_check_self_test
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/app/localisation/catalogue_check_test.py)
set_tests_properties(catalogue_check catalogue_check_self_test PROPERTIES TIMEOUT 60)
