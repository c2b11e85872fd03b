# Install rules and Debian packages (CPack, i386) of the plug-in and its tools.
#
#   zudodivo        the plug-in library, in ${ZUDODIVO_PLUGIN_DIR} under the install prefix,
#                   and the integrator documentation
#   zudodivo-tools  the host harness and the service simulator (bin/), with the sample sites
#
# Build them with `cpack -G DEB` in the build directory. Included from the top-level
# CMakeLists.txt after the library target; the rules that need targets of tools/ are deferred
# to the end of the top-level directory, when every target exists.

set(ZUDODIVO_PLUGIN_DIR "lib/zudodivo" CACHE STRING
  "Where libzudodivo.so is installed, relative to the install prefix (or absolute). Each host site decides where it loads plug-ins from.")

install(TARGETS zudodivo
  LIBRARY DESTINATION ${ZUDODIVO_PLUGIN_DIR} COMPONENT plugin
  RUNTIME DESTINATION ${ZUDODIVO_PLUGIN_DIR} COMPONENT plugin)
file(GLOB ZUDODIVO_DOC_FILES ${CMAKE_SOURCE_DIR}/docs/*.md)
if(ZUDODIVO_DOC_FILES)
  install(FILES ${ZUDODIVO_DOC_FILES} DESTINATION share/doc/zudodivo COMPONENT plugin)
endif()

function(zudodivo_packaging)
  if(TARGET zudodivo-sim)
    install(TARGETS zudodivo-sim RUNTIME DESTINATION bin COMPONENT tools)
    if(EXISTS ${CMAKE_SOURCE_DIR}/tools/simulator/sites)
      install(DIRECTORY ${CMAKE_SOURCE_DIR}/tools/simulator/sites/
        DESTINATION share/zudodivo/sites COMPONENT tools)
    endif()
    if(EXISTS ${CMAKE_SOURCE_DIR}/scripts/make_test_certs.sh)
      install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/make_test_certs.sh
        DESTINATION share/zudodivo COMPONENT tools)
    endif()
  endif()

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME zudodivo)
  set(CPACK_PACKAGE_VENDOR "zudodivo")
  set(CPACK_PACKAGE_CONTACT "zudodivo maintainers <zudodivo@localhost>")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_COMPONENTS_ALL plugin tools)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)

  set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME zudodivo)
  set(CPACK_DEBIAN_PLUGIN_DESCRIPTION
    "Access-control plug-in for the video-management host
The host loads libzudodivo.so (32-bit x86) from /usr/${ZUDODIVO_PLUGIN_DIR}; the plug-in
connects to access-control web services over HTTP or HTTPS and reports doors, readers,
locks, relays and inputs to the host.")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zudodivo-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "zudodivo (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "Host harness and service simulator for the zudodivo plug-in
zudodivo-harness loads the plug-in as the host does and prints what it sends; its
--diagnose mode checks the connection to an access-control server step by step.
zudodivo-sim is a small simulated access-control web service for trials.")
  include(CPack)
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zudodivo_packaging)
