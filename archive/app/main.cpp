// SPDX-License-Identifier: GPL-3.0-or-later
// qor-archive: a window over folders of sound RAM images, to search, compare
// and clean them as one types. This program is free of Qt: it starts the
// reading of the folders named, then loads the window's module, whose Qt
// libraries the dynamic loader maps while the folders are read.
#include "QorVersion.h"
#include "archive/engine/ArchiveReading.h"
#include "archive/engine/NameCache.h"
#include "archive/engine/WindowModule.h"
#include "base/ModuleLoader.h"
#include "base/TerminalText.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

// The module's folder relative to the program's, as installed.
#ifndef QOR_ARCHIVE_MODULE_DIR
#define QOR_ARCHIVE_MODULE_DIR "."
#endif

namespace {

constexpr const char* kModuleName = "qor-archive-window.so";

int Fail(const std::string& message) {
    std::fprintf(stderr, "qor-archive: %s\n", TerminalText::EscapeText(message).c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::printf("Usage: qor-archive [DIR...]\n"
                        "Searches, compares and checks the sound RAM images (.kx) in folders.\n");
            return 0;
        }
        if (!std::strcmp(argv[i], "--version") || !std::strcmp(argv[i], "-v")) {
            std::printf("qor-archive " QOR_VERSION "\n");
            return 0;
        }
    }
    // A file-size limit is a write error the cache's writing cleans up.
    std::signal(SIGXFSZ, SIG_IGN);
    // The folders are read while the window's module and Qt load, unless
    // options are given: Qt takes its own (and their values) out of argv
    // only as it starts.
    std::unique_ptr<CArchiveReading> reading;
    if (std::none_of(argv + 1, argv + argc, ArchiveArguments::IsOption))
        reading = std::make_unique<CArchiveReading>(CNameCache::Folder(),
                                                    ArchiveArguments::Folders(argc, argv));
    // The window's libraries are loaded once the reading has its threads: a
    // thread started while the dynamic loader maps libraries waits until it
    // is done.
    if (reading)
        reading->WaitForThreads(std::chrono::milliseconds(20));
    std::string problem;
    const ArchiveWindowModule* module = LoadModuleTable<ArchiveWindowModule>(
        QOR_ARCHIVE_MODULE_DIR, kModuleName, QOR_ARCHIVE_WINDOW_ENTRY, "the window's module",
        "qor-archive", QOR_VERSION, problem);
    if (!module)
        return Fail(problem);
    return module->run(argc, argv, reading.release());
}
