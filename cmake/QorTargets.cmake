# SPDX-License-Identifier: GPL-3.0-or-later
# How each layer is built: its include root, and the flags every target of
# ours gets, set per target rather than for the whole tree.

# qor_layer(TARGET FOLDER [FILES_ONLY]): TARGET's headers are included as
# "FOLDER/Name.h", and only by targets that link it. Each layer's root holds
# nothing but its own folder (a link to it), so a header of a layer above is
# not found and an include running back up is a build error. FILES_ONLY
# links the folder's headers one by one, leaving out the folders inside it
# that are layers of their own.
function(qor_layer target folder)
    cmake_parse_arguments(PARSE_ARGV 2 arg "FILES_ONLY" "" "")
    set(root "${PROJECT_BINARY_DIR}/layers/${target}")
    get_filename_component(parent "${root}/${folder}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    if(arg_FILES_ONLY)
        file(MAKE_DIRECTORY "${root}/${folder}")
        file(GLOB headers CONFIGURE_DEPENDS LIST_DIRECTORIES false
             RELATIVE "${PROJECT_SOURCE_DIR}/${folder}" "${PROJECT_SOURCE_DIR}/${folder}/*.h")
        foreach(header ${headers})
            file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}/${header}" "${root}/${folder}/${header}"
                 SYMBOLIC)
        endforeach()
    elseif(NOT EXISTS "${root}/${folder}")
        file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        target_include_directories(${target} PRIVATE "${root}")
    else()
        target_include_directories(${target} PUBLIC "${root}")
    endif()
    set_property(TARGET ${target} PROPERTY QOR_LAYER_ROOT "${root}")
endfunction()

# qor_include_root(VAR NAME FOLDER...): a folder holding links to the given
# source folders only, for targets that are no layer (tests, benchmarks).
function(qor_include_root var name)
    set(root "${PROJECT_BINARY_DIR}/layers/${name}")
    file(MAKE_DIRECTORY "${root}")
    foreach(folder ${ARGN})
        if(NOT EXISTS "${root}/${folder}")
            file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
        endif()
    endforeach()
    set(${var} "${root}" PARENT_SCOPE)
endfunction()

# Warnings, sanitizers, fuzzing instrumentation and hardening, as chosen by
# the QOR_* options; computed once here and given to each target below.
set(QOR_COMPILE_OPTIONS -Wall -Wextra -Wpedantic)
set(QOR_LINK_OPTIONS)
set(QOR_COMPILE_DEFINITIONS)
if(QOR_WERROR)
    list(APPEND QOR_COMPILE_OPTIONS -Werror)
    # GCC 12 at -O3 warns of overlapping copies inside std::string's own
    # concatenation, where there are none: keep those visible but not fatal.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        list(APPEND QOR_COMPILE_OPTIONS -Wno-error=restrict)
    endif()
endif()
if(QOR_SANITIZE)
    list(APPEND QOR_COMPILE_OPTIONS -fsanitize=address,undefined -fno-sanitize-recover=all
                                    -fno-omit-frame-pointer)
    list(APPEND QOR_LINK_OPTIONS -fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(QOR_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "QOR_FUZZ needs clang (CXX=clang++-14)")
    endif()
    list(APPEND QOR_COMPILE_OPTIONS -fsanitize=fuzzer-no-link,address)
    list(APPEND QOR_LINK_OPTIONS -fsanitize=address)
endif()

# Hardened as distributions build, keeping what the caller passes: a flag of
# the same kind in CMAKE_CXX_FLAGS (or its build type's) or the linker flags
# wins over ours. PIE and RELRO are the toolchain's defaults.
if(QOR_HARDENING)
    string(TOUPPER "${CMAKE_BUILD_TYPE}" _qor_build_type)
    set(_qor_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_qor_build_type}}")
    if(NOT _qor_flags MATCHES "-f(no-)?stack-protector")
        list(APPEND QOR_COMPILE_OPTIONS -fstack-protector-strong)
    endif()
    # As Debian's own build flags have them, where the compiler knows them.
    include(CheckCXXCompilerFlag)
    foreach(_flag -fstack-clash-protection -fcf-protection)
        string(MAKE_C_IDENTIFIER "QOR_HAVE${_flag}" _have)
        string(REGEX REPLACE "=.*" "" _kind "${_flag}")
        if(NOT _qor_flags MATCHES "${_kind}")
            check_cxx_compiler_flag(${_flag} ${_have})
            if(${_have})
                list(APPEND QOR_COMPILE_OPTIONS ${_flag})
            endif()
        endif()
    endforeach()
    # Fortified calls need the optimiser, and the sanitizers replace them.
    if(NOT QOR_SANITIZE AND NOT QOR_FUZZ AND NOT _qor_flags MATCHES "_FORTIFY_SOURCE")
        include(CheckCXXSourceCompiles)
        set(CMAKE_REQUIRED_FLAGS -O2)
        check_cxx_source_compiles("#ifdef _FORTIFY_SOURCE\n#error set\n#endif\nint main() {}"
                                  QOR_FORTIFY_NOT_PREDEFINED)
        unset(CMAKE_REQUIRED_FLAGS)
        if(QOR_FORTIFY_NOT_PREDEFINED)
            list(APPEND QOR_COMPILE_DEFINITIONS
                 $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
        endif()
    endif()
    if(NOT "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS}" MATCHES "-z,? *(now|lazy)")
        list(APPEND QOR_LINK_OPTIONS LINKER:-z,now)
    endif()
endif()

# The same binaries from any folder: paths in debugging information and
# __FILE__ are relative to the source folder (the build folder's own first,
# as the last map given is tried first).
if(QOR_REPRODUCIBLE)
    list(APPEND QOR_COMPILE_OPTIONS "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
                                    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
endif()

# True in ${out} when target links Qt, directly or through a target of ours.
function(_qor_links_qt target out)
    set(${out} FALSE PARENT_SCOPE)
    get_target_property(libs ${target} LINK_LIBRARIES)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    foreach(lib ${libs} ${interface})
        if(lib MATCHES "^Qt6::")
            set(${out} TRUE PARENT_SCOPE)
            return()
        endif()
        if(TARGET ${lib})
            get_target_property(imported ${lib} IMPORTED)
            if(NOT imported)
                _qor_links_qt(${lib} linked)
                if(linked)
                    set(${out} TRUE PARENT_SCOPE)
                    return()
                endif()
            endif()
        endif()
    endforeach()
endfunction()

# Gives every target built under dir the flags above, and the meta-object
# compiler to those that use Qt only.
function(qor_configure_targets dir)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        # First, so that a target's own options (-fno-sanitize=vptr, -Os) win.
        target_compile_options(${target} BEFORE PRIVATE ${QOR_COMPILE_OPTIONS})
        target_compile_definitions(${target} PRIVATE ${QOR_COMPILE_DEFINITIONS})
        if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY)$")
            target_link_options(${target} PRIVATE ${QOR_LINK_OPTIONS})
        endif()
        _qor_links_qt(${target} qt)
        set_target_properties(${target} PROPERTIES AUTOMOC ${qt})
    endforeach()
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(subdir ${subdirs})
        qor_configure_targets("${subdir}")
    endforeach()
endfunction()

# The window's code waits on Qt and on the user: it is optimised for size in
# the optimised build types (the others, as a distribution's, keep the level
# their flags give), and what no command reaches is left out of the program.
function(qor_window_code target)
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections
                                             $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Os>)
endfunction()
