# Builds the Debian packages into an empty DIR with cpack, for the package test cases.
# Usage: cmake -DCPACK=<cpack> -DCONFIG=<CPackConfig.cmake> -DDIR=<dir> -P BuildPackages.cmake
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
execute_process(COMMAND ${CPACK} -G DEB --config ${CONFIG} -B ${DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE_RECURSE ${DIR})
  message(FATAL_ERROR "cpack failed: ${result}")
endif()
