# The Debian package of the desktop program (`cpack -G DEB`, run by scripts/package): what
# `cmake --install` puts in place (the program, its desktop entry and icons), the files a Debian
# package carries besides (copyright, changelog, manual page), and the package's control fields.
include(GNUInstallDirs)
# The package holds only the program and its files: packing it (cpack's install step) need not
# build the tests first. scripts/package builds the targets the package takes.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(PACKAGE_NAME kelvorn-brisel)
set(PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${PACKAGE_NAME})
set(PACKAGE_GEN ${CMAKE_BINARY_DIR}/packaging)
set(PACKAGE_SRC ${PROJECT_SOURCE_DIR}/packaging/debian)
file(MAKE_DIRECTORY ${PACKAGE_GEN})

# Compressed without a name or a time in the header, so the same sources give the same bytes.
add_custom_command(
  OUTPUT ${PACKAGE_GEN}/changelog.gz
  COMMAND gzip -9nc ${PACKAGE_SRC}/changelog > ${PACKAGE_GEN}/changelog.gz
  DEPENDS ${PACKAGE_SRC}/changelog
  VERBATIM)
add_custom_command(
  OUTPUT ${PACKAGE_GEN}/kelvorn_brisel.1.gz
  COMMAND gzip -9nc ${PACKAGE_SRC}/kelvorn_brisel.1 > ${PACKAGE_GEN}/kelvorn_brisel.1.gz
  DEPENDS ${PACKAGE_SRC}/kelvorn_brisel.1
  VERBATIM)
add_custom_command(
  OUTPUT ${PACKAGE_GEN}/copyright
  COMMAND ${NODE_EXECUTABLE} ${PACKAGE_SRC}/make-copyright.mjs ${PROJECT_SOURCE_DIR}/web/package-lock.json
          ${PACKAGE_GEN}/copyright
  DEPENDS ${PACKAGE_SRC}/make-copyright.mjs ${PROJECT_SOURCE_DIR}/web/package-lock.json
  VERBATIM)
add_custom_target(package_files ALL
  DEPENDS ${PACKAGE_GEN}/changelog.gz ${PACKAGE_GEN}/kelvorn_brisel.1.gz ${PACKAGE_GEN}/copyright)

install(FILES ${PACKAGE_GEN}/copyright ${PACKAGE_GEN}/changelog.gz DESTINATION ${PACKAGE_DOC_DIR})
install(FILES ${PACKAGE_GEN}/kelvorn_brisel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Kelvorn)
set(CPACK_PACKAGE_CONTACT "Kelvorn <packages@kelvorn.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories the package makes are 0755 whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "download manager for model files of the public model hub
Name a hub repository, see its files in a table filtered by format,
quantisation and size, pick files and a folder, and Kelvorn Brisel downloads
them in the background: three at a time, resumable after a pause or a
restart, verified against the SHA-256 the hub publishes, from the hub or a
mirror, through HTTP, HTTPS or SOCKS proxies, with a token for private
repositories. It also manages the model files already on disk.")
# The libraries the program links come from dpkg-shlibdeps; the rest are what the web engine
# and Qt load at run time: the platform plug-ins (the X11 one) are not a library dependency.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Fonts for every script of the page's languages and the opener of files, folders and links;
# a Secret Service keeps the token's key (without one it lives in a 0600 key file).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-core, fonts-noto-cjk, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring")
include(CPack)
