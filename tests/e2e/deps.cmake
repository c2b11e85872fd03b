# End-to-end tests load the real libzudodivo.so through the harness loader and run the
# harness program.
zudodivo_plugin_test(e2e_tests USES loader harness)
