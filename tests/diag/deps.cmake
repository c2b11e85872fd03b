# The diagnostic-mode tests run the harness program against the service simulator.
if(TARGET zudodivo-harness AND TARGET zudodivo-sim)
  add_dependencies(diag_tests zudodivo zudodivo-harness zudodivo-sim)
  target_compile_definitions(diag_tests PRIVATE
    ZUDODIVO_LIBRARY="$<TARGET_FILE:zudodivo>"
    ZUDODIVO_HARNESS="$<TARGET_FILE:zudodivo-harness>"
    ZUDODIVO_CERT_SCRIPT="${CMAKE_SOURCE_DIR}/scripts/make_test_certs.sh")
endif()
