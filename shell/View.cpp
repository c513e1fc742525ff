// SPDX-License-Identifier: GPL-3.0-or-later
#include "framework/View.h"

#include "framework/Profile.h"
#include "framework/PrintSupport.h"

namespace {

// Hands a view's print, preview and setup commands to the printing support that AfxPrintSupport()
// returns, and keeps the preview page choice in the settings. Without support the commands fail or
// do nothing; the shared printer has to be returned as a reference, so its absence ends the
// program. The standard OnPreparePrinting step leads through DoPreparePrinting to the support's
// prepare call.
const char kPreviewPagesKey[] = "Settings/PreviewPages";

} // namespace

bool CView::OnPreparePrinting(CPrintInfo* pInfo) {
    return DoPreparePrinting(pInfo);
}

void CView::OnBeginPrinting(QPainter*, CPrintInfo*) {}

void CView::OnEndPrinting(QPainter*, CPrintInfo*) {}

bool AfxPrintSetup(QWidget* parent) {
    const CPrintSupport* support = AfxPrintSupport();
    return support && support->setup(parent);
}

bool CView::DoPreparePrinting(CPrintInfo* pInfo) {
    if (!pInfo || !pInfo->m_pPrinter)
        return false;
    // Neither case asks the user anything, so both succeed without the support's prepare call.
    if (pInfo->m_bDirect || pInfo->m_bPreview)
        return true;
    const CPrintSupport* support = AfxPrintSupport();
    return support && support->prepare(*this, *pInfo);
}

// Only where printing is available: the in-process tests link it in.
QPrinter& AfxGetSharedPrinter() {
    const CPrintSupport* support = AfxPrintSupport();
    if (!support)
        qFatal("The printing support is not available");
    return support->sharedPrinter();
}

int CView::PreviewPages() {
    const int pages = AfxProfileSettings().value(kPreviewPagesKey, 1).toInt();
    // A stored 3 or -1 reads as 1; text that is no number converts to 0, which means all pages.
    return pages >= 0 && pages <= 2 ? pages : 1;
}

void CView::SetPreviewPages(int pages) {
    AfxProfileSettings().setValue(kPreviewPagesKey, pages);
}

bool CView::OnFilePrint(bool direct, const QString& printerName) {
    const CPrintSupport* support = AfxPrintSupport();
    return support && support->print(*this, direct, printerName);
}

void CView::OnFilePrintPreview() {
    if (const CPrintSupport* support = AfxPrintSupport())
        support->preview(*this);
}
