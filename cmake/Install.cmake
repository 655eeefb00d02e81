# What "cmake --install" puts under the prefix: the programs, their manual pages, the bash
# completion, and the systemd unit of the service manager with its example policy.
include(GNUInstallDirs)

set(PONTREL_SYSTEMD_UNIT_DIR lib/systemd/system
    CACHE STRING "Where the systemd unit goes, under the installation prefix")

install(TARGETS pontrel svcmgr svchost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES docs/man/pontrel.1 docs/man/svchost.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES docs/man/svcmgr.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

install(FILES dist/bash-completion/pontrel
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

install(FILES dist/svcmgr/policy DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/pontrel
        RENAME svcmgr.policy)

# The unit names the installed svcmgr and policy, so it is written at install time, for the
# prefix given then ("cmake --install --prefix").
install(CODE "
  set(bindir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(policy \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}/pontrel/svcmgr.policy\")
  configure_file(\"${PROJECT_SOURCE_DIR}/dist/systemd/svcmgr.service\"
                 \"${PROJECT_BINARY_DIR}/dist/svcmgr.service\" @ONLY)
")
install(FILES ${PROJECT_BINARY_DIR}/dist/svcmgr.service DESTINATION ${PONTREL_SYSTEMD_UNIT_DIR})
