# Fault tests load the real libzudodivo.so through the harness loader and talk to the service
# simulator over loopback; the save-step tests use the file seam of the core libraries.
zudodivo_plugin_test(faults_tests USES loader simulator certs)
