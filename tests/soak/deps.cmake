# The soak run loads the real libzudodivo.so through the harness loader against the simulator.
zudodivo_plugin_test(soak_tests USES loader simulator)
