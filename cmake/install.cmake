# cmake --install: the server, the schema, the required data, the grants, the nginx site and
# the systemd unit (its ExecStart names the installed binary under the prefix in use). The
# demo data and the demo back office only with --component demo.
include(GNUInstallDirs)

install(TARGETS kelvo-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES deploy/schema.sql deploy/grants.sql deploy/nginx.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvo)
install(DIRECTORY deploy/required/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvo/required FILES_MATCHING PATTERN "*.sql")
install(FILES docs/operations.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY deploy/demo/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvo/demo COMPONENT demo EXCLUDE_FROM_ALL)

# The unit is written at install time, so `cmake --install --prefix P` names P's binary.
install(CODE "
  set(KELVO_SERVER_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kelvo-server\")
  set(KELVO_DOC_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/operations.md\")
  configure_file(\"${CMAKE_SOURCE_DIR}/deploy/kelvo-server.service\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/kelvo-server.service\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/kelvo-server.service\")
")
