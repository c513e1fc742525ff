// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

class CView;
struct CPrintInfo;
class QPrinter;
class QWidget;

// Printing (the printer, its dialogs and the preview) lives in a module of
// its own, loaded the first time the user prints, previews or sets up the
// printer: a run that prints nothing never loads the printing libraries.
// The module links no part of the program; what it needs from it comes
// through these functions.
struct CPrintHost {
    int (*messageBox)(const QString& text, unsigned type);
    void (*plainButtons)(QWidget* dialog);
    QString (*loadString)(int id);
    int (*previewPages)();
    void (*setPreviewPages)(int pages);
};

// What the module does for the view's print commands and Print Setup.
struct CPrintSupport {
    bool (*print)(CView& view, bool direct, const QString& printerName);
    void (*preview)(CView& view);
    bool (*prepare)(CView& view, CPrintInfo& info); // the print dialog
    bool (*setup)(QWidget* parent);
    QPrinter& (*sharedPrinter)();
};

// The module's one entry point. Null when the module belongs to another
// version of the program than version.
using PrintEntry = const CPrintSupport* (*)(const CPrintHost* host, const char* version);
#define QOR_PRINT_ENTRY "QorPrintSupport"
extern "C" const CPrintSupport* QorPrintSupport(const CPrintHost* host, const char* version);

// The printing support: linked into the program, or else loaded from the
// first of AfxPrintModuleCandidates() there is, once. Null after telling the
// user why it could not be loaded (a message box; the message again each time).
const CPrintSupport* AfxPrintSupport();
// Printing linked in rather than loaded (the in-process tests link it).
void AfxLinkPrintSupport(PrintEntry entry);
// Where the module is looked for: the library folder of an installation,
// relative to the program's own folder, then beside the program (a build).
QStringList AfxPrintModuleCandidates();
