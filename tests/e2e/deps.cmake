# End-to-end tests load the real libzudodivo.so through the harness loader and run the
# harness program; both exist only in the 32-bit tree.
if(TARGET harness_loader)
  target_link_libraries(e2e_tests PRIVATE harness_loader)
  add_dependencies(e2e_tests zudodivo zudodivo-harness)
  target_compile_definitions(e2e_tests PRIVATE
    ZUDODIVO_LIBRARY="$<TARGET_FILE:zudodivo>"
    ZUDODIVO_HARNESS="$<TARGET_FILE:zudodivo-harness>")
endif()
