// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the installed icons: qor-archive-icons FOLDER writes
// FOLDER/icons/hicolor/SxS/apps/qor-archive.png for each size.
#include "archive/app/ArchiveIcon.h"

#include <QDir>
#include <QGuiApplication>
#include <cstdio>

// Draws the icon at each size and saves it as a PNG, making the folders on the way. Returns 2 for
// a wrong argument count and 1 at the first failure, which leaves the sizes already written in
// place.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: qor-archive-icons FOLDER\n");
        return 2;
    }
    for (int size : {16, 22, 24, 32, 48, 64, 128}) {
        // One arg fills both %2, so 16 gives 16x16.
        const QString dir = QStringLiteral("%1/icons/hicolor/%2x%2/apps").arg(QFile::decodeName(argv[1])).arg(size);
        if (!QDir().mkpath(dir) || !ArchiveIconImage(size).save(dir + QStringLiteral("/qor-archive.png"))) {
            std::fprintf(stderr, "qor-archive-icons: cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
