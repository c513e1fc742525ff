#pragma once

#include <QPixmap>
#include <QString>

// Makes the desktop know the document type: a shared-mime-info package, a
// desktop entry that opens (and prints) such files with this program, and the
// icons in the hicolor theme, under $XDG_DATA_HOME (default ~/.local/share).
// Files are rewritten only when their content differs; the desktop databases
// are refreshed in the background only when something changed. Never blocks
// or fails start-up: problems are only returned.
class CShellRegistration {
public:
    struct Info {
        QString typeId;     // "QOR.Document"
        QString typeName;   // "QOR Document"
        QString extension;  // ".KX" (matched in any case)
        QString magic;      // "QOR SOUND RAM S0" at offset 0
        QString appName;    // "QOR"
        QString executable; // absolute path of the running program
        QPixmap appIcon32, appIcon16, docIcon32, docIcon16;
    };

    // dataHome empty: $XDG_DATA_HOME or ~/.local/share. Returns true when
    // anything was written.
    static bool Register(const Info& info, const QString& dataHome = QString());

    // The MIME type name used for the document type.
    static QString MimeType(const Info& info);
};
