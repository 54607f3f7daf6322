# Run when the "app" component is installed (cmake --install, cpack): lays out the
# application folder and the launchers. The UVC_* values come from UvcInstall.cmake;
# UVC_INSTALL_APP_DIR and UVC_PACKAGE_MANAGED in the environment take their place.
set(app_dir "${UVC_APP_DIR_DEFAULT}")
if(NOT "$ENV{UVC_INSTALL_APP_DIR}" STREQUAL "")
    set(app_dir "$ENV{UVC_INSTALL_APP_DIR}")
endif()
set(managed "${UVC_PACKAGE_MANAGED_DEFAULT}")
if(DEFINED ENV{UVC_PACKAGE_MANAGED})
    set(managed "$ENV{UVC_PACKAGE_MANAGED}")
endif()
if(IS_ABSOLUTE "${app_dir}")
    set(app "${app_dir}")
else()
    set(app "${CMAKE_INSTALL_PREFIX}/${app_dir}")
endif()
cmake_path(NORMAL_PATH app)
string(REGEX REPLACE "/$" "" app "${app}")
set(bin "${CMAKE_INSTALL_PREFIX}/${UVC_BIN_DIR}")
cmake_path(NORMAL_PATH bin)

set(dir_modes DIR_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(exe_modes FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(data_modes FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

file(INSTALL ${UVC_PROGRAMS} DESTINATION "${app}" ${exe_modes} ${dir_modes})
file(INSTALL "${UVC_UPDATER}" DESTINATION "${app}/res/runtime" ${exe_modes} ${dir_modes})
if(CMAKE_INSTALL_DO_STRIP AND UVC_STRIP)
    foreach(program ${UVC_PROGRAMS} ${UVC_UPDATER})
        get_filename_component(name "${program}" NAME)
        if(name STREQUAL "upgrade")
            set(installed "$ENV{DESTDIR}${app}/res/runtime/${name}")
        else()
            set(installed "$ENV{DESTDIR}${app}/${name}")
        endif()
        execute_process(COMMAND "${UVC_STRIP}" --remove-section=.comment --remove-section=.note
            "${installed}" RESULT_VARIABLE stripped)
        if(NOT stripped EQUAL 0)
            message(FATAL_ERROR "Could not strip ${installed}.")
        endif()
    endforeach()
endif()

# configs/ as shipped; install.ini only says how the program is updated, so it comes from
# the switch alone, and an earlier installation's copy goes when the switch is off.
file(INSTALL "${UVC_SOURCE_DIR}/configs/" DESTINATION "${app}/configs"
    ${data_modes} ${dir_modes} PATTERN install.ini EXCLUDE)
if(managed)
    file(INSTALL "${UVC_SOURCE_DIR}/cmake/package/install.ini" DESTINATION "${app}/configs"
        ${data_modes})
elseif(EXISTS "$ENV{DESTDIR}${app}/configs/install.ini")
    file(REMOVE "$ENV{DESTDIR}${app}/configs/install.ini")
endif()
# The picture sources (res/css/image-src) are for rendering the pictures, not for the program.
file(INSTALL "${UVC_SOURCE_DIR}/res/css" "${UVC_SOURCE_DIR}/res/languages"
    DESTINATION "${app}/res" ${data_modes} ${dir_modes} PATTERN image-src EXCLUDE)

# Links: tools/7z to the system's 7-Zip, the launchers to the programs. A launcher beside an
# application folder under the same prefix is relative, so the tree can move; one into an
# absolute folder (/opt) is absolute, as Debian wants links between top-level folders.
function(uvc_install_link target link)
    get_filename_component(folder "$ENV{DESTDIR}${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    message(STATUS "Installing: $ENV{DESTDIR}${link} -> ${target}")
    file(CREATE_LINK "${target}" "$ENV{DESTDIR}${link}" SYMBOLIC)
    set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} "$ENV{DESTDIR}${link}"
        PARENT_SCOPE)
endfunction()

uvc_install_link("${UVC_SEVEN_ZIP}" "${app}/tools/7z")
foreach(program ${UVC_PROGRAMS})
    get_filename_component(name "${program}" NAME)
    if(IS_ABSOLUTE "${app_dir}")
        set(target "${app}/${name}")
    else()
        file(RELATIVE_PATH target "${bin}" "${app}/${name}")
    endif()
    uvc_install_link("${target}" "${bin}/${name}")
endforeach()
