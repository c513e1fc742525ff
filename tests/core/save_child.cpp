// SPDX-License-Identifier: GPL-3.0-or-later
// Loads an image, renames something and saves it over a target, so the tests
// can fail its system calls, limit its file size or kill it part way.
//
//   save_child SOURCE TARGET [--fsize BYTES] [--ignore-xfsz] [--lock]
//              [--on-signal FROM TO]...
//
// --lock locks TARGET before the save, as a program that loaded it would;
// --on-signal then renames FROM to TO, pair by pair, when SIGUSR1 arrives
// (strace delivers one at a chosen system call), as another program
// changing the path part way through the save would.
//
// Exit status: 0 saved; 2 a file error (message on stderr); 3 bad arguments.

#include "SaveChild.h"
#include "document/core/ImageFile.h"
#include "document/core/SafeSave.h"
#include "framework/core/FileException.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<std::string, std::string>> g_Renames;

void RenameOnSignal(int) {
    for (const auto& [from, to] : g_Renames)
        (void)std::rename(from.c_str(), to.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SOURCE TARGET [--fsize BYTES] [--ignore-xfsz]\n", argv[0]);
        return 3;
    }
    long long fsize = -1;
    bool ignoreXfsz = false, lock = false;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fsize") == 0 && i + 1 < argc)
            fsize = std::atoll(argv[++i]);
        else if (std::strcmp(argv[i], "--ignore-xfsz") == 0)
            ignoreXfsz = true;
        else if (std::strcmp(argv[i], "--lock") == 0)
            lock = true;
        else if (std::strcmp(argv[i], "--on-signal") == 0 && i + 2 < argc) {
            g_Renames.emplace_back(argv[i + 1], argv[i + 2]);
            i += 2;
        } else
            return 3;
    }
    try {
        static CBankArray banks;
        LoadImageFile(argv[1], banks);
        ApplyChildEdit(banks);
        if (ignoreXfsz)
            std::signal(SIGXFSZ, SIG_IGN);
        if (fsize >= 0) {
            rlimit limit{static_cast<rlim_t>(fsize), static_cast<rlim_t>(fsize)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                std::perror("setrlimit");
                return 3;
            }
        }
        if (lock) {
            CImageLock held(argv[2], CImageLock::Wait::UntilFree);
            struct sigaction action {};
            action.sa_handler = RenameOnSignal;
            action.sa_flags = SA_RESTART;
            sigaction(SIGUSR1, &action, nullptr);
            SaveImageFile(argv[2], banks, &held);
        } else {
            SaveImageFile(argv[2], banks);
        }
    } catch (const CFileException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    return 0;
}
