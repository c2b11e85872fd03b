# Fault tests load the real libzudodivo.so through the harness loader and talk to the service
# simulator over loopback; the save-step tests use the file seam of the core libraries.
if(TARGET harness_loader AND TARGET zudodivo-sim)
  target_link_libraries(faults_tests PRIVATE harness_loader)
  add_dependencies(faults_tests zudodivo zudodivo-sim)
  target_compile_definitions(faults_tests PRIVATE
    ZUDODIVO_LIBRARY="$<TARGET_FILE:zudodivo>"
    ZUDODIVO_CERT_SCRIPT="${CMAKE_SOURCE_DIR}/scripts/make_test_certs.sh")
endif()
