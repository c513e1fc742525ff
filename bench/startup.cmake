# SPDX-License-Identifier: GPL-3.0-or-later
# Start-up of the whole program against the floor of a bare Qt window with
# a tree, measured side by side by startup.sh.
if(QOR_GUI)
    add_executable(startup_floor ${CMAKE_CURRENT_LIST_DIR}/startup_floor.cpp)
    target_link_libraries(startup_floor PRIVATE Qt6::Widgets)
endif()
