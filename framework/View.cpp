#include "framework/View.h"

#include "framework/MessageBox.h"

#include <QAction>
#include <QCoreApplication>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSettings>

#include <algorithm>

namespace {

const char kPreviewPagesKey[] = "Settings/PreviewPages";

QSettings ProfileSettings() {
    return QSettings(QStringLiteral("QOR"), QStringLiteral("QOR"));
}

// Names the place the pages would go, for messages.
QString Destination(const QPrinter& printer) {
    if (printer.outputFormat() == QPrinter::PdfFormat)
        return printer.outputFileName();
    return printer.printerName();
}

// A native printer must be one that is installed: otherwise Qt would quietly
// print somewhere else (or nowhere) and the user would believe it printed.
bool CheckPrinter(const QPrinter& printer) {
    if (printer.outputFormat() != QPrinter::NativeFormat)
        return true;
    if (printer.printerName().isEmpty()) {
        AfxMessageBox(QStringLiteral("No printer is installed. Nothing was printed."),
                      MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    if (!QPrinterInfo::availablePrinterNames().contains(printer.printerName())) {
        AfxMessageBox(QStringLiteral("The printer \"%1\" is not installed. Nothing was printed.")
                          .arg(printer.printerName()),
                      MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    return true;
}

QPrinter* g_pSharedPrinter = nullptr;

} // namespace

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
    if (pInfo->m_nMaxPage > 0)
        dialog.setMinMax(pInfo->m_nMinPage, pInfo->m_nMaxPage);
    return dialog.exec() == QDialog::Accepted;
}

// Lives until the application object goes, so that no printer outlives the
// platform it talks to.
QPrinter& AfxGetSharedPrinter() {
    if (!g_pSharedPrinter) {
        g_pSharedPrinter = new QPrinter(QPrinter::HighResolution);
        if (QCoreApplication::instance())
            qAddPostRoutine([] {
                delete g_pSharedPrinter;
                g_pSharedPrinter = nullptr;
            });
    }
    return *g_pSharedPrinter;
}

int CView::PreviewPages() {
    const int pages = ProfileSettings().value(kPreviewPagesKey, 1).toInt();
    return pages >= 0 && pages <= 2 ? pages : 1;
}

void CView::SetPreviewPages(int pages) {
    ProfileSettings().setValue(kPreviewPagesKey, pages);
}

bool CView::PrintPages(QPrinter& printer, CPrintInfo& info) {
    QPainter painter;
    if (!painter.begin(&printer)) {
        if (!info.m_bPreview)
            AfxMessageBox(QStringLiteral("Printing could not start on \"%1\". Nothing was printed.")
                              .arg(Destination(printer)),
                          MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    OnBeginPrinting(&painter, &info);

    const int last = std::max(info.m_nMaxPage, info.m_nMinPage);
    int from = info.m_nMinPage;
    int to = last;
    if (!info.m_bPreview && printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        from = std::max(from, printer.fromPage());
        to = std::min(to, std::max(printer.toPage(), printer.fromPage()));
    }
    bool ok = true;
    if (from > to) {
        // The range asked for lies past the end: print its last page rather
        // than a blank sheet, and say so.
        AfxMessageBox(
            QStringLiteral("The document has %1 pages; page %2 was printed.").arg(last).arg(last),
            MB_OK | MB_ICONINFORMATION);
        from = to = last;
    }
    for (int page = from; page <= to; ++page) {
        if (page > from && !printer.newPage()) {
            ok = false;
            break;
        }
        info.m_nCurPage = page;
        OnDraw(&painter, &info);
    }
    OnEndPrinting(&painter, &info);
    if (!painter.end())
        ok = false;
    if (!ok && !info.m_bPreview)
        AfxMessageBox(QStringLiteral("Printing to \"%1\" failed.").arg(Destination(printer)),
                      MB_OK | MB_ICONEXCLAMATION);
    return ok;
}

bool CView::OnFilePrint(bool direct, const QString& printerName) {
    QPrinter& printer = AfxGetSharedPrinter();
    if (!printerName.isEmpty()) {
        if (!QPrinterInfo::availablePrinterNames().contains(printerName)) {
            AfxMessageBox(
                QStringLiteral("The printer \"%1\" is not installed. Nothing was printed.")
                    .arg(printerName),
                MB_OK | MB_ICONEXCLAMATION);
            return false;
        }
        printer.setOutputFormat(QPrinter::NativeFormat);
        printer.setPrinterName(printerName);
    }
    CPrintInfo info;
    info.m_pPrinter = &printer;
    info.m_bDirect = direct;
    if (!OnPreparePrinting(&info))
        return false;
    if (!CheckPrinter(printer))
        return false;
    return PrintPages(printer, info);
}

void CView::OnFilePrintPreview() {
    QPrinter& printer = AfxGetSharedPrinter();
    QPrintPreviewDialog dialog(&printer, GetWidget());
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [this](QPrinter* target) {
                         CPrintInfo info;
                         info.m_pPrinter = target;
                         info.m_bPreview = true;
                         info.m_nNumPreviewPages = PreviewPages();
                         if (OnPreparePrinting(&info))
                             PrintPages(*target, info);
                     });

    // The dialog's own mode buttons, so that they show the mode restored.
    static const char* const kModeActions[] = {"overviewModeAction", "singleModeAction",
                                               "facingModeAction"};
    if (QAction* action = dialog.findChild<QAction*>(kModeActions[PreviewPages()]))
        action->trigger();

    dialog.exec();

    if (const auto* preview = dialog.findChild<QPrintPreviewWidget*>()) {
        switch (preview->viewMode()) {
        case QPrintPreviewWidget::SinglePageView:
            SetPreviewPages(1);
            break;
        case QPrintPreviewWidget::FacingPagesView:
            SetPreviewPages(2);
            break;
        case QPrintPreviewWidget::AllPagesView:
            SetPreviewPages(0);
            break;
        }
    }
}
