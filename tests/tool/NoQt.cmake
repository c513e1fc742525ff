# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when the program named by TOOL loads any Qt library.
execute_process(COMMAND ldd ${TOOL} OUTPUT_VARIABLE libs RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR libs STREQUAL "")
    message(FATAL_ERROR "ldd ${TOOL} failed (${status})")
endif()
if(NOT libs MATCHES "libc\\.so")
    message(FATAL_ERROR "ldd ${TOOL} listed no C library:\n${libs}")
endif()
string(TOLOWER "${libs}" lower)
if(lower MATCHES "libqt")
    message(FATAL_ERROR "${TOOL} links Qt:\n${libs}")
endif()
message(STATUS "${TOOL} links no Qt")
