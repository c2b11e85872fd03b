# System tests load the real libzudodivo.so through the harness loader and talk to the
# service simulator over loopback.
zudodivo_plugin_test(system_tests USES loader simulator certs)
