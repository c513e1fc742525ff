// SPDX-License-Identifier: GPL-3.0-or-later
// qor-archive: a window over folders of sound RAM images, to search, compare
// and clean them as one types. This program is free of Qt: it starts the
// reading of the folders named, then loads the window's module and its Qt
// libraries once they are read, or beside a read that takes long.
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
// What a read may take before the window loads beside it: a tenth of a
// second, what still feels instant, so that the window of a long read
// appears within about 150 ms.
constexpr std::chrono::milliseconds kReadAlone(100);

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
    // The window's libraries are loaded once the folders are read, or once
    // a read that takes longer has run for kReadAlone (or, by its pace, will
    // not be over by then): loaded beside the
    // read, they take the processors the read would use (and a thread the
    // read starts while the dynamic loader maps them waits until it is
    // done). A long read shows its window and progress a little later.
    if (reading)
        reading->WaitForReading(kReadAlone);
    std::string problem;
    const ArchiveWindowModule* module = LoadModuleTable<ArchiveWindowModule>(
        QOR_ARCHIVE_MODULE_DIR, kModuleName, QOR_ARCHIVE_WINDOW_ENTRY, "the window's module",
        "qor-archive", QOR_VERSION, problem);
    if (!module)
        return Fail(problem);
    return module->run(argc, argv, reading.release());
}
