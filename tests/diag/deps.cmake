# The diagnostic-mode tests run the harness program against the service simulator.
zudodivo_plugin_test(diag_tests USES harness simulator certs)
