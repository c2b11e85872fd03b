# The package test runs cpack on this build tree, so everything the packages hold must be
# built first.
add_dependencies(package_tests zudodivo)
foreach(tool zudodivo-harness zudodivo-sim)
  if(TARGET ${tool})
    add_dependencies(package_tests ${tool})
  endif()
endforeach()
target_compile_definitions(package_tests PRIVATE
  ZUDODIVO_CPACK_CONFIG="${CMAKE_BINARY_DIR}/CPackConfig.cmake"
  ZUDODIVO_CPACK_COMMAND="${CMAKE_CPACK_COMMAND}"
  ZUDODIVO_PLUGIN_DIR="${ZUDODIVO_PLUGIN_DIR}"
  ZUDODIVO_VERSION="${PROJECT_VERSION}")
