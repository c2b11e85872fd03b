# Install rules and Debian packages (CPack, i386) of the plug-in and its tools.
#
#   zudodivo        the plug-in library, in ${ZUDODIVO_PLUGIN_DIR} under the install prefix,
#                   and the integrator documentation
#   zudodivo-tools  the host harness and the service simulator (bin/) with their manual
#                   pages, the sample sites, the simulator's reference and the sample documents
#
# Build them with `cpack -G DEB` in the build directory. The package version is the top entry
# of cmake/debian/changelog ("19.09.1.0-N"): its upstream part must be the plug-in's own
# version, its revision N goes up with every rebuilt package. Included from the top-level
# CMakeLists.txt after the library target; the rules that need targets of tools/ are deferred
# to the end of the top-level directory, when every target exists.

set(ZUDODIVO_PLUGIN_DIR "lib/zudodivo" CACHE STRING
  "Where libzudodivo.so is installed, relative to the install prefix (or absolute). Each host site decides where it loads plug-ins from.")

# The package version and the maintainer, from the changelog's top entry.
set(ZUDODIVO_DEBIAN_DIR ${CMAKE_SOURCE_DIR}/cmake/debian)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${ZUDODIVO_DEBIAN_DIR}/changelog ${ZUDODIVO_DEBIAN_DIR}/copyright)
file(STRINGS ${ZUDODIVO_DEBIAN_DIR}/changelog zudodivo_changelog_head LIMIT_COUNT 1)
if(NOT zudodivo_changelog_head MATCHES "^zudodivo \\(([^)-]+)-([0-9]+)\\) ")
  message(FATAL_ERROR "cmake/debian/changelog: the top entry must read \"zudodivo (VERSION-N) ...\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "cmake/debian/changelog: the top entry is for ${CMAKE_MATCH_1}, the plug-in is ${PROJECT_VERSION}")
endif()
set(ZUDODIVO_DEBIAN_REVISION ${CMAKE_MATCH_2})
set(ZUDODIVO_PACKAGE_VERSION ${PROJECT_VERSION}-${ZUDODIVO_DEBIAN_REVISION})
file(STRINGS ${ZUDODIVO_DEBIAN_DIR}/changelog zudodivo_changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT zudodivo_changelog_trailer MATCHES "^ -- ([^<]+<[^>]+>)  ")
  message(FATAL_ERROR "cmake/debian/changelog: the top entry has no \" -- NAME <MAIL>  DATE\" line")
endif()
set(ZUDODIVO_MAINTAINER "${CMAKE_MATCH_1}")

# Where the installed library lies, as an absolute path (the packages install under /usr).
set(ZUDODIVO_PACKAGING_PREFIX /usr)
if(IS_ABSOLUTE "${ZUDODIVO_PLUGIN_DIR}")
  set(ZUDODIVO_PACKAGED_PLUGIN_DIR "${ZUDODIVO_PLUGIN_DIR}")
else()
  set(ZUDODIVO_PACKAGED_PLUGIN_DIR "${ZUDODIVO_PACKAGING_PREFIX}/${ZUDODIVO_PLUGIN_DIR}")
endif()

# Debian wants the changelog and the manual pages compressed with gzip -9n.
function(zudodivo_gzip source target)
  add_custom_command(OUTPUT ${target}
    COMMAND gzip -9nc ${source} > ${target}
    DEPENDS ${source} VERBATIM)
endfunction()
set(ZUDODIVO_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
zudodivo_gzip(${ZUDODIVO_DEBIAN_DIR}/changelog ${ZUDODIVO_CHANGELOG_GZ})
set(zudodivo_packaging_files ${ZUDODIVO_CHANGELOG_GZ})
foreach(page tools/harness/zudodivo-harness.1 tools/simulator/zudodivo-sim.1)
  get_filename_component(name ${page} NAME)
  zudodivo_gzip(${CMAKE_SOURCE_DIR}/${page} ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
  list(APPEND zudodivo_packaging_files ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
endforeach()
add_custom_target(zudodivo_packaging_files ALL DEPENDS ${zudodivo_packaging_files})

install(TARGETS zudodivo
  LIBRARY DESTINATION ${ZUDODIVO_PLUGIN_DIR} COMPONENT plugin
  RUNTIME DESTINATION ${ZUDODIVO_PLUGIN_DIR} COMPONENT plugin)
file(GLOB ZUDODIVO_DOC_FILES ${CMAKE_SOURCE_DIR}/docs/*.md)
foreach(component_package plugin:zudodivo tools:zudodivo-tools)
  string(REPLACE ":" ";" pair ${component_package})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${ZUDODIVO_DEBIAN_DIR}/copyright ${ZUDODIVO_CHANGELOG_GZ}
    DESTINATION share/doc/${package} COMPONENT ${component})
endforeach()
if(ZUDODIVO_DOC_FILES)
  install(FILES ${ZUDODIVO_DOC_FILES} DESTINATION share/doc/zudodivo COMPONENT plugin)
endif()

function(zudodivo_packaging)
  if(TARGET zudodivo-harness)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/zudodivo-harness.1.gz
      DESTINATION share/man/man1 COMPONENT tools)
  endif()
  if(TARGET zudodivo-sim)
    install(TARGETS zudodivo-sim RUNTIME DESTINATION bin COMPONENT tools)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/zudodivo-sim.1.gz
      DESTINATION share/man/man1 COMPONENT tools)
    if(EXISTS ${CMAKE_SOURCE_DIR}/tools/simulator/sites)
      install(DIRECTORY ${CMAKE_SOURCE_DIR}/tools/simulator/sites/
        DESTINATION share/zudodivo/sites COMPONENT tools)
    endif()
    if(EXISTS ${CMAKE_SOURCE_DIR}/scripts/make_test_certs.sh)
      install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/make_test_certs.sh
        DESTINATION share/zudodivo COMPONENT tools)
    endif()
    # zudodivo-sim --help points here for the site format and the control interface.
    install(FILES ${CMAKE_SOURCE_DIR}/tools/simulator/README.md
      DESTINATION share/doc/zudodivo-tools RENAME simulator.md COMPONENT tools)
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/samples/
      DESTINATION share/doc/zudodivo-tools/samples COMPONENT tools)
  endif()

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME zudodivo)
  set(CPACK_PACKAGE_VENDOR "zudodivo")
  set(CPACK_PACKAGE_CONTACT "${ZUDODIVO_MAINTAINER}")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGING_INSTALL_PREFIX ${ZUDODIVO_PACKAGING_PREFIX})
  set(CPACK_STRIP_FILES ON)
  set(CPACK_COMPONENTS_ALL plugin tools)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZUDODIVO_DEBIAN_REVISION})
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)

  set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME zudodivo)
  set(CPACK_DEBIAN_PLUGIN_PACKAGE_RECOMMENDS "ca-certificates")
  # The library sits in a private directory that the dynamic linker never searches: the
  # generated postinst and postrm would only run ldconfig. Naming scripts that do not exist
  # stops CPack from generating them and adds none.
  set(CPACK_DEBIAN_PLUGIN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/packaging/none/postinst ${CMAKE_BINARY_DIR}/packaging/none/postrm)
  set(CPACK_DEBIAN_PLUGIN_DESCRIPTION
    "Access-control plug-in for the video-management host
The host loads libzudodivo.so (32-bit x86) from
${ZUDODIVO_PACKAGED_PLUGIN_DIR}; the plug-in connects to
access-control web services over HTTP or HTTPS and reports doors,
readers, locks, relays and inputs to the host.")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zudodivo-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "zudodivo (= ${ZUDODIVO_PACKAGE_VERSION})")
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "Host harness and service simulator for the zudodivo plug-in
zudodivo-harness loads the plug-in as the host does and prints what
it sends; its --diagnose mode checks the connection to an
access-control server step by step. zudodivo-sim is a small
simulated access-control web service for trials.")
  include(CPack)
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zudodivo_packaging)
