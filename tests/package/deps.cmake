# The package test runs cpack on this build tree, so everything the packages hold must be
# built first.
add_dependencies(package_tests zudodivo zudodivo_packaging_files)
foreach(tool zudodivo-harness zudodivo-sim)
  if(TARGET ${tool})
    add_dependencies(package_tests ${tool})
  endif()
endforeach()
target_compile_definitions(package_tests PRIVATE
  ZUDODIVO_CPACK_CONFIG="${CMAKE_BINARY_DIR}/CPackConfig.cmake"
  ZUDODIVO_CPACK_COMMAND="${CMAKE_CPACK_COMMAND}"
  ZUDODIVO_PLUGIN_DIR="${ZUDODIVO_PLUGIN_DIR}"
  ZUDODIVO_VERSION="${PROJECT_VERSION}"
  ZUDODIVO_PACKAGE_VERSION="${ZUDODIVO_PACKAGE_VERSION}")

# Under ctest every test case is a process of its own: one setup test builds the packages
# once, the cases read them from ZUDODIVO_PACKAGE_DIR and a cleanup test removes them. Run
# by hand, the program builds them itself, once.
set(ZUDODIVO_PACKAGE_FIXTURE_DIR ${CMAKE_BINARY_DIR}/package-fixture)
add_test(NAME package_build
  COMMAND ${CMAKE_COMMAND} -DCPACK=${CMAKE_CPACK_COMMAND}
          -DCONFIG=${CMAKE_BINARY_DIR}/CPackConfig.cmake -DDIR=${ZUDODIVO_PACKAGE_FIXTURE_DIR}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/package/BuildPackages.cmake)
set_tests_properties(package_build PROPERTIES FIXTURES_SETUP packages LABELS package TIMEOUT 300)
add_test(NAME package_clean COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZUDODIVO_PACKAGE_FIXTURE_DIR})
set_tests_properties(package_clean PROPERTIES FIXTURES_CLEANUP packages LABELS package)
# The cases are discovered when ctest starts; this runs after their list is read.
set(package_properties ${CMAKE_CURRENT_BINARY_DIR}/package_tests_properties.cmake)
file(WRITE ${package_properties}
  "if(package_tests_TESTS)\n"
  "  set_tests_properties(\${package_tests_TESTS} PROPERTIES FIXTURES_REQUIRED packages\n"
  "    ENVIRONMENT \"ZUDODIVO_PACKAGE_DIR=${ZUDODIVO_PACKAGE_FIXTURE_DIR}\")\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${package_properties})
