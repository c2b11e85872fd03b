# System tests load the real libzudodivo.so through the harness loader and talk to the
# service simulator over loopback; both exist only in the 32-bit tree.
if(TARGET harness_loader AND TARGET zudodivo-sim)
  target_link_libraries(system_tests PRIVATE harness_loader)
  add_dependencies(system_tests zudodivo zudodivo-sim)
  target_compile_definitions(system_tests PRIVATE
    ZUDODIVO_LIBRARY="$<TARGET_FILE:zudodivo>"
    ZUDODIVO_CERT_SCRIPT="${CMAKE_SOURCE_DIR}/scripts/make_test_certs.sh")
endif()
