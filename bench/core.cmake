# SPDX-License-Identifier: GPL-3.0-or-later
# Loading and saving one image, each against the floor of the raw file access
# it cannot avoid, measured in the same run.
add_executable(core_bench ${CMAKE_CURRENT_LIST_DIR}/core_bench.cpp)
target_link_libraries(core_bench PRIVATE qorcore benchmark::benchmark)
