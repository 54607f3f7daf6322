# Lays out the application folder at build/stage: the program with configs/, res/ and
# tools/7z beside it, as an installed copy would have them, and the device simulator with its
# cameras, which an installation leaves out (cmake/UvcInstall.cmake).
find_program(UVC_SEVEN_ZIP NAMES 7zz 7z 7za REQUIRED)

add_custom_target(stage ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${UVC_STAGE_DIR}/tools
    COMMAND ${CMAKE_COMMAND} -E make_directory ${UVC_STAGE_DIR}/res/runtime
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/configs ${UVC_STAGE_DIR}/configs
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/res ${UVC_STAGE_DIR}/res
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${UVC_SEVEN_ZIP} ${UVC_STAGE_DIR}/tools/7z
    COMMENT "Staging the application folder in ${UVC_STAGE_DIR}")
