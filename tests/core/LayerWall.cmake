# SPDX-License-Identifier: GPL-3.0-or-later
# Compiles, with a layer's own include directories, a file that includes one
# of the layer's headers (OWN, which must compile) and then one that includes
# a header of a layer above it (ABOVE, which must not be found).
#   cmake -DCXX=... -DINCLUDES=a|b -DOWN=model/Bank.h -DABOVE=document/QORDoc.h
#         -DWORK=folder -P LayerWall.cmake
cmake_minimum_required(VERSION 3.25)
set(flags -std=c++20 -fPIC -fsyntax-only)
string(REPLACE "|" ";" INCLUDES "${INCLUDES}")
foreach(dir ${INCLUDES})
    list(APPEND flags "-I${dir}")
endforeach()
file(MAKE_DIRECTORY "${WORK}")
foreach(kind OWN ABOVE)
    file(WRITE "${WORK}/${kind}.cpp" "#include \"${${kind}}\"\n")
    execute_process(COMMAND ${CXX} ${flags} "${WORK}/${kind}.cpp"
                    RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_QUIET)
    if(kind STREQUAL "OWN" AND NOT status EQUAL 0)
        message(FATAL_ERROR "the layer's own ${OWN} does not compile:\n${err}")
    endif()
    if(kind STREQUAL "ABOVE")
        if(status EQUAL 0)
            message(FATAL_ERROR "${ABOVE}, of a layer above, was found")
        endif()
        string(FIND "${err}" "${ABOVE}: No such file or directory" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "${ABOVE} failed otherwise than not found:\n${err}")
        endif()
    endif()
endforeach()
message(STATUS "${ABOVE} is out of reach; ${OWN} compiles")
