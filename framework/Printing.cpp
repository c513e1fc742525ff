// SPDX-License-Identifier: GPL-3.0-or-later
// The printing module: the shared printer, the print and Print Setup dialogs,
// the preview window and the loop that prints a view's pages. Built into a
// module of its own that the program loads when it first prints; it calls the
// program only through the host functions it is given.
#include "QorVersion.h"
#include "framework/CommandBuilder.h"
#include "framework/MessageBox.h"
#include "framework/PrintSupport.h"
#include "framework/View.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QToolBar>

#include <algorithm>
#include <cstring>

namespace {

const CPrintHost* s_pHost = nullptr;

int Message(const QString& text, unsigned type) {
    return s_pHost->messageBox(text, type);
}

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
        Message(QStringLiteral("No printer is set up. Nothing was printed."),
                MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    if (!native)
        return true;
    if (!QPrinterInfo::availablePrinterNames().contains(printer.printerName())) {
        Message(QStringLiteral("The printer \"%1\" is not installed. Nothing was printed.")
                    .arg(printer.printerName()),
                MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    return true;
}

QPrinter* g_pSharedPrinter = nullptr;

// Lives until the application object goes, so that no printer outlives the
// platform it talks to.
QPrinter& SharedPrinter() {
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

// The preview's prompt texts: string id's long prompt, and its short text
// for the tooltip.
QStringList PromptOf(int id) {
    const QString text = s_pHost->loadString(id);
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

bool PrintSetup(QWidget* parent) {
    QPrintDialog dialog(&SharedPrinter(), parent);
    dialog.setWindowTitle(QStringLiteral("Print Setup"));
    // Which printer and how it prints; the pages are chosen when printing.
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize);
    if (auto* buttons = dialog.findChild<QDialogButtonBox*>())
        if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok))
            ok->setText(QStringLiteral("OK"));
    s_pHost->plainButtons(&dialog);
    return dialog.exec() == QDialog::Accepted;
}

// The print dialog of the standard preparation.
bool PrintDialog(CView& view, CPrintInfo& info) {
    QPrintDialog dialog(info.m_pPrinter, view.GetWidget());
    if (info.m_nMaxPage > 0)
        dialog.setMinMax(info.m_nMinPage, info.m_nMaxPage);
    s_pHost->plainButtons(&dialog);
    return dialog.exec() == QDialog::Accepted;
}

// Begin, draw each page of the range, end: the loop both commands share.
bool PrintPages(CView& view, QPrinter& printer, CPrintInfo& info) {
    QPainter painter;
    if (!painter.begin(&printer)) {
        if (!info.m_bPreview)
            Message(QStringLiteral("Printing could not start on \"%1\". Nothing was printed.")
                        .arg(Destination(printer)),
                    MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    view.OnBeginPrinting(&painter, &info);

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
        Message(QStringLiteral("The document has %1 pages; page %2 was printed.").arg(last).arg(last),
                MB_OK | MB_ICONINFORMATION);
        from = to = last;
    }
    for (int page = from; page <= to; ++page) {
        if (page > from && !printer.newPage()) {
            ok = false;
            break;
        }
        info.m_nCurPage = page;
        view.OnDraw(&painter, &info);
    }
    view.OnEndPrinting(&painter, &info);
    if (!painter.end())
        ok = false;
    if (!ok && !info.m_bPreview)
        Message(QStringLiteral("Printing to \"%1\" failed.").arg(Destination(printer)),
                MB_OK | MB_ICONEXCLAMATION);
    return ok;
}

bool Print(CView& view, bool direct, const QString& printerName) {
    QPrinter& printer = SharedPrinter();
    if (!printerName.isEmpty()) {
        if (!QPrinterInfo::availablePrinterNames().contains(printerName)) {
            Message(QStringLiteral("The printer \"%1\" is not installed. Nothing was printed.")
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
    if (!view.OnPreparePrinting(&info))
        return false;
    if (!CheckPrinter(printer))
        return false;
    return PrintPages(view, printer, info);
}

void Preview(CView& view) {
    QPrinter& printer = SharedPrinter();
    QPrintPreviewDialog dialog(&printer, view.GetWidget());
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [&view](QPrinter* target) {
                         CPrintInfo info;
                         info.m_pPrinter = target;
                         info.m_bPreview = true;
                         info.m_nNumPreviewPages = s_pHost->previewPages();
                         if (view.OnPreparePrinting(&info))
                             PrintPages(view, *target, info);
                     });

    // The dialog's own mode buttons, so that they show the mode restored.
    static const char* const kModeActions[] = {"overviewModeAction", "singleModeAction",
                                               "facingModeAction"};
    if (auto* preview = dialog.findChild<QPrintPreviewWidget*>())
        QObject::connect(preview, &QPrintPreviewWidget::previewChanged, preview,
                         [preview] { PairPagesFromTheLeft(preview); });
    if (QAction* action = dialog.findChild<QAction*>(kModeActions[s_pHost->previewPages()]))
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
            s_pHost->setPreviewPages(1);
            break;
        case QPrintPreviewWidget::FacingPagesView:
            s_pHost->setPreviewPages(2);
            break;
        case QPrintPreviewWidget::AllPagesView:
            s_pHost->setPreviewPages(0);
            break;
        }
    }
}

const CPrintSupport kSupport = {&Print, &Preview, &PrintDialog, &PrintSetup, &SharedPrinter};

} // namespace

extern "C" __attribute__((visibility("default"))) const CPrintSupport*
QorPrintSupport(const CPrintHost* host, const char* version) {
    // A module left from another version would misread the program's tables.
    if (!host || !version || std::strcmp(version, QOR_VERSION) != 0)
        return nullptr;
    s_pHost = host;
    return &kSupport;
}
