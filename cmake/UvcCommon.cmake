# Warnings and Qt defines shared by every target of the project.
add_library(uvc_common INTERFACE)
target_compile_options(uvc_common INTERFACE -Wall -Wextra)
target_compile_definitions(uvc_common INTERFACE
    QT_USE_QSTRINGBUILDER
    QT_STRICT_ITERATORS
    QT_DISABLE_DEPRECATED_BEFORE=0x050F00
    QT_NO_CAST_FROM_BYTEARRAY)

find_program(CLANG_FORMAT_EXE NAMES clang-format clang-format-14)
if(CLANG_FORMAT_EXE)
    add_custom_target(format
        COMMAND sh -c "git ls-files '*.cpp' '*.h' | xargs ${CLANG_FORMAT_EXE} -i"
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        COMMENT "clang-format over the project's own code")
endif()

# uvc_add_test(NAME tst_x SOURCES ... LIBS ...): one QtTest executable under CTest,
# run headless with a fixed locale and its own test data folder.
function(uvc_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE uvc_common Qt5::Test ${T_LIBS})
    target_compile_definitions(${T_NAME} PRIVATE
        UVC_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
        UVC_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        UVC_STAGE_DIR="${UVC_STAGE_DIR}")
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;LANG=C.UTF-8")
endfunction()
