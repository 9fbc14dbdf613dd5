# The Debian package: `cpack -G DEB` in a release build (scripts/package.sh does both) makes
# kelvo-server_<version>_amd64.deb with what `cmake --install` lays out under /usr (the server,
# the unit, and under /usr/share/kelvo the schema, the required data, the grants and the nginx
# site), the settings /etc/kelvo/kelvo.env as a configuration file that the unit reads, and the
# maintainer scripts of deploy/debian (the system user kelvo, /var/lib/kelvo). Its Depends
# are what dpkg-shlibdeps finds the binary needs.
install(FILES deploy/kelvo.env DESTINATION /etc/kelvo COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvo-server)
set(CPACK_PACKAGE_VERSION "${KELVO_BUILT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Kelvo Manager back end <kelvo@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Kelvo Manager back end (HTTP/JSON server)")
set(CPACK_PACKAGE_DESCRIPTION "The HTTP/JSON back end of the Kelvo Manager back office: accounts, e-mail, translations and product texts, over MariaDB.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Installed with DESTDIR, so the unit's ExecStart names /usr/bin/kelvo-server and /etc stays /etc.
set(CPACK_SET_DESTDIR ON)
# The server's files and the package's own settings file; the demo is not part of it.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};kelvo;Unspecified;/;${CMAKE_BINARY_DIR};kelvo;debian;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mariadb-server, nginx-light")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/deploy/debian/conffiles ${CMAKE_SOURCE_DIR}/deploy/debian/postinst
  ${CMAKE_SOURCE_DIR}/deploy/debian/prerm ${CMAKE_SOURCE_DIR}/deploy/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
