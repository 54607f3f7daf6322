# cmake -DPROGRAM=tst_x -DFUNCTIONS="a;b;c" -P UvcTestFunctions.cmake
# Fails unless the QtTest program's own list of test functions (-functions) is exactly the
# functions its CTest entries run: none left out, none that it does not have.
execute_process(COMMAND ${PROGRAM} -functions OUTPUT_VARIABLE listed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} -functions failed (${status})")
endif()
string(REGEX MATCHALL "[A-Za-z0-9_]+\\(\\)" names "${listed}")
set(have)
foreach(name IN LISTS names)
    string(REPLACE "()" "" name "${name}")
    list(APPEND have ${name})
endforeach()
set(missing ${have})
list(REMOVE_ITEM missing ${FUNCTIONS})
set(extra ${FUNCTIONS})
list(REMOVE_ITEM extra ${have})
if(missing OR extra)
    message(FATAL_ERROR "the CTest entries of ${PROGRAM} run no test function: ${missing}; "
                        "name functions the program does not have: ${extra}")
endif()
list(LENGTH have count)
message(STATUS "${count} test functions, each in one CTest entry")
