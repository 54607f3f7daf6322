# What an installation adds outside the application folder, all relative to the prefix:
#   component "desktop": desktop entry, icons, AppStream metainfo, man pages, bash completion
#     and a copy of the udev rule under share/uvc-updater (a per-user install has no rights
#     to install it; the README says how to apply that copy);
#   component "system": the udev rule and the systemd user units (the Debian package only).
# The files are in res/desktop; the udev rule is made from configs/usb.ini.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/UvcUdevRule.cmake)

set(UVC_DESKTOP_SRC ${CMAKE_SOURCE_DIR}/res/desktop)
set(UVC_DESKTOP_OUT ${CMAKE_BINARY_DIR}/desktop)
file(MAKE_DIRECTORY ${UVC_DESKTOP_OUT})

# The rule is made at configure time, so a bad id stops the configure step.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/configs/usb.ini)
set(UVC_UDEV_RULE ${UVC_DESKTOP_OUT}/70-uvc-updater.rules)
uvc_udev_rule(${CMAKE_SOURCE_DIR}/configs/usb.ini ${UVC_UDEV_RULE})

# Man page: the version filled in, compressed as Debian wants it; uvc-updater-cli(1) is a
# link to the same page.
set(UVC_MAN_PAGE ${UVC_DESKTOP_OUT}/uvc-updater.1)
configure_file(${UVC_DESKTOP_SRC}/uvc-updater.1.in ${UVC_MAN_PAGE} @ONLY)
add_custom_command(OUTPUT ${UVC_DESKTOP_OUT}/uvc-updater.1.gz
    COMMAND sh -c "gzip -9 -n -c uvc-updater.1 > uvc-updater.1.gz"
    WORKING_DIRECTORY ${UVC_DESKTOP_OUT}
    DEPENDS ${UVC_MAN_PAGE}
    VERBATIM)
file(CREATE_LINK uvc-updater.1.gz ${UVC_DESKTOP_OUT}/uvc-updater-cli.1.gz SYMBOLIC)
add_custom_target(man-page ALL DEPENDS ${UVC_DESKTOP_OUT}/uvc-updater.1.gz)

install(FILES ${UVC_DESKTOP_SRC}/uvc-updater.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
install(DIRECTORY ${UVC_DESKTOP_SRC}/icons/hicolor
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT desktop)
install(FILES ${UVC_DESKTOP_SRC}/io.github.uvc_updater.UvcUpdater.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT desktop)
install(FILES ${UVC_DESKTOP_OUT}/uvc-updater.1.gz ${UVC_DESKTOP_OUT}/uvc-updater-cli.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT desktop)
install(FILES ${UVC_DESKTOP_SRC}/uvc-updater.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME uvc-updater COMPONENT desktop)
install(FILES ${UVC_DESKTOP_SRC}/uvc-updater.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME uvc-updater-cli COMPONENT desktop)
install(FILES ${UVC_UDEV_RULE}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/uvc-updater COMPONENT desktop)

# udev and systemd look in lib/ below the prefix, never in a multiarch libdir.
install(FILES ${UVC_UDEV_RULE} DESTINATION lib/udev/rules.d COMPONENT system)
install(FILES ${UVC_DESKTOP_SRC}/uvc-updater-check.service
              ${UVC_DESKTOP_SRC}/uvc-updater-check.timer
    DESTINATION lib/systemd/user COMPONENT system)
