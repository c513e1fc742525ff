// SPDX-License-Identifier: GPL-3.0-or-later
// The printing module: the shared printer, the print and Print Setup dialogs,
// the preview window and the loop that prints a view's pages. Built into a
// module of its own that the program loads when it first prints; it calls the
// program only through the host functions it is given.
#include "QorVersion.h"
#include "view/print/PrintSupport.h"

#include <QAction>
#include <QBuffer>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLayout>
#include <QPageRanges>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrintEngine>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStatusTipEvent>
#include <QToolBar>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const CPrintHost* s_pHost = nullptr;

void Message(const QString& text) {
    s_pHost->tell(text);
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
        Message(QStringLiteral("No printer is set up. Nothing was printed."));
        return false;
    }
    if (!native)
        return true;
    if (!QPrinterInfo::availablePrinterNames().contains(printer.printerName())) {
        Message(QStringLiteral("The printer \"%1\" is not installed. Nothing was printed.")
                    .arg(printer.printerName()));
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

// The print engine's list of job options for the printing system, as name,
// value, name, value.
constexpr auto kJobOptions = QPrintEngine::PrintEnginePropertyKey(0xfe00);
const QString kPageRangesOption = QStringLiteral("page-ranges");

// The pages a job asks for, taken from the printer: what the print dialog
// set on it or a program asked. The dialog also hands a free range ("2,4")
// to the printing system, which would then pick its pages a second time out
// of the few drawn: that option is taken out here, so the range is applied
// once, by drawing only those pages. Empty: every page.
QPageRanges TakePageRanges(QPrinter& printer) {
    QPageRanges ranges;
    if (QPrintEngine* engine = printer.printEngine()) {
        QStringList options = engine->property(kJobOptions).toStringList();
        for (qsizetype i = 0; i + 1 < options.size(); i += 2) {
            if (options.at(i) != kPageRangesOption)
                continue;
            ranges = QPageRanges::fromString(options.at(i + 1));
            options.remove(i, 2);
            engine->setProperty(kJobOptions, options);
            break;
        }
    }
    if (!printer.pageRanges().isEmpty())
        ranges = printer.pageRanges();
    else if (ranges.isEmpty() && printer.printRange() == QPrinter::PageRange &&
             printer.fromPage() > 0)
        ranges.addRange(printer.fromPage(), std::max(printer.toPage(), printer.fromPage()));
    return ranges;
}

// The view's page count on printer's paper as it is set now, laid out on a
// PDF of the same page and resolution in memory: the printers here draw
// through the same PDF engine, so the count is theirs. Nothing is printed.
int CountPages(CPrintView& view, const QPrinter& printer) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(printer.resolution());
    writer.setPageLayout(printer.pageLayout());
    QPainter painter;
    if (!painter.begin(&writer))
        return 0;
    CPrintInfo info;
    info.m_pPrinter = const_cast<QPrinter*>(&printer);
    view.OnBeginPrinting(&painter, &info);
    view.OnEndPrinting(&painter, &info);
    painter.end();
    return info.m_nMaxPage;
}

