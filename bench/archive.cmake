# SPDX-License-Identifier: GPL-3.0-or-later
# The archive benchmarks (find_verify.sh, load_save.sh): their floor, with
# nothing of ours in it, the image generator and the one-load probe.
add_executable(floor ${CMAKE_CURRENT_LIST_DIR}/floor.cpp)
target_link_libraries(floor PRIVATE Threads::Threads)
# As lean to start as qor-tool, so the floor holds the file work alone.
target_link_options(floor PRIVATE -static-libstdc++ -static-libgcc)
# The same floor linked as qor-tool must be, with the system's shared C++
# runtime loaded at its start (RE2 the tool loads only for --regex): what a
# start costs a program linked that way, shown beside the floors.
add_executable(floor_linked ${CMAKE_CURRENT_LIST_DIR}/floor.cpp)
target_link_libraries(floor_linked PRIVATE Threads::Threads)
add_executable(make_images ${CMAKE_CURRENT_LIST_DIR}/make_images.cpp)
target_link_libraries(make_images PRIVATE qorcore Threads::Threads)
add_executable(load_probe ${CMAKE_CURRENT_LIST_DIR}/load_probe.cpp)
target_link_libraries(load_probe PRIVATE qorcore)
# The archive window's figures (archive_window.sh).
if(TARGET qorarchivewin)
    add_executable(archive_probe ${CMAKE_CURRENT_LIST_DIR}/archive_probe.cpp)
    target_link_libraries(archive_probe PRIVATE qorarchivewin)
endif()
