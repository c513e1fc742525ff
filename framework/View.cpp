#include "framework/View.h"

#include <QPrintDialog>
#include <QPrinter>

bool CView::OnPreparePrinting(CPrintInfo* pInfo) {
    return DoPreparePrinting(pInfo);
}

void CView::OnBeginPrinting(QPainter*, CPrintInfo*) {}

void CView::OnEndPrinting(QPainter*, CPrintInfo*) {}

bool CView::DoPreparePrinting(CPrintInfo* pInfo) {
    if (!pInfo || !pInfo->m_pPrinter)
        return false;
    if (pInfo->m_bDirect || pInfo->m_bPreview)
        return true;
    QPrintDialog dialog(pInfo->m_pPrinter, GetWidget());
    return dialog.exec() == QDialog::Accepted;
}

// Placeholders until printing lands.
QPrinter& AfxGetSharedPrinter() {
    static QPrinter printer(QPrinter::HighResolution);
    return printer;
}

void CView::OnFilePrint(bool, const QString&) {}

void CView::OnFilePrintPreview() {}
