// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

class QPainter;
class QPrinter;
class QWidget;

// What printing passes to a view's printing steps.
struct CPrintInfo {
    QPrinter* m_pPrinter = nullptr;
    bool m_bPreview = false;
    bool m_bDirect = false; // print without asking (command-line print forms)
    int m_nCurPage = 1;
    int m_nNumPreviewPages = 1;
    int m_nMinPage = 1;
    int m_nMaxPage = 0; // 0: not known yet
};

// A view that prints: its steps, called in this order by Print and Print
// Preview. OnDraw draws one page (pInfo->m_nCurPage).
class CPrintView {
public:
    virtual ~CPrintView() = default;
    virtual bool OnPreparePrinting(CPrintInfo* pInfo) = 0;
    virtual void OnBeginPrinting(QPainter* painter, CPrintInfo* pInfo) = 0;
    virtual void OnDraw(QPainter* painter, CPrintInfo* pInfo) = 0;
    virtual void OnEndPrinting(QPainter* painter, CPrintInfo* pInfo) = 0;
    virtual QWidget* GetWidget() = 0;
    // The job's name: the document's title.
    virtual QString GetJobTitle() const = 0;
};

// Print: shows the print dialog (or, direct, prints to printerName or the
// default printer without asking); true when the pages went out. A cancelled
// dialog, a printer that is not installed, printing support that cannot be
// loaded or a failed start give false (all but the first after telling the user).
bool AfxFilePrint(CPrintView& view, bool direct = false, const QString& printerName = QString());
// Print Preview: a preview window over the view.
void AfxFilePrintPreview(CPrintView& view);
// The standard preparation: shows the print dialog unless printing directly
// or previewing; false when the user cancels.
bool AfxDoPreparePrinting(CPrintView& view, CPrintInfo* pInfo);
// The printer that Print, Print Preview and Print Setup share for the run;
// loads the printing support, which must be there.
QPrinter& AfxGetSharedPrinter();
// Print Setup: the printer dialog without the page choices, on the shared
// printer. Prints nothing; true when the user accepted.
bool AfxPrintSetup(QWidget* parent);
// The print-preview state kept in the settings: 1 page, 2 facing pages, 0 all.
int PreviewPages();
void SetPreviewPages(int pages);

// Printing (the printer, its dialogs and the preview) lives in a module of
// its own, loaded the first time the user prints, previews or sets up the
// printer: a run that prints nothing never loads the printing libraries.
// The module links no part of the program; what it needs from it comes
// through these functions.
struct CPrintHost {
    void (*tell)(const QString& text); // a warning with OK
    void (*plainButtons)(QWidget* dialog);
    int (*previewPages)();
    void (*setPreviewPages)(int pages);
};

// What the module does for the view's print commands and Print Setup.
struct CPrintSupport {
    bool (*print)(CPrintView& view, bool direct, const QString& printerName);
    void (*preview)(CPrintView& view);
    bool (*prepare)(CPrintView& view, CPrintInfo& info); // the print dialog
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
