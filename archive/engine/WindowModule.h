// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstring>
#include <string>
#include <vector>

class CArchiveReading;

// qor-archive is a small program free of Qt: it starts reading the folders
// it is given at once, then loads the window (Qt and all) from a module,
// qor-archive-window.so, so that the dynamic loader's mapping of Qt and Qt's
// own start run beside the reading instead of before it. The module hands
// over its one function in this table.
struct ArchiveWindowModule {
    // Runs the window until it is closed and returns the exit status.
    // reading: the reading started (the window takes it over), or null when
    // options were given, as Qt takes its own out of argv only as it starts.
    int (*run)(int& argc, char** argv, CArchiveReading* reading);
};

// The module's one entry: its table, or null when version is not the one it
// was built for.
#define QOR_ARCHIVE_WINDOW_ENTRY "qor_archive_window"
extern "C" {
using ArchiveWindowEntry = const ArchiveWindowModule* (*)(const char* version);
}

namespace ArchiveArguments {

inline bool IsOption(const char* arg) {
    return arg[0] == '-' && std::strcmp(arg, "-") != 0;
}

// The folders named, from argv's bytes: a folder whose name is not UTF-8 is
// opened as it is.
inline std::vector<std::string> Folders(int argc, char** argv) {
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i)
        if (!IsOption(argv[i]))
            folders.emplace_back(argv[i]);
    return folders;
}

} // namespace ArchiveArguments
