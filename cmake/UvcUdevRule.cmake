# Writes the udev rule that gives the user at the seat access to the cameras' USB devices,
# one line per vendor id of configs/usb.ini ([Usb] vendorIds, 4 hex digits, comma-separated).
# Included by UvcDesktop.cmake; also runs as a script:
#   cmake -DUSB_INI=configs/usb.ini -DRULE=out.rules -P cmake/UvcUdevRule.cmake
# A malformed file stops with a sentence that names it and says what to write.

function(uvc_udev_rule usb_ini rule)
    if(NOT EXISTS "${usb_ini}" OR IS_DIRECTORY "${usb_ini}")
        message(FATAL_ERROR "The USB vendor ids file ${usb_ini} is missing: create it with a "
            "[Usb] section and a line such as vendorIds=2baf.")
    endif()
    file(STRINGS "${usb_ini}" lines LIMIT_INPUT 65536)
    set(section "")
    set(found FALSE)
    set(value "")
    foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        if(line STREQUAL "" OR line MATCHES "^[;#]")
            continue()
        elseif(line MATCHES "^\\[(.*)\\]$")
            set(section "${CMAKE_MATCH_1}")
        elseif(section STREQUAL "Usb" AND line MATCHES "^vendorIds[ \t]*=(.*)$")
            if(found)
                message(FATAL_ERROR "${usb_ini} sets vendorIds twice in [Usb]: keep one line "
                    "with all the ids, separated by commas.")
            endif()
            set(found TRUE)
            set(value "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    if(NOT found)
        message(FATAL_ERROR "${usb_ini} has no vendorIds line in its [Usb] section: add one "
            "such as vendorIds=2baf (4 hex digits per camera maker, separated by commas).")
    endif()

    string(STRIP "${value}" value)
    if(value STREQUAL "")
        message(FATAL_ERROR "${usb_ini}: vendorIds is empty: name at least one USB vendor id "
            "(4 hex digits, such as 2baf).")
    endif()
    string(REPLACE "," ";" items "${value}")
    set(ids "")
    foreach(item IN LISTS items)
        string(STRIP "${item}" item)
        if(NOT item MATCHES "^[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$" OR item MATCHES "^0000$")
            message(FATAL_ERROR "${usb_ini}: \"${item}\" in vendorIds is not a USB vendor id: "
                "write each id as 4 hex digits (such as 2baf), separated by commas.")
        endif()
        # udev compares sysfs text, which the kernel writes in lower case.
        string(TOLOWER "${item}" item)
        list(APPEND ids "${item}")
    endforeach()
    list(REMOVE_DUPLICATES ids)

    set(text "# Made from configs/usb.ini when uvc-updater was built; do not edit, edit that file.\n")
    string(APPEND text "# Gives the user logged in at the seat access to the USB devices of the cameras\n")
    string(APPEND text "# uvc-updater updates: the \"uaccess\" tag makes systemd-logind add an ACL for that\n")
    string(APPEND text "# user to the device node in /dev/bus/usb (no group, no root). It has to come\n")
    string(APPEND text "# before 73-seat-late.rules, which applies the tag.\n")
    foreach(id IN LISTS ids)
        string(APPEND text "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"${id}\", TAG+=\"uaccess\"\n")
    endforeach()
    file(WRITE "${rule}" "${text}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND USB_INI AND RULE)
    uvc_udev_rule("${USB_INI}" "${RULE}")
endif()
