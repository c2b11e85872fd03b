# The diagnostic-mode tests run the harness program against the service simulator.
zudodivo_plugin_test(diag_tests USES harness simulator certs)
# A plug-in whose loop never ends, for the harness's runs that must then leave at once.
if(TARGET zudodivo-harness)
  add_library(zudodivo_stuck_plugin SHARED ${CMAKE_CURRENT_SOURCE_DIR}/diag/StuckPlugin.cpp)
  set_target_properties(zudodivo_stuck_plugin PROPERTIES CXX_VISIBILITY_PRESET hidden)
  add_dependencies(diag_tests zudodivo_stuck_plugin)
  target_compile_definitions(diag_tests PRIVATE ZUDODIVO_STUCK_PLUGIN="$<TARGET_FILE:zudodivo_stuck_plugin>")
endif()
