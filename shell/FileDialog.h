// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// The files a kind of document is kept in, as the dialogs offer them.
struct CFileFilter {
    QString name;   // "QOR Files (*.kx)"; empty: all files only
    QString suffix; // the default extension without its dot ("KX"); may be empty

    // The name filters for a dialog: name, then all files.
    QStringList NameFilters() const;
};

// Asks for a file name for Open (open = true) or Save As, with filter's
// name filters; Save As adds filter's suffix to a name typed without an
// extension. A chosen file whose name is not UTF-8 comes back with its bytes
// (NativePath.h). Returns an empty string when cancelled.
QString AfxPromptFileName(bool open, const QString& initialPath, const CFileFilter& filter);

// Tests stand in for the dialog with a hook; an empty hook restores it.
using FileDialogHook = std::function<QString(bool open, const QString& initialPath)>;
void AfxSetFileDialogHook(FileDialogHook hook);
