# The Debian package of the system layout (scripts/package.sh drives it):
# CPack's DEB generator over the install rules, so the package holds exactly
# what `cmake --install` lays out under /usr.

set(KIVARA_PACKAGE_MAINTAINER "The kivara developers <maintainers@kivara.app>" CACHE STRING
    "The Debian package's Maintainer field")

if(DEFINED KIVARA_VERSION)
  set(kivara_package_version "${KIVARA_VERSION}")
else()
  set(kivara_package_version "${PROJECT_VERSION}")
endif()
# dpkg sorts "~" before anything, as semantic versions sort a pre-release
# before its release (2024.3.0-rc.1 < 2024.3.0); a "-" would be read as a
# Debian revision instead.
string(REPLACE "-" "~" kivara_deb_version "${kivara_package_version}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kivara)
set(CPACK_PACKAGE_VENDOR "The kivara developers")
set(CPACK_PACKAGE_VERSION "${kivara_package_version}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "library for animated GIFs and images")
# Debian shows the description as it is: lines of at most 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "kivara keeps a personal library of animated GIFs and still images (GIF,"
  "JPEG, PNG, WebP). Files dropped on its window, imported from a folder or"
  "saved into its inbox folder are copied into the library with a thumbnail."
  "The library is browsed in a grid, filtered by type and by tags, searched"
  "by description and tags, and its files are dragged out into other"
  "applications.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME kivara)
set(CPACK_DEBIAN_PACKAGE_VERSION "${kivara_deb_version}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KIVARA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KIVARA_HOMEPAGE}")
# The libraries the executable links come from the executable itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What it loads at run time without linking it: Qt's platform plugins
# (Debian 12 keeps xcb in libqt6gui6, other releases in this package) and the
# WebP reader the clipboard uses. The web engine's renderer process
# (libqt6webenginecore6-bin) comes with libQt6WebEngineCore's own symbols
# file; tests/package/check-deb.sh makes sure it stays so.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-image-formats-plugins")
# A Wayland session's own platform plugin, and the programs that show a file
# in the file manager (gdbus) or open a folder (xdg-open).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, libglib2.0-bin, xdg-utils")

# /usr/share/doc/kivara: the licence as Debian's copyright file, and a
# changelog naming this build's version.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP kivara_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
else()
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%cD
                  OUTPUT_VARIABLE kivara_changelog_date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT kivara_changelog_date)
    string(TIMESTAMP kivara_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  endif()
endif()
set(kivara_changelog ${PROJECT_BINARY_DIR}/packaging/changelog)
file(WRITE ${kivara_changelog}
  "kivara (${kivara_deb_version}) stable; urgency=medium\n\n"
  "  * kivara ${kivara_package_version}.\n\n"
  " -- ${KIVARA_PACKAGE_MAINTAINER}  ${kivara_changelog_date}\n")
find_program(KIVARA_GZIP gzip)
if(KIVARA_GZIP)
  # -n: no name or time stamp, so the same version packs to the same bytes.
  execute_process(COMMAND ${KIVARA_GZIP} -9nf ${kivara_changelog} RESULT_VARIABLE gzip_result)
  if(gzip_result EQUAL 0)
    install(FILES ${kivara_changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
endif()

# The file CPack writes (DEB-DEFAULT: <name>_<version>_<arch>.deb), named
# here for scripts/package.sh.
find_program(KIVARA_DPKG dpkg)
if(KIVARA_DPKG)
  execute_process(COMMAND ${KIVARA_DPKG} --print-architecture
                  OUTPUT_VARIABLE kivara_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(WRITE ${PROJECT_BINARY_DIR}/packaging/deb-file-name "kivara_${kivara_deb_version}_${kivara_deb_arch}.deb")
endif()

include(CPack)
