# The soak run loads the real libzudodivo.so through the harness loader against the simulator.
if(TARGET harness_loader AND TARGET zudodivo-sim)
  target_link_libraries(soak_tests PRIVATE harness_loader)
  add_dependencies(soak_tests zudodivo zudodivo-sim)
  target_compile_definitions(soak_tests PRIVATE ZUDODIVO_LIBRARY="$<TARGET_FILE:zudodivo>")
endif()