// The job bears the document's name, as the queue and a PDF printer show it.
void NameJob(CPrintView& view, QPrinter& printer) {
    const QString title = view.GetJobTitle();
    printer.setDocName(title.isEmpty() ? QStringLiteral("Untitled") : title);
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
bool PrintDialog(CPrintView& view, CPrintInfo& info) {
    QPrintDialog dialog(info.m_pPrinter, view.GetWidget());
    // Pages can be chosen only among those there are.
    const int pages = info.m_nMaxPage > 0 ? info.m_nMaxPage : CountPages(view, *info.m_pPrinter);
    if (pages > 0)
        dialog.setMinMax(std::min(info.m_nMinPage, pages), pages);
    s_pHost->plainButtons(&dialog);
    return dialog.exec() == QDialog::Accepted;
}

// Begin, draw each page of the range, end: the loop both commands share.
bool PrintPages(CPrintView& view, QPrinter& printer, CPrintInfo& info) {
    // The pages asked for that there are; a range wholly past the end prints
    // nothing, and says so.
    const QPageRanges asked = info.m_bPreview ? QPageRanges() : TakePageRanges(printer);
    if (!asked.isEmpty()) {
        const int count = CountPages(view, printer);
        if (count > 0 && asked.firstPage() > count) {
            Message(QStringLiteral("The document has %1 pages; pages %2 are not among them. "
                                   "Nothing was printed.")
                        .arg(count)
                        .arg(asked.toString()));
            return false;
        }
    }
    QPainter painter;
    if (!painter.begin(&printer)) {
        if (!info.m_bPreview)
            Message(QStringLiteral("Printing could not start on \"%1\". Nothing was printed.")
                        .arg(Destination(printer)));
        return false;
    }
    view.OnBeginPrinting(&painter, &info);

    const int last = std::max(info.m_nMaxPage, info.m_nMinPage);
    std::vector<int> pages;
    for (int page = info.m_nMinPage; page <= last; ++page)
        if (asked.isEmpty() || asked.contains(page))
            pages.push_back(page);
    bool ok = true;
    if (pages.empty()) {
        // Counted once more on the paper itself, the range still lies past
        // the end: one blank sheet has gone out at most.
        Message(QStringLiteral("The document has %1 pages; pages %2 are not among them. "
                               "Nothing was printed.")
                    .arg(last)
                    .arg(asked.toString()));
        printer.abort();
        painter.end();
        return false;
    }
    // Each page drawn once, numbered as in the whole listing.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i > 0 && !printer.newPage()) {
            ok = false;
            break;
        }
        info.m_nCurPage = pages[i];
        view.OnDraw(&painter, &info);
    }
    view.OnEndPrinting(&painter, &info);
    if (!painter.end())
        ok = false;
    if (!ok && !info.m_bPreview)
        Message(QStringLiteral("Printing to \"%1\" failed.").arg(Destination(printer)));
    return ok;
}

bool Print(CPrintView& view, bool direct, const QString& printerName) {
    QPrinter& printer = SharedPrinter();
    if (!printerName.isEmpty()) {
        if (!QPrinterInfo::availablePrinterNames().contains(printerName)) {
            Message(QStringLiteral("The printer \"%1\" is not installed. Nothing was printed.")
                        .arg(printerName));
            return false;
        }
        printer.setOutputFormat(QPrinter::NativeFormat);
        printer.setPrinterName(printerName);
    }
    NameJob(view, printer);
    CPrintInfo info;
    info.m_pPrinter = &printer;
    info.m_bDirect = direct;
    if (!view.OnPreparePrinting(&info))
        return false;
    if (!CheckPrinter(printer))
        return false;
    return PrintPages(view, printer, info);
}

void Preview(CPrintView& view) {
    QPrinter& printer = SharedPrinter();
    NameJob(view, printer);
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
    const QStringList prompt = {QStringLiteral("Close print preview mode"),
                                QStringLiteral("Cancel Preview")};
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

    // Two thirds of the screen, but wide enough for the whole toolbar where
    // the screen allows (at a large scale two thirds hide most of it behind
    // the overflow button), and never beyond the screen.
    if (const QScreen* screen = dialog.screen()) {
        const QSize room = screen->availableGeometry().size();
        QSize size = room * 2 / 3;
        if (auto* toolbar = dialog.findChild<QToolBar*>()) {
            const QMargins margins =
                dialog.layout() ? dialog.layout()->contentsMargins() : QMargins();
            const auto needed = [&] {
                return toolbar->sizeHint().width() + margins.left() + margins.right();
            };
            // Where even the whole screen is too narrow, small icons first.
            if (needed() > room.width()) {
                const int small = toolbar->style()->pixelMetric(QStyle::PM_SmallIconSize);
                toolbar->setIconSize(QSize(small, small));
            }
            size.setWidth(std::max(size.width(), needed()));
        }
        dialog.resize(size.boundedTo(room));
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
