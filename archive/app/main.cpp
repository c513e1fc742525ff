// SPDX-License-Identifier: GPL-3.0-or-later
// qor-archive: a window over folders of sound RAM images, to search, compare
// and clean them as one types.
#include "QorVersion.h"
#include "archive/app/ArchiveWindow.h"
#include "archive/engine/NameCache.h"

#include <QApplication>
#include "archive/app/ArchiveIcon.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

bool IsOption(const char* arg) {
    return arg[0] == '-' && std::strcmp(arg, "-") != 0;
}

// From argv's bytes: a folder whose name is not UTF-8 is opened as it is.
std::vector<std::string> Folders(int argc, char** argv) {
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i)
        if (!IsOption(argv[i]))
            folders.emplace_back(argv[i]);
    return folders;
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
    // The folders are read while Qt starts, unless options are given: Qt
    // takes its own (and their values) out of argv only as it starts.
    std::unique_ptr<CArchiveReading> reading;
    if (std::none_of(argv + 1, argv + argc, IsOption))
        reading = std::make_unique<CArchiveReading>(CNameCache::Folder(), Folders(argc, argv));
    QApplication app(argc, argv);
    if (!reading)
        reading = std::make_unique<CArchiveReading>(CNameCache::Folder(), Folders(argc, argv));
    QApplication::setOrganizationName(QStringLiteral("QOR"));
    QApplication::setApplicationName(QStringLiteral("QOR Archive"));
    QApplication::setApplicationVersion(QStringLiteral(QOR_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("qor-archive"));
    QApplication::setWindowIcon(ArchiveIcon());
    CArchiveWindow window(std::move(reading));
    window.show();
    return app.exec();
}
