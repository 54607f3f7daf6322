# The Debian package, made by CPack from this build tree:
#   cmake --build build --target package      or      scripts/package-deb.sh [BUILD] [--out DIR]
# It holds the components app, desktop, system and debian with the prefix /usr and the
# application folder at /opt/uvc-updater with configs/install.ini: dpkg owns that folder, so
# the package manager, not the program, updates the program.
set(UVC_DEB_MAINTAINER "UVC Updater maintainers <maintainers@uvc-updater.invalid>" CACHE STRING
    "Maintainer field of the Debian package: name <address>")

# Debian's own dependencies are the packages that hold what the programs load or start:
# the shared libraries (dpkg-shlibdeps), the Qt SQLite driver (a plugin, loaded by name) and
# the 7-Zip that tools/7z links to. The window's platform and image plugins are in
# libqt5gui5, which the libraries already bring.
set(uvc_seven_zip_package 7zip)
execute_process(COMMAND dpkg-query -S "${UVC_SEVEN_ZIP}"
    OUTPUT_VARIABLE uvc_owner RESULT_VARIABLE uvc_owner_result ERROR_QUIET)
if(uvc_owner_result EQUAL 0 AND uvc_owner MATCHES "^([a-z0-9.+-]+)(:[a-z0-9]+)?: ")
    set(uvc_seven_zip_package "${CMAKE_MATCH_1}")
endif()
execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE uvc_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME uvc-updater)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${UVC_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for USB video cameras")
set(CPACK_PACKAGE_DESCRIPTION "UVC Updater lists the USB video cameras of one chip family through
the chip maker's SDK, fetches signed firmware and application catalogs from an
update server and burns newer firmware with progress, from a window or from the
command line (uvc-updater-cli needs no display).
The SDK library is not part of this package: it goes into
/opt/uvc-updater/res/runtime/.")
# Installed with DESTDIR, so that the absolute /opt/uvc-updater lands in the package too.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL app desktop system debian)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_NAME uvc-updater)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# BUILD/deb/, where scripts/package-deb.sh also puts it.
set(CPACK_OUTPUT_FILE_PREFIX deb)
if(uvc_deb_arch)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${uvc_deb_arch})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${uvc_seven_zip_package}, libqt5sql5-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# cpack installs without building everything first (scripts/package-deb.sh builds what the
# installation needs; the "package" target still builds all).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
add_custom_target(installable)
add_dependencies(installable uvc-updater uvc-updater-cli upgrade)
if(TARGET man-page)
    add_dependencies(installable man-page)
endif()
# The folder and the switch of UvcInstallApp.cmake, for the package only.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/UvcPackageConfig.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "set(ENV{UVC_INSTALL_APP_DIR} /opt/uvc-updater)
set(ENV{UVC_PACKAGE_MANAGED} ON)
")

# /usr/share/doc/uvc-updater: copyright, the changelog and the README, compressed as
# Debian wants them.
set(uvc_deb_doc ${CMAKE_BINARY_DIR}/debian-doc)
file(MAKE_DIRECTORY ${uvc_deb_doc})
string(TIMESTAMP uvc_deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${uvc_deb_doc}/changelog "uvc-updater (${PROJECT_VERSION}) unstable; urgency=medium

  * Version ${PROJECT_VERSION} of the program, packaged from its source tree.

 -- ${UVC_DEB_MAINTAINER}  ${uvc_deb_date}
")
execute_process(COMMAND gzip -9 -n -f ${uvc_deb_doc}/changelog RESULT_VARIABLE uvc_gzip)
if(NOT uvc_gzip EQUAL 0)
    message(FATAL_ERROR "gzip could not compress the package's changelog in ${uvc_deb_doc}.")
endif()
# The README the program's sentences point to ("see Install in the README").
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md)
file(COPY_FILE ${CMAKE_SOURCE_DIR}/README.md ${uvc_deb_doc}/README.md)
execute_process(COMMAND gzip -9 -n -f ${uvc_deb_doc}/README.md RESULT_VARIABLE uvc_gzip)
if(NOT uvc_gzip EQUAL 0)
    message(FATAL_ERROR "gzip could not compress the package's README in ${uvc_deb_doc}.")
endif()
set(uvc_doc_modes PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/package/copyright ${uvc_deb_doc}/changelog.gz
    ${uvc_deb_doc}/README.md.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/uvc-updater ${uvc_doc_modes} COMPONENT debian)
# A tree without the desktop files has no man pages to install.
file(READ ${CMAKE_SOURCE_DIR}/cmake/package/lintian-overrides uvc_overrides)
if(NOT TARGET man-page)
    string(APPEND uvc_overrides "uvc-updater: no-manual-page [usr/bin/uvc-updater]
uvc-updater: no-manual-page [usr/bin/uvc-updater-cli]
")
endif()
file(WRITE ${uvc_deb_doc}/lintian-overrides "${uvc_overrides}")
install(FILES ${uvc_deb_doc}/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME uvc-updater
    ${uvc_doc_modes} COMPONENT debian)

include(CPack)
