// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Object.h"

#include <QString>

class CDocument;
class QPainter;
class QPrinter;
class QWidget;

// What the framework's printing passes to a view's printing steps.
struct CPrintInfo {
    QPrinter* m_pPrinter = nullptr;
    bool m_bPreview = false;
    bool m_bDirect = false; // print without asking (command-line print forms)
    int m_nCurPage = 1;
    int m_nNumPreviewPages = 1;
    int m_nMinPage = 1;
    int m_nMaxPage = 0; // 0: not known yet
};

// The printer that Print, Print Preview and Print Setup share for the run;
// loads the printing support (PrintSupport.h), which must be there.
QPrinter& AfxGetSharedPrinter();
// Print Setup: the printer dialog without the page choices, on the shared
// printer, so that Print and Print Preview use the printer and options
// chosen. Prints nothing; true when the user accepted.
bool AfxPrintSetup(QWidget* parent);

// A view of the one document. Not a widget itself: concrete views also derive
// from the Qt widget they are (CTreeView is a QTreeWidget).
class CView : public CObject {
public:
    CDocument* GetDocument() const { return m_pDocument; }
    // The template attaches the one document; tests may attach their own.
    void SetDocument(CDocument* document) { m_pDocument = document; }

    // The document was newly created or opened into the window: rebuild.
    virtual void OnInitialUpdate() {}

    // An edit still open in the view (a label being renamed) belongs to the
    // document: before it is saved, printed, replaced or closed, the edit
    // ends as a confirmed one would. False when the view refused the text:
    // the edit stays open and whatever asked must not go on.
    virtual bool CommitPendingEdit() { return true; }

    // Printing steps, called in this order by the framework's print and
    // preview commands. OnDraw draws one page (pInfo->m_nCurPage).
    virtual bool OnPreparePrinting(CPrintInfo* pInfo);
    virtual void OnBeginPrinting(QPainter* painter, CPrintInfo* pInfo);
    virtual void OnDraw(QPainter* painter, CPrintInfo* pInfo) = 0;
    virtual void OnEndPrinting(QPainter* painter, CPrintInfo* pInfo);

    virtual QWidget* GetWidget() = 0;

    // The standard print commands: Print shows the print dialog (or, direct,
    // prints to printerName or the default printer without asking); Print
    // Preview shows a preview window. Both run the printing steps above.
    // OnFilePrint returns true when the pages went out; a cancelled dialog, a
    // printer that is not installed, printing support that cannot be loaded
    // or a failed start give false (all but the first after telling the user).
    bool OnFilePrint(bool direct = false, const QString& printerName = QString());
    void OnFilePrintPreview();

    // The print-preview state kept in the settings: 1 page, 2 facing pages,
    // 0 all pages.
    static int PreviewPages();
    static void SetPreviewPages(int pages);

protected:
    // The standard preparation: shows the print dialog unless printing
    // directly or previewing; false when the user cancels.
    bool DoPreparePrinting(CPrintInfo* pInfo);

private:
    friend class CSingleDocTemplate;
    CDocument* m_pDocument = nullptr;
};
