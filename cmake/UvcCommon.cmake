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

# uvc_add_test(NAME tst_x SOURCES ... LIBS ... [COST s] [GROUPS n [SECONDS fn=s ...]]): one
# QtTest executable under CTest, run headless with a fixed locale and its own test data folder.
# COST (its seconds in CI) lets ctest -j start a long test first even in a fresh build, where
# no record of earlier runs says which are long.
# With GROUPS, a long program is n CTest entries (tst_x.1 ... tst_x.n) that ctest -j runs
# side by side, each running some of its test functions in a process of its own; see
# uvc_test_groups.
function(uvc_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT;GROUPS;COST" "SOURCES;LIBS;SECONDS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE uvc_common Qt5::Test ${T_LIBS})
    target_compile_definitions(${T_NAME} PRIVATE
        UVC_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
        UVC_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        UVC_STAGE_DIR="${UVC_STAGE_DIR}")
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    if(T_GROUPS)
        list(GET T_SOURCES 0 source)
        uvc_test_groups(${T_NAME} ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${T_GROUPS} ${T_TIMEOUT}
                        "${T_SECONDS}")
        return()
    endif()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;LANG=C.UTF-8")
    if(T_COST)
        set_tests_properties(${T_NAME} PROPERTIES COST ${T_COST})
    endif()
endfunction()

# The test functions of a QtTest source: the slots of its "private slots:" section, without
# the _data tables and the init/cleanup hooks, in the order they are declared.
function(uvc_test_functions source out)
    file(READ ${source} text)
    string(FIND "${text}" "private slots:" begin)
    if(begin LESS 0)
        message(FATAL_ERROR "${source}: no \"private slots:\" section")
    endif()
    string(SUBSTRING "${text}" ${begin} -1 text)
    string(FIND "${text}" "\nprivate:" end)
    string(SUBSTRING "${text}" 0 ${end} text)
    string(REGEX MATCHALL "void [A-Za-z0-9_]+\\(\\)" slots "${text}")
    set(functions)
    foreach(slot IN LISTS slots)
        string(REGEX REPLACE "void ([A-Za-z0-9_]+)\\(\\)" "\\1" name "${slot}")
        if(NOT name MATCHES "_data$|^(init|cleanup|initTestCase|cleanupTestCase)$")
            list(APPEND functions ${name})
        endif()
    endforeach()
    set(${out} ${functions} PARENT_SCOPE)
endfunction()

# Deals the test functions of `name` out to `count` CTest entries by their measured seconds
# (SECONDS fn=s; an unmeasured function counts as `uvc_test_default_seconds`): the longest
# first, each to the entry with the least so far, so that the entries take about as long.
# The functions are read from the source when CMake configures, and a change to the source
# configures again; the entry `name.functions` fails when the program has a function that
# no entry runs (or an entry names one it does not have).
set(uvc_test_default_seconds 2)
function(uvc_test_groups name source count timeout seconds)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    uvc_test_functions(${source} functions)
    set(keyed)
    foreach(function IN LISTS functions)
        set(cost ${uvc_test_default_seconds})
        foreach(entry IN LISTS seconds)
            if(entry MATCHES "^${function}=([0-9]+)$")
                set(cost ${CMAKE_MATCH_1})
            endif()
        endforeach()
        # Zero-padded, so that a text sort is a numeric one.
        string(LENGTH "${cost}" digits)
        math(EXPR pad "6 - ${digits}")
        string(REPEAT "0" ${pad} zeros)
        list(APPEND keyed "${zeros}${cost}:${function}")
    endforeach()
    list(SORT keyed ORDER DESCENDING)
    foreach(i RANGE 1 ${count})
        set(load_${i} 0)
        set(members_${i})
    endforeach()
    foreach(entry IN LISTS keyed)
        string(REGEX REPLACE "^0*([0-9]+):(.*)$" "\\1;\\2" parts "${entry}")
        list(GET parts 0 cost)
        list(GET parts 1 function)
        set(least 1)
        foreach(i RANGE 1 ${count})
            if(load_${i} LESS load_${least})
                set(least ${i})
            endif()
        endforeach()
        math(EXPR load_${least} "${load_${least}} + ${cost}")
        list(APPEND members_${least} ${function})
    endforeach()
    set(all)
    foreach(i RANGE 1 ${count})
        if(NOT members_${i})
            continue()
        endif()
        list(APPEND all ${members_${i}})
        add_test(NAME ${name}.${i} COMMAND ${name} ${members_${i}})
        # COST: ctest -j starts the long entries first.
        set_tests_properties(${name}.${i} PROPERTIES TIMEOUT ${timeout} COST ${load_${i}}
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;LANG=C.UTF-8")
    endforeach()
    add_test(NAME ${name}.functions
             COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}> "-DFUNCTIONS=${all}"
                     -P ${CMAKE_SOURCE_DIR}/cmake/UvcTestFunctions.cmake)
    set_tests_properties(${name}.functions PROPERTIES TIMEOUT 60
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;LANG=C.UTF-8")
endfunction()
