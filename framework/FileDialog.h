#pragma once

#include <QString>
#include <functional>

class CSingleDocTemplate;

// Asks for a file name for Open (open = true) or Save As, with the template's
// filters; Save As adds the default extension to a name typed without one.
// A chosen file whose name is not UTF-8 comes back with its bytes
// (NativePath.h). Returns an empty string when cancelled.
QString AfxPromptFileName(bool open, const QString& initialPath, const CSingleDocTemplate& tmpl);

// Tests stand in for the dialog with a hook; an empty hook restores it.
using FileDialogHook = std::function<QString(bool open, const QString& initialPath)>;
void AfxSetFileDialogHook(FileDialogHook hook);
