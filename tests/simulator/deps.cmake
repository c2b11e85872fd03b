# The simulator tests run the simulator binary and talk to it with libcurl.
add_dependencies(simulator_tests zudodivo-sim)
target_link_libraries(simulator_tests PRIVATE CURL::libcurl OpenSSL::Crypto)
