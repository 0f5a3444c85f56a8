# One row of the layering checks: compiles a source of one line,
#   #include "<HEADER>"
# placed in WORK/<FOLDER>/ as if it were code of that folder, with COMPILER
# and the include directories INCLUDES ('|'-separated), and checks EXPECT:
#   PASS  it compiles;
#   FAIL  it does not, and the compiler's first error is that this very
#         include is not found (any other failure is a failed check).
# ORIGINAL is the header's file in the tree. A FAIL row whose header does not
# exist at all would fail for the wrong reason, so a missing ORIGINAL is an
# error.
cmake_minimum_required(VERSION 3.25)
foreach(v COMPILER INCLUDES HEADER EXPECT ORIGINAL WORK FOLDER)
    if(NOT DEFINED ${v})
        message(FATAL_ERROR "layering probe: ${v} not given")
    endif()
endforeach()

if(NOT EXISTS ${ORIGINAL})
    message(FATAL_ERROR "layering: ${ORIGINAL} does not exist: the row proves nothing")
endif()

set(dir ${WORK}/${FOLDER})
file(MAKE_DIRECTORY ${dir})
file(WRITE ${dir}/probe.cpp "#include \"${HEADER}\"\n")
string(REPLACE "|" ";" includes "${INCLUDES}")
set(args -std=c++20 -fsyntax-only -Wall -Wextra)
foreach(i ${includes})
    list(APPEND args -I${i})
endforeach()
execute_process(COMMAND ${COMPILER} ${args} ${dir}/probe.cpp
    WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
list(JOIN args " " shown)
message(STATUS "${COMPILER} ${shown} ${dir}/probe.cpp\n-> exit ${rc}\n${out}")

if(EXPECT STREQUAL "PASS")
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "layering: '${HEADER}' should be visible here and is not")
    endif()
elseif(EXPECT STREQUAL "FAIL")
    string(REPLACE "." "\\." h "${HEADER}")
    # g++:     probe.cpp:1:10: fatal error: a/b.h: No such file or directory
    # clang++: probe.cpp:1:10: fatal error: 'a/b.h' file not found
    set(notfound "probe\\.cpp:1:[0-9]+: fatal error: ('${h}' file not found|${h}: No such file or directory)")
    if(rc EQUAL 0)
        message(FATAL_ERROR "layering: '${HEADER}' compiles here and should not")
    endif()
    if(NOT out MATCHES "${notfound}")
        message(FATAL_ERROR "layering: the compile failed, but not because '${HEADER}' is out of sight")
    endif()
else()
    message(FATAL_ERROR "layering: EXPECT is PASS or FAIL, not '${EXPECT}'")
endif()
