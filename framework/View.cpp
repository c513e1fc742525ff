// SPDX-License-Identifier: GPL-3.0-or-later
#include "framework/View.h"

#include "framework/CommandBuilder.h"
#include "framework/MessageBox.h"
#include "framework/Profile.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSettings>

#include <algorithm>

namespace {

const char kPreviewPagesKey[] = "Settings/PreviewPages";

// Names the place the pages would go, for messages.
QString Destination(const QPrinter& printer) {
    if (printer.outputFormat() == QPrinter::PdfFormat)
        return printer.outputFileName();
    return printer.printerName();
}

// A native printer must be one that is installed: otherwise Qt would quietly
// print somewhere else (or nowhere) and the user would believe it printed.
// Without any printer Qt falls back to a PDF file with no name: that is no
// printer either.
bool CheckPrinter(const QPrinter& printer) {
    const bool native = printer.outputFormat() == QPrinter::NativeFormat;
    if (native ? printer.printerName().isEmpty() : printer.outputFileName().isEmpty()) {
        AfxMessageBox(QStringLiteral("No printer is set up. Nothing was printed."),
                      MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    if (!native)
        return true;
    if (!QPrinterInfo::availablePrinterNames().contains(printer.printerName())) {
        AfxMessageBox(QStringLiteral("The printer \"%1\" is not installed. Nothing was printed.")
                          .arg(printer.printerName()),
                      MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    return true;
}

QPrinter* g_pSharedPrinter = nullptr;

// The preview's prompt texts: string id's long prompt, and its short text
// for the tooltip.
QStringList PromptOf(int id) {
    const CResources* resources = AfxGetResources();
    const QString text = resources ? resources->LoadString(id) : QString();
    return {text.section(QLatin1Char('\n'), 0, 0), text.section(QLatin1Char('\n'), 1)};
}

// The preview has no status bar of its own to show prompts in.
class PromptBar : public QObject {
public:
    explicit PromptBar(QStatusBar* bar) : QObject(bar), m_pBar(bar) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::StatusTip) {
            m_pBar->showMessage(static_cast<QStatusTipEvent*>(event)->tip());
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QStatusBar* m_pBar;
};

// Two pages side by side start with page 1 on the left, 2 on its right, as
// a listing reads; the preview widget would leave page 1 alone on the
// right. Its pages are the scene's items, in rows: laid out again in pairs,
// whatever place they had, so doing it twice changes nothing.
void PairPagesFromTheLeft(QPrintPreviewWidget* preview) {
    if (preview->viewMode() != QPrintPreviewWidget::FacingPagesView)
        return;
    auto* view = preview->findChild<QGraphicsView*>();
    QGraphicsScene* scene = view ? view->scene() : nullptr;
    if (!scene)
        return;
    QList<QGraphicsItem*> pages;
    for (QGraphicsItem* item : scene->items())
        if (!item->parentItem())
            pages.append(item);
    if (pages.isEmpty())
        return;
    std::sort(pages.begin(), pages.end(), [](const QGraphicsItem* a, const QGraphicsItem* b) {
        return a->pos().y() != b->pos().y() ? a->pos().y() < b->pos().y()
                                            : a->pos().x() < b->pos().x();
    });
    const QSizeF size = pages.first()->boundingRect().size();
    bool moved = false;
    for (int i = 0; i < pages.size(); ++i) {
        const QPointF place((i % 2) * size.width(), (i / 2) * size.height());
        if (pages[i]->pos() != place) {
            pages[i]->setPos(place);
            moved = true;
        }
    }
    if (!moved)
        return;
    scene->setSceneRect(scene->itemsBoundingRect());
    // Fit again to the pages where they now are.
    if (preview->zoomMode() != QPrintPreviewWidget::CustomZoom)
        preview->setZoomMode(preview->zoomMode());
}

} // namespace

bool CView::OnPreparePrinting(CPrintInfo* pInfo) {
    return DoPreparePrinting(pInfo);
}

void CView::OnBeginPrinting(QPainter*, CPrintInfo*) {}

void CView::OnEndPrinting(QPainter*, CPrintInfo*) {}

bool AfxPrintSetup(QWidget* parent) {
    QPrintDialog dialog(&AfxGetSharedPrinter(), parent);
    dialog.setWindowTitle(QStringLiteral("Print Setup"));
    // Which printer and how it prints; the pages are chosen when printing.
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize);
    if (auto* buttons = dialog.findChild<QDialogButtonBox*>())
        if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok))
            ok->setText(QStringLiteral("OK"));
    AfxPlainButtons(&dialog);
    return dialog.exec() == QDialog::Accepted;
}

bool CView::DoPreparePrinting(CPrintInfo* pInfo) {
    if (!pInfo || !pInfo->m_pPrinter)
        return false;
    if (pInfo->m_bDirect || pInfo->m_bPreview)
        return true;
    QPrintDialog dialog(pInfo->m_pPrinter, GetWidget());
    if (pInfo->m_nMaxPage > 0)
        dialog.setMinMax(pInfo->m_nMinPage, pInfo->m_nMaxPage);
    AfxPlainButtons(&dialog);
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
    const int pages = AfxProfileSettings().value(kPreviewPagesKey, 1).toInt();
    return pages >= 0 && pages <= 2 ? pages : 1;
}

void CView::SetPreviewPages(int pages) {
    AfxProfileSettings().setValue(kPreviewPagesKey, pages);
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
    if (auto* preview = dialog.findChild<QPrintPreviewWidget*>())
        QObject::connect(preview, &QPrintPreviewWidget::previewChanged, preview,
                         [preview] { PairPagesFromTheLeft(preview); });
    if (QAction* action = dialog.findChild<QAction*>(kModeActions[PreviewPages()]))
        action->trigger();

    // Close, first among the dialog's own buttons so that a narrow window
    // never hides it, with its prompt; Esc still closes too.
    const QStringList prompt = PromptOf(AFX_IDS_PREVIEW_CLOSE);
    auto* close = new QAction(QStringLiteral("&Close"), &dialog);
    close->setObjectName(QStringLiteral("closePreviewAction"));
    close->setStatusTip(prompt.value(0));
    close->setToolTip(prompt.value(1).isEmpty() ? QStringLiteral("Close") : prompt.value(1));
    QObject::connect(close, &QAction::triggered, &dialog, &QDialog::reject);
    if (auto* toolbar = dialog.findChild<QToolBar*>()) {
        QAction* first = toolbar->actions().value(0);
        toolbar->insertAction(first, close);
        toolbar->insertSeparator(first);
    }
    if (QLayout* layout = dialog.layout()) {
        auto* status = new QStatusBar(&dialog);
        status->setSizeGripEnabled(false);
        layout->addWidget(status);
        dialog.installEventFilter(new PromptBar(status));
    }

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
