# SPDX-License-Identifier: GPL-3.0-or-later
# Start-up of the whole program against the floor of a bare Qt window with
# a tree, measured side by side by startup.sh.
if(QOR_GUI)
    add_executable(startup_floor ${CMAKE_CURRENT_LIST_DIR}/startup_floor.cpp)
    target_link_libraries(startup_floor PRIVATE Qt6::Widgets)
    # The program with printing linked in instead of loaded as a module when
    # it first prints: what the module saves at every start, weighed.
    add_executable(startup_print_linked ${PROJECT_SOURCE_DIR}/app/main.cpp)
    target_link_libraries(startup_print_linked PRIVATE qorprint_linked)
    if(TARGET qorhooks)
        target_link_libraries(startup_print_linked PRIVATE qorhooks) # its end point
    endif()
    target_link_options(startup_print_linked PRIVATE LINKER:--gc-sections LINKER:-O1
                                                     LINKER:--as-needed)
endif()
