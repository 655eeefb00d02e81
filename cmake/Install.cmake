# What "cmake --install" puts under the prefix: the programs, their manual pages, the bash
# completions, the systemd unit of the service manager with its example policy, and the runtime
# library.

set(PONTREL_SYSTEMD_UNIT_DIR lib/systemd/system
    CACHE STRING "Where the systemd unit goes, under the installation prefix")

install(TARGETS pontrel svcmgr svchost svcstat RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES docs/man/pontrel.1 docs/man/svchost.1 docs/man/svcstat.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES docs/man/svcmgr.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

install(FILES dist/bash-completion/pontrel dist/bash-completion/svcstat
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The policy's folder follows GNUInstallDirs for the prefix given at install time ("cmake
# --install --prefix"), which may not be the one configured: /etc for the prefixes / and
# /usr, /etc/opt/... for one under /opt, the prefix's etc otherwise. The unit names the
# installed svcmgr and policy, so it is written then too.
install(CODE "
  set(sysconfdir \"${CMAKE_INSTALL_SYSCONFDIR}\")
  if(NOT IS_ABSOLUTE \"\${sysconfdir}\")
    if(CMAKE_INSTALL_PREFIX MATCHES \"^/(usr/?)?$\" AND sysconfdir STREQUAL \"etc\")
      set(sysconfdir /etc)
    elseif(CMAKE_INSTALL_PREFIX MATCHES \"^/opt/\" AND sysconfdir STREQUAL \"etc\")
      set(sysconfdir \"/etc\${CMAKE_INSTALL_PREFIX}\")
    else()
      set(sysconfdir \"\${CMAKE_INSTALL_PREFIX}/\${sysconfdir}\")
    endif()
  endif()
  file(INSTALL DESTINATION \"\${sysconfdir}/pontrel\" TYPE FILE
       RENAME svcmgr.policy FILES \"${PROJECT_SOURCE_DIR}/dist/svcmgr/policy\")
  set(bindir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(policy \"\${sysconfdir}/pontrel/svcmgr.policy\")
  configure_file(\"${PROJECT_SOURCE_DIR}/dist/systemd/svcmgr.service\"
                 \"${PROJECT_BINARY_DIR}/dist/svcmgr.service\" @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/dist/svcmgr.service dist/systemd/svcmgr.socket
        DESTINATION ${PONTREL_SYSTEMD_UNIT_DIR})

# The runtime library for services of others: shared and static, the public headers (the
# platform's types under pontrel/platform/), a CMake package and a pkg-config file.
install(TARGETS pontrel_runtime pontrel_runtime_static EXPORT PontrelRuntimeTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/pontrel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
list(TRANSFORM PONTREL_PLATFORM_PUBLIC_HEADERS PREPEND platform/ OUTPUT_VARIABLE platform_headers)
install(FILES ${platform_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pontrel/platform)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/PontrelRuntime)
install(EXPORT PontrelRuntimeTargets NAMESPACE Pontrel:: DESTINATION ${package_dir})
include(CMakePackageConfigHelpers)
configure_package_config_file(cmake/PontrelRuntimeConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/PontrelRuntimeConfig.cmake
                              INSTALL_DESTINATION ${package_dir})
# Before 1.0 the soname changes with the minor version, and so does what a package may
# require.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/PontrelRuntimeConfigVersion.cmake
                                 VERSION ${PONTREL_RUNTIME_VERSION}
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/PontrelRuntimeConfig.cmake
        ${PROJECT_BINARY_DIR}/PontrelRuntimeConfigVersion.cmake DESTINATION ${package_dir})

# Written at install time, like the unit, for the prefix given then.
install(CODE "
  set(PONTREL_PC_libdir \"${CMAKE_INSTALL_LIBDIR}\")
  set(PONTREL_PC_includedir \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PONTREL_PC_VERSION \"${PONTREL_RUNTIME_VERSION}\")
  set(PONTREL_PC_TEMPLATE \"${PROJECT_SOURCE_DIR}/cmake/pontrel-runtime.pc.in\")
  set(PONTREL_PC_OUTPUT \"${PROJECT_BINARY_DIR}/pontrel-runtime.pc\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/WritePkgConfig.cmake\")
")
install(FILES ${PROJECT_BINARY_DIR}/pontrel-runtime.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The library's own description, for whoever builds on it: docs/runtime.md and its manual
# page, pontrel-runtime(3).
install(FILES docs/runtime.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/man/pontrel-runtime.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
