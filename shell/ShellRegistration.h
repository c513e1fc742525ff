// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QPixmap>
#include <QString>

// Makes the desktop know the document type: a shared-mime-info package, a
// desktop entry that opens (and prints) such files with this program, and
// hicolor icons, under $XDG_DATA_HOME. Each file carries a checksum of
// itself, so a file is rewritten only while it is still as we wrote it: one
// the user changed is left alone. When a system data folder holds the
// program's entry, an installed package registers it, so what an earlier
// start registered for the user (from a build tree) is removed instead.
// Never blocks or fails start-up: problems are only logged.
class CShellRegistration {
public:
    struct Info {
        QString typeId;     // "QOR.Document"
        QString typeName;   // "QOR Document"
        QString extension;  // ".KX" (matched in any case)
        QString magic;      // "QOR SOUND RAM S0" at offset 0
        QString appName;    // "QOR"
        QString executable; // absolute path of the running program
        // Each written at its own size (the program's 16 and 32; an
        // installation's full set).
        QList<QPixmap> appIcons, docIcons;
        // Off when writing the files for installation: no databases to refresh.
        bool refreshDatabases = true;
        // The system's data folders (SystemDataDirs()); empty: not looked at.
        QStringList systemDataDirs;
    };

    // dataHome empty: DefaultDataHome(). Returns true when anything was written.
    static bool Register(const Info& info, const QString& dataHome = QString());
    // Removes every file Register writes, at any icon size, that is still as
    // we wrote it; a changed file, a link or a folder stays. Returns the
    // paths removed; *failed (when given) those that could not be.
    static QStringList Unregister(const Info& info, const QString& dataHome = QString(),
                                  QStringList* failed = nullptr);

    // appName, extension, typeId and typeName from a document string
    // ("window\ndoc\nnew\nfilter\n.EXT\nTypeId\nType Name").
    static Info FromDocString(const QString& docString);

    // $XDG_DATA_HOME when set and absolute, else ~/.local/share.
    static QString DefaultDataHome();
    // The absolute folders of $XDG_DATA_DIRS, else /usr/local/share and /usr/share.
    static QStringList SystemDataDirs();

    // True when bytes are as Register wrote them: a text file whose checksum
    // comment matches the rest, an icon whose checksum text matches its pixels.
    static bool IsOurOwn(const QByteArray& bytes);

    // Paths below the data folder of what Register writes.
    static QString MimePackagePath(const Info& info);
    static QString DesktopEntryPath(const Info& info);
    static QString AppIconPath(const Info& info, int size);
    static QString DocIconPath(const Info& info, int size);
};
