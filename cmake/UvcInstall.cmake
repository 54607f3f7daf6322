# The installation, in components:
#   app     the application folder at UVC_INSTALL_APP_DIR (the program, configs/, res/css,
#           res/languages, res/runtime/upgrade, tools/7z) and the launchers bin/uvc-updater
#           and bin/uvc-updater-cli, links to the programs in that folder;
#   debian  copyright, changelog and lintian overrides, for the Debian package only.
# The device simulator and its cameras are not installed: they stay with build/stage for the
# demo and the tests, and a real SDK library goes into the installed res/runtime/.
#
# The folder and the package-manager switch are read again when the installation runs, from
# the environment if set there, so that the Debian package is made from the same build tree
# as a per-user install (see UvcPackage.cmake).
include(GNUInstallDirs)

set(UVC_INSTALL_APP_DIR "opt/uvc-updater" CACHE STRING
    "The application folder: relative to the install prefix, or absolute")
option(UVC_PACKAGE_MANAGED
    "Install configs/install.ini: the package manager, not the program, updates the program" OFF)

install(CODE "
set(UVC_APP_DIR_DEFAULT \"${UVC_INSTALL_APP_DIR}\")
set(UVC_PACKAGE_MANAGED_DEFAULT \"${UVC_PACKAGE_MANAGED}\")
set(UVC_BIN_DIR \"${CMAKE_INSTALL_BINDIR}\")
set(UVC_PROGRAMS \"$<TARGET_FILE:uvc-updater>;$<TARGET_FILE:uvc-updater-cli>\")
set(UVC_UPDATER \"$<TARGET_FILE:upgrade>\")
set(UVC_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
set(UVC_SEVEN_ZIP \"${UVC_SEVEN_ZIP}\")
set(UVC_STRIP \"${CMAKE_STRIP}\")
" COMPONENT app)
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/UvcInstallApp.cmake COMPONENT app)
