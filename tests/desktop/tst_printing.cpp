// SPDX-License-Identifier: GPL-3.0-or-later
// Printing the document through the real print commands into PDF files, read
// back with pdftotext: every name, drums included, numbered as in the tree,
// in two columns on pages with the title, the bank and page numbers, and
// nothing drawn outside the page.
#include "app/QOR.h"
#include "document/QORDoc.h"
#include "document/core/SafeSave.h"
#include "tests/common/TestPrompts.h"
#include "tests/common/QtDialogs.h"
#include "tests/common/XdgSandbox.h"
#include "view/BankPrinter.h"
#include "view/QORView.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLineEdit>
#include <QPageRanges>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <map>

namespace {

// Drives the print, preview and print setup commands over documents with known names, and judges
// them by the PDFs, dialogs, messages and settings they leave. A typical test fills a CQORDoc with
// FillNames, gives it to a CQORView, points the shared printer at a file with UsePdf, prints, and
// reads the file back through pdftotext and pdfinfo. That printer is one object for the whole run,
// so what one test sets on it stays until UsePdf or a dialog changes it. The last three tests
// start the program as a separate process instead.
const QString kCafe = QString::fromLatin1("Caf\xE9");
const char kSixteen[] = "ABCDEFGHIJKLMNOP";
const char kThirteen[] = "ABCDEFGHIJKLM"; // a drum's whole field

// Names of a test image: every record distinct, with a Latin-1 name, names at
// the full 16-byte width and an empty one.
void FillNames(CQORDoc& doc) {
    // Names carry numbers counted from 1 while the indexes count from 0: bank 1, group 4, sound 0
    // is named "Snd2.5.1" and listed at U2.G5.S1.
    for (int b = 0; b < 2; ++b) {
        CBank& bank = doc.m_Banks[b];
        for (int g = 0; g < 16; ++g) {
            bank.m_Groups[g].m_Name =
                QStringLiteral("Grp%1-%2").arg(b + 1).arg(g + 1).toStdString();
            for (int s = 0; s < 8; ++s)
                bank.m_Groups[g].m_Sounds[s].m_Name =
                    QStringLiteral("Snd%1.%2.%3").arg(b + 1).arg(g + 1).arg(s + 1).toStdString();
        }
        bank.m_Kits[0].m_Name = "Kit " + std::to_string(b + 1);
        // Exactly 16 characters, and the same in both banks, so only the address tells these two
        // kits apart.
        bank.m_Kits[1].m_Name = "DrumKit-16-Bytes";
        for (int k = 0; k < 2; ++k)
            for (int d = 0; d < 128; ++d)
                bank.m_Kits[k].m_Drums[d].m_Name =
                    QStringLiteral("Drm%1.%2.%3").arg(b + 1).arg(k + 1).arg(d + 1).toStdString();
    }
    // The special cases come after the loops, which would overwrite them.
    // printsEveryNameNumberedAsInTheTree looks them up by address, so the indexes here and the
    // addresses there must change together: group 2, sound 4 of bank 0 is U1.G3.S5.
    doc.m_Banks[0].m_Kits[1].m_Drums[127].m_Name = kThirteen;
    doc.m_Banks[1].m_Kits[0].m_Drums[35].m_Name.clear();
    doc.m_Banks[0].m_Groups[2].m_Sounds[4].m_Name = "Caf\xE9";
    doc.m_Banks[1].m_Groups[15].m_Sounds[7].m_Name = kSixteen;
    doc.m_Banks[1].m_Groups[0].m_Name = "Sixteen-Byte-Grp";
    doc.m_Banks[1].m_Groups[0].m_Sounds[0].m_Name.clear();
}

// Address -> name as the tree numbers them.
std::vector<std::pair<QString, QString>> Expected(const CQORDoc& doc) {
    // The order of the rows matters, since it is compared with the order of the printed lines:
    // each group followed by its 8 sounds, then each kit followed by its 128 drums. One bank gives
    // 16 * 9 + 2 * 129 = 402 rows, both give 804.
    std::vector<std::pair<QString, QString>> rows;
    for (int b = 0; b < 2; ++b) {
        const CBank& bank = doc.m_Banks[b];
        for (int g = 0; g < 16; ++g) {
            // Names are decoded as Latin-1, one byte to one character, so the byte E9 becomes an e
            // with an acute accent as in kCafe.
            rows.emplace_back(QStringLiteral("U%1.G%2").arg(b + 1).arg(g + 1),
                              QString::fromLatin1(bank.m_Groups[g].m_Name));
            for (int s = 0; s < 8; ++s)
                rows.emplace_back(QStringLiteral("U%1.G%2.S%3").arg(b + 1).arg(g + 1).arg(s + 1),
                                  QString::fromLatin1(bank.m_Groups[g].m_Sounds[s].m_Name));
        }
        for (int k = 0; k < 2; ++k) {
            rows.emplace_back(QStringLiteral("U%1.K%2").arg(b + 1).arg(k + 1),
                              QString::fromLatin1(bank.m_Kits[k].m_Name));
            for (int d = 0; d < 128; ++d)
                rows.emplace_back(QStringLiteral("U%1.K%2.D%3").arg(b + 1).arg(k + 1).arg(d + 1),
                                  QString::fromLatin1(bank.m_Kits[k].m_Drums[d].m_Name));
        }
    }
    return rows;
}

QString Tool(const char* name) {
    // Empty when the program is not on the path, which is what HaveTools tests.
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

QString RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // A tool that cannot start, takes more than a minute or exits with an error gives a null
    // string, which callers see as empty output. Their page counts and searches then fail rather
    // than this function.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The text of each page in the order it was drawn: column after column, one
// listing line to a line.
QStringList PdfPages(const QString& pdf) {
    // pdftotext ends each page with a form feed, so two pages "a\fb\f" split into "a", "b" and an
    // empty tail, which is dropped below. Empty output splits into one empty string and so ends as
    // an empty list.
    QStringList pages = RunTool(Tool("pdftotext"), {"-raw", pdf, "-"}).split(u'\f');
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

int PdfPageCount(const QString& pdf) {
    const QString info = RunTool(Tool("pdfinfo"), {pdf});
    const auto match =
        QRegularExpression("^Pages:\\s+(\\d+)", QRegularExpression::MultilineOption).match(info);
    // -1 for a failed tool or a missing Pages line, a value no list size can equal.
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

struct Word {
    QRectF box;
    QString text;
};
struct PdfPage {
    QSizeF size;
    std::vector<Word> words;
};

// Every word with its box, in points from the page's top left.
std::vector<PdfPage> PdfWords(const QString& pdf) {
    // The -bbox form writes a page element followed by its word elements, with coordinates in
    // points.
    const QString html = RunTool(Tool("pdftotext"), {"-bbox", pdf, "-"});
    std::vector<PdfPage> pages;
    // One pattern with two alternatives keeps pages and words in document order. A page fills
    // captures 1 and 2, a word fills 3 to 7, so an empty capture 1 means a word. Word text is kept
    // as it stands in the markup, with character references undecoded.
    static const QRegularExpression tag(
        "<page width=\"([\\d.]+)\" height=\"([\\d.]+)\">|"
        "<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">"
        "([^<]*)</word>");
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (!m.captured(1).isEmpty()) {
            pages.push_back({QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()), {}});
        } else if (!pages.empty()) {
            // A word belongs to the page pushed last, which holds because matches arrive in
            // document order.
            const QPointF topLeft(m.captured(3).toDouble(), m.captured(4).toDouble());
            const QPointF bottomRight(m.captured(5).toDouble(), m.captured(6).toDouble());
            pages.back().words.push_back({QRectF(topLeft, bottomRight), m.captured(7)});
        }
    }
    return pages;
}

// Every address line of the listing: address -> (page, name as printed).
struct Listed {
    // Counted from 1. When an address is printed twice, the later line replaces page and name
    // while count goes on rising, so callers check that count is 1.
    int page = 0;
    QString name;
    int count = 0;
};
std::map<QString, Listed> ListedNames(const QStringList& pages, QStringList* order) {
    std::map<QString, Listed> listed;
    // The whole line must be an address with an optional name, so a header line such as "User 1"
    // is passed over. "U2.G1.S1" alone matches with an empty name. The name is matched lazily,
    // which leaves trailing blanks out of it. An address in the middle of a line would be missed,
    // so this needs the text column after column, as PdfPages gives it.
    static const QRegularExpression line(
        "^\\s*(U[12]\\.(?:G\\d+(?:\\.S\\d)?|K\\d(?:\\.D\\d+)?))(?:\\s+(.*?))?\\s*$");
    for (int p = 0; p < pages.size(); ++p) {
        for (const QString& text : pages[p].split(u'\n')) {
            const auto m = line.match(text);
            if (!m.hasMatch())
                continue;
            Listed& entry = listed[m.captured(1)];
            entry.page = p + 1;
            entry.name = m.captured(2);
            ++entry.count;
            // Repeated addresses are added again, so comparing this list also shows duplicates.
            // Pass null when the order does not matter.
            if (order)
                *order << m.captured(1);
        }
    }
    return listed;
}

void UsePdf(const QString& file, const QPageSize& size = QPageSize(QPageSize::A4),
            QPageLayout::Orientation orientation = QPageLayout::Portrait) {
    // The printer outlives each test, so everything a test may have changed is set again here.
    // Call this before choosing a page range, which it would undo.
    QPrinter& printer = AfxGetSharedPrinter();
    printer.setOutputFormat(QPrinter::PdfFormat);
    // An empty name turns printing to a file off; the "no printer set up" row of
    // failuresAreReported depends on that.
    printer.setOutputFileName(file);
    printer.setPageSize(size);
    printer.setPageOrientation(orientation);
    // The margin check in pagesStayInsideThePage and the pixel probe in the preview test calculate
    // with the same 10 mm, so a change here must be made there too.
    printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
    // Both the kind of range and its ends are reset, or a range set by printsThePagesAsked would
    // limit what later tests print.
    printer.setPrintRange(QPrinter::AllPages);
    printer.setFromTo(0, 0);
}

using qortest::WhenModal;

// The real program's environment: settings, data and message log in folder,
// no printing system to reach.
QProcessEnvironment ProgramEnvironment(const QString& folder) {
    // Starts from the environment of the test itself, then overrides what would reach the user's
    // display, settings or printers.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    qortest::SealXdgFolders(env, folder);
    // PrintFromTheCommandLine reads this same file back to learn what the message boxes said.
    env.insert("QOR_MESSAGE_LOG", folder + "/messages.log");
    // Names a socket that nothing here creates, so a CUPS client finds no server and no printers.
    env.insert("CUPS_SERVER", folder + "/no-cups.sock");
    return env;
}

// When exitCode is -1 both strings are empty as well, since the outputs are read only after a
// normal end.
struct PrintRun {
    int exitCode = -1; // -1: it did not end normally
    QString messages;  // what its message boxes said
    QString err;
};

// program -p on an empty image in folder, where it is started.
PrintRun PrintFromTheCommandLine(const QString& program, const QString& folder) {
    const QString image = folder + "/listing.kx";
    auto banks = std::make_unique<CBankArray>();
    // The path is handed over as bytes in the file system's encoding, as SaveImageFile takes a
    // std::string.
    SaveImageFile(QFile::encodeName(image).toStdString(), *banks);
    QProcess qor;
    qor.setProcessEnvironment(ProgramEnvironment(folder));
    // A file written under a relative name lands in folder too, where
    // printFromTheCommandLineWithoutAPrinter would find it in its listing.
    qor.setWorkingDirectory(folder);
    qor.start(program, {"-p", image});
    PrintRun run;
    // Covers a program that did not start, one still running after a minute and one that crashed;
    // the caller sees exitCode -1 for all three.
    if (!qor.waitForFinished(60000) || qor.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = qor.exitCode();
    run.err = QString::fromUtf8(qor.readAllStandardError());
    QFile messages(folder + "/messages.log");
    // No log file leaves messages empty, which the callers' comparisons with an expected text then
    // reject.
    if (messages.open(QIODevice::ReadOnly))
        run.messages = QString::fromUtf8(messages.readAll());
    return run;
}

} // namespace

class TestPrinting : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void printsEveryNameNumberedAsInTheTree();
    void pagesStayInsideThePage_data();
    void pagesStayInsideThePage();
    void listingIsLaidOutForReading_data();
    void listingIsLaidOutForReading();
    void printsThePagesAsked_data();
    void printsThePagesAsked();
    void printDialogDecides_data();
    void printDialogDecides();
    void failuresAreReported_data();
    void failuresAreReported();
    void previewRemembersItsPages_data();
    void previewRemembersItsPages();
    void previewClosesAndPairsPagesFromTheLeft_data();
    void previewClosesAndPairsPagesFromTheLeft();
    void printSetupChoosesThePrinterForPrint_data();
    void printSetupChoosesThePrinterForPrint();
    void printFromTheCommandLineWithoutAPrinter();
    void printingModuleFoundBesideOrBelowTheProgram_data();
    void printingModuleFoundBesideOrBelowTheProgram();
    void startsWithoutThePrintingLibraries();

private:
    // Tests that live by the PDF text skip without both tools. printDialogDecides and
    // previewRemembersItsPages still run without them, but can then only check that there is more
    // than one page.
    bool HaveTools() const { return !Tool("pdftotext").isEmpty() && !Tool("pdfinfo").isEmpty(); }

    // One folder for all tests and rows of the class. Files stay in it from row to row, so tests
    // that check whether a file appeared remove it first.
    QTemporaryDir m_Dir;
    // Texts of the message boxes since init(). Tests expect none after a success and exactly one
    // after a refusal.
    QStringList m_Messages;
    // The program's resources (the preview's prompts), as the program has them.
    CQORApp m_App;
};

void TestPrinting::initTestCase() {
    QVERIFY(m_Dir.isValid());
    // Whatever printers this machine has: none, so nothing goes to paper.
    qputenv("CUPS_SERVER", QFile::encodeName(m_Dir.filePath("no-cups.sock")));
    qortest::SealXdgFolders(m_Dir.path());
    // PreviewPages and the tests use the settings of "QOR"; this keeps them in the temporary
    // folder instead of the user's own configuration.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_Dir.filePath("config"));
}

void TestPrinting::init() {
    m_Messages.clear();
    // Each box is recorded and answered with OK, so a failure shows up in m_Messages instead of
    // waiting for a click.
    qortest::SetMessageBoxHook(
        [this](const QString& text, QMessageBox::StandardButtons, QMessageBox::Icon) {
            m_Messages << text;
            return QMessageBox::Ok;
        });
}

void TestPrinting::cleanup() {
    // The hook holds a pointer to this object, so it is taken away after each test and set afresh
    // by init().
    qortest::SetMessageBoxHook({});
}

// The image goes through a real file, as a user's would.
void TestPrinting::printsEveryNameNumberedAsInTheTree() {
    if (!HaveTools())
        QSKIP("pdftotext or pdfinfo is not installed");
    const QString image = m_Dir.filePath("bank-print.kx");
    {
        // The document that made the names ends with this block. What is printed below comes from
        // a second document, which has only the file to read them from.
        CQORDoc made;
        FillNames(made);
        QVERIFY(made.OnSaveDocument(image));
    }
    CQORDoc doc;
    doc.OnOpenDocument(image);
    doc.SetPathName(image);
    CQORView view;
    view.SetDocument(&doc);

    const QString pdf = m_Dir.filePath("listing.pdf");
    UsePdf(pdf);
    // True prints at once on the shared printer; false brings up the print dialog first, as
    // printDialogDecides shows.
    QVERIFY(AfxFilePrint(view, true));
    QVERIFY(m_Messages.isEmpty());

    const QStringList pages = PdfPages(pdf);
    const int count = PdfPageCount(pdf);
    QVERIFY(count > 1);
    // pdftotext and pdfinfo must agree on the number of pages, or the page loop below would index
    // past the list or miss pages.
    QCOMPARE(pages.size(), count);
    for (int p = 0; p < count; ++p) {
        QVERIFY2(pages[p].contains("bank-print.kx"), qPrintable(pages[p]));
        QVERIFY2(pages[p].contains(QStringLiteral("Page %1 of %2").arg(p + 1).arg(count)),
                 qPrintable(pages[p]));
    }
    QVERIFY(pages.join("").contains("User 1"));
    QVERIFY(pages.join("").contains("User 2"));
    QVERIFY(pages.join("").indexOf("User 1") < pages.join("").indexOf("User 2"));

    QStringList order;
    const auto listed = ListedNames(pages, &order);
    const auto expected = Expected(doc);
    QStringList expectedOrder;
    // Looks up each expected record by address: it must be there, once, with its exact name. An
    // empty name must come out as an address with nothing after it.
    for (const auto& [address, name] : expected) {
        expectedOrder << address;
        const auto it = listed.find(address);
        QVERIFY2(it != listed.end(), qPrintable(address));
        QCOMPARE(it->second.count, 1);
        QCOMPARE(it->second.name, name);
    }
    // The loop above would let extra lines or a wrong order pass; comparing the complete lists
    // catches both.
    QCOMPARE(order, expectedOrder);
    // Expected() reads the loaded document, so a name damaged by saving or loading would agree
    // with itself above. These checks compare with the literals of FillNames instead.
    QCOMPARE(listed.at("U1.G3.S5").name, kCafe);
    QCOMPARE(listed.at("U2.G16.S8").name, QString(kSixteen));
    QCOMPARE(listed.at("U2.G1").name, QString("Sixteen-Byte-Grp"));
    QCOMPARE(listed.at("U2.G1.S1").name, QString());
    QCOMPARE(listed.at("U1.K2.D128").name, QString(kThirteen));
    QCOMPARE(listed.at("U2.K1.D36").name, QString());
}

void TestPrinting::pagesStayInsideThePage_data() {
    QTest::addColumn<QPageSize>("size");
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<bool>("sixteenWhole"); // room for a 16-byte name at a legible size
    QTest::newRow("A4") << QPageSize(QPageSize::A4) << false << true;
    QTest::newRow("A5 landscape") << QPageSize(QPageSize::A5) << true << true;
    QTest::newRow("A6") << QPageSize(QPageSize::A6) << false << true;
    // The one row where names of 16 characters or fewer may be cut as well.
    QTest::newRow("40 x 60 mm") << QPageSize(QSizeF(40, 60), QPageSize::Millimeter) << false
                                << false;
}

// Names longer than any column, on pages from large to tiny: the listing
// paginates, every name is there whole or cut with an ellipsis, and no word
// leaves the printable area or runs into another.
void TestPrinting::pagesStayInsideThePage() {
    QFETCH(QPageSize, size);
    QFETCH(bool, landscape);
    QFETCH(bool, sixteenWhole);
    if (!HaveTools())
        QSKIP("pdftotext or pdfinfo is not installed");
    CQORDoc doc;
    FillNames(doc);
    // These names go straight into the document, without a save, so they can be longer than the 16
    // bytes an image's names hold.
    const std::string huge(300, 'W');
    doc.m_Banks[0].m_Groups[0].m_Name = huge;
    doc.m_Banks[0].m_Groups[5].m_Sounds[3].m_Name = "A-name-far-longer-than-sixteen-bytes-" + huge;
    doc.m_Banks[1].m_Kits[0].m_Name = "Kit " + huge;
    doc.SetTitle("A title much longer than the page is wide, " + QString(120, u'T'));
    CQORView view;
    view.SetDocument(&doc);

    const QString pdf = m_Dir.filePath("inside.pdf");
    // Without this, a print that wrote nothing could be judged by the file of the row before.
    QFile::remove(pdf);
    UsePdf(pdf, size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    QVERIFY(AfxFilePrint(view, true));

    const QStringList pages = PdfPages(pdf);
    const int count = PdfPageCount(pdf);
    QCOMPARE(pages.size(), count);
    for (int p = 0; p < count; ++p)
        QVERIFY2(pages[p].contains(QStringLiteral("Page %1 of %2").arg(p + 1).arg(count)),
                 qPrintable(pages[p]));

    const auto listed = ListedNames(pages, nullptr);
    // Each name is either printed whole or cut, and a name of up to 16 characters may be cut only
    // where the row says there is no room. An empty name has to match exactly or fail, since
    // nothing can be a cut form of it.
    for (const auto& [address, name] : Expected(doc)) {
        const auto it = listed.find(address);
        QVERIFY2(it != listed.end(), qPrintable(address));
        QCOMPARE(it->second.count, 1);
        const QString printed = it->second.name;
        if (printed == name) {
            continue;
        } else if (name.size() <= 16 && sixteenWhole) {
            QCOMPARE(printed, name);
        } else {
            // U+2026 is the ellipsis. For a kit named "Kit WWWW" printed as "Kit WW" and an
            // ellipsis, chopping the last character leaves "Kit WW", which must be the beginning
            // of the full name.
            QVERIFY2(printed.endsWith(QChar(0x2026)), qPrintable(address + ": " + printed));
            QVERIFY2(name.startsWith(printed.chopped(1)), qPrintable(address + ": " + printed));
        }
    }

    // 10 mm from UsePdf: 10 / 25.4 * 72 is about 28.35 points, the unit PdfWords reports.
    const qreal margin = 10 / 25.4 * 72; // points
    const std::vector<PdfPage> boxes = PdfWords(pdf);
    QCOMPARE(int(boxes.size()), count);
    for (int p = 0; p < count; ++p) {
        const PdfPage& page = boxes[p];
        const QRectF printable =
            QRectF(QPointF(0, 0), page.size).adjusted(margin, margin, -margin, -margin);
        for (std::size_t i = 0; i < page.words.size(); ++i) {
            const Word& word = page.words[i];
            // Half a point of slack on each side allows for rounding in the reported boxes.
            QVERIFY2(printable.adjusted(-0.5, -0.5, 0.5, 0.5).contains(word.box),
                     qPrintable(QStringLiteral("page %1: \"%2\" leaves the printable area")
                                    .arg(p + 1)
                                    .arg(word.text)));
            // Starting at i + 1 compares each pair of words once and never a word with itself.
            for (std::size_t j = i + 1; j < page.words.size(); ++j) {
                const QRectF overlap = word.box.intersected(page.words[j].box);
                // Boxes that do not meet intersect in an empty rectangle and pass. Two words
                // collide only when the overlap is at least half a point both across and down, so
                // neighbours that merely touch are accepted.
                QVERIFY2(overlap.width() < 0.5 || overlap.height() < 0.5,
                         qPrintable(QStringLiteral("page %1: \"%2\" runs into \"%3\"")
                                        .arg(p + 1)
                                        .arg(word.text, page.words[j].text)));
            }
        }
    }
}

void TestPrinting::listingIsLaidOutForReading_data() {
    QTest::addColumn<QPageSize>("size");
    QTest::addColumn<bool>("landscape");
    // How many columns the first page must show at this size.
    QTest::addColumn<int>("columns");
    QTest::newRow("A4") << QPageSize(QPageSize::A4) << false << 2;
    QTest::newRow("A5 landscape") << QPageSize(QPageSize::A5) << true << 2;
    QTest::newRow("A6, too narrow for two") << QPageSize(QPageSize::A6) << false << 1;
}

// Columns as the page allows, each bank from a fresh page under a header that
// names the file and the bank, at a size that reads comfortably.
void TestPrinting::listingIsLaidOutForReading() {
    QFETCH(QPageSize, size);
    QFETCH(bool, landscape);
    QFETCH(int, columns);
    if (!HaveTools())
        QSKIP("pdftotext or pdfinfo is not installed");
    CQORDoc doc;
    FillNames(doc);
    doc.SetTitle("layout.kx");
    CQORView view;
    view.SetDocument(&doc);
    const QString pdf = m_Dir.filePath("layout.pdf");
    QFile::remove(pdf);
    UsePdf(pdf, size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    QVERIFY(AfxFilePrint(view, true));

    static const QRegularExpression address("^U([12])\\.");
    const std::vector<PdfPage> pages = PdfWords(pdf);
    QVERIFY(pages.size() >= 2);
    // The bank number may not go down from one page to the next, and the check after the loop
    // requires that it reached 2.
    int bankBefore = 1;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const PdfPage& page = pages[p];
        const QString where = QStringLiteral("page %1").arg(p + 1);
        QSet<QString> banks;
        qreal headerBottom = 0;
        // Starts at the far edge, and rightmost at 0, so the first address found replaces both.
        qreal leftmost = page.size.width();
        qreal rightmost = 0;
        for (const Word& word : page.words) {
            // The title has no blanks, so it arrives as one word and its box gives the bottom of
            // the header line.
            if (word.text == "layout.kx")
                headerBottom = word.box.bottom();
            const auto m = address.match(word.text);
            if (!m.hasMatch())
                continue;
            banks << m.captured(1);
            leftmost = std::min(leftmost, word.box.left());
            // Compares left edges, not right ones: the question is where a column starts, not how
            // far its text runs.
            rightmost = std::max(rightmost, word.box.left());
            QVERIFY2(word.box.height() >= 9, qPrintable(where + ": " + word.text));
        }
        QVERIFY2(headerBottom > 0, qPrintable(where + ": no file name in the header"));
        // One bank to a page, which is how a fresh page for each bank shows up here. It also fails
        // a page without any address, so the begin() that follows has something to point at.
        QCOMPARE(banks.size(), 1);
        const int bank = banks.begin()->toInt();
        QVERIFY2(bank >= bankBefore, qPrintable(where));
        bankBefore = bank;

        // The header names the bank, above the listing.
        const auto header = std::find_if(page.words.begin(), page.words.end(), [&](const Word& w) {
            // The digit must be a word of its own, no lower than the header line with half a point
            // of slack, so a number further down in the listing cannot stand in for it.
            return w.text == QString::number(bank) && w.box.bottom() <= headerBottom + 0.5;
        });
        QVERIFY2(header != page.words.end(), qPrintable(where + ": no bank in the header"));

        // A second column starts past the middle of the page; one column
        // keeps every address near the left edge.
        const bool twoColumns = rightmost > page.size.width() / 2;
        // Two columns are demanded only of the first page, since a later one may hold too few
        // lines to reach its second column. A single column must hold on every page.
        if (p == 0 || columns == 1)
            QCOMPARE(twoColumns ? 2 : 1, columns);
        QVERIFY(leftmost < page.size.width() / 4);
    }
    QCOMPARE(bankBefore, 2);
}

void TestPrinting::printsThePagesAsked_data() {
    QTest::addColumn<QString>("asked");   // "": all; "a-b" through from/to; else page ranges
    QTest::addColumn<QString>("printed"); // the pages that come out, "last" for the last one
    QTest::addColumn<bool>("done");       // false: nothing printed, and the user told
    QTest::newRow("all") << "" << "all" << true;
    // The prefix "from " selects setFromTo; the same kind of range without it, as in "3-4", goes
    // through setPageRanges.
    QTest::newRow("2 to 3, from and to") << "from 2-3" << "2,3" << true;
    QTest::newRow("just 1") << "1" << "1" << true;
    QTest::newRow("2 and 4") << "2,4" << "2,4" << true;
    QTest::newRow("5 alone") << "5" << "5" << true;
    QTest::newRow("3 to 4") << "3-4" << "3,4" << true;
    QTest::newRow("2 to past the end") << "2-99" << "2-last" << true;
    QTest::newRow("from 2 to past the end") << "from 2-99" << "2-last" << true;
    QTest::newRow("wholly past the end") << "50-60" << "" << false;
    QTest::newRow("wholly past the end, from and to") << "from 50-60" << "" << false;
}

// Every page asked for comes out once, in order, numbered as in the whole
// listing; the PDF and the job carry the document's name.
void TestPrinting::printsThePagesAsked() {
    QFETCH(QString, asked);
    QFETCH(QString, printed);
    QFETCH(bool, done);
    if (!HaveTools())
        QSKIP("pdftotext or pdfinfo is not installed");
    CQORDoc doc;
    FillNames(doc);
    doc.SetTitle(QStringLiteral("bank.kx"));
    CQORView view;
    view.SetDocument(&doc);

    const QString all = m_Dir.filePath("all.pdf");
    // The full listing comes first, since its page count is what "last" and "Page 1 of ..." are
    // measured against.
    UsePdf(all);
    QVERIFY(AfxFilePrint(view, true));
    const int total = PdfPageCount(all);
    // The row "5 alone" needs a fifth page to exist.
    QVERIFY(total >= 5);

    const QString pdf = m_Dir.filePath("range.pdf");
    QFile::remove(pdf);
    // Has to come before the range is set below, because it resets the range.
    UsePdf(pdf);
    QPrinter& printer = AfxGetSharedPrinter();
    if (asked.startsWith("from ")) {
        // "from 2-99" loses its first five characters and splits into 2 and 99.
        const QStringList ends = asked.mid(5).split('-');
        printer.setPrintRange(QPrinter::PageRange);
        printer.setFromTo(ends[0].toInt(), ends[1].toInt());
    } else if (!asked.isEmpty()) {
        printer.setPrintRange(QPrinter::PageRange);
        printer.setPageRanges(QPageRanges::fromString(asked));
    }
    QCOMPARE(AfxFilePrint(view, true), done);
    // Checked before the refusal is handled, so the job must carry the name even when no page is
    // printed.
    QCOMPARE(printer.docName(), QStringLiteral("bank.kx"));
    if (!done) {
        QCOMPARE(m_Messages.size(), 1);
        // The message has to give the real length of the listing, so the user can see why the
        // range was empty.
        QVERIFY2(m_Messages[0].contains(QStringLiteral("has %1 pages").arg(total)) &&
                     m_Messages[0].contains("Nothing was printed"),
                 qPrintable(m_Messages[0]));
        QVERIFY(!QFile::exists(pdf));
        return;
    }
    QVERIFY(m_Messages.isEmpty());

    // The order of the two replacements matters, as the first brings in a "last" for the second.
    // With 9 pages "all" becomes "1-last" and then "1-9", and "2-last" becomes "2-9".
    printed.replace("all", "1-last").replace("last", QString::number(total));
    QList<int> expected;
    // Spreads the ranges into single page numbers: "2,4" gives 2 and 4, "3-4" gives 3 and 4.
    for (const QPageRanges::Range& range : QPageRanges::fromString(printed).toRangeList())
        for (int page = range.from; page <= range.to; ++page)
            expected << page;
    const QStringList pages = PdfPages(pdf);
    QCOMPARE(pages.size(), expected.size());
    QCOMPARE(PdfPageCount(pdf), expected.size());
    // Page numbers are those of the whole listing: asking for "2,4" must give "Page 2 of" and
    // "Page 4 of" the full total, not 1 and 2 of 2.
    for (int i = 0; i < pages.size(); ++i)
        QVERIFY2(pages[i].contains(QStringLiteral("Page %1 of %2").arg(expected[i]).arg(total)),
                 qPrintable(pages[i]));
    const QString info = RunTool(Tool("pdfinfo"), {pdf});
    QVERIFY2(QRegularExpression("^Title:\\s+bank\\.kx$", QRegularExpression::MultilineOption)
                 .match(info)
                 .hasMatch(),
             qPrintable(info));
}

void TestPrinting::printDialogDecides_data() {
    QTest::addColumn<bool>("accept");
    QTest::newRow("accepted") << true;
    QTest::newRow("cancelled") << false;
}

void TestPrinting::printDialogDecides() {
    QFETCH(bool, accept);
    CQORDoc doc;
    FillNames(doc);
    CQORView view;
    view.SetDocument(&doc);
    const QString pdf = m_Dir.filePath("dialog.pdf");
    QFile::remove(pdf);
    UsePdf(pdf);

    bool shown = false;
    int minPage = -1;
    int maxPage = -1;
    // Set up before the print call, which does not return while its dialog is open. The callback
    // notes the page limits and then closes the dialog.
    WhenModal<QPrintDialog>([&](QPrintDialog* dialog) {
        shown = true;
        minPage = dialog->minPage();
        maxPage = dialog->maxPage();
        accept ? dialog->accept() : dialog->reject();
    });
    // Cancelling must be reported as not printed, though without a message box, as the check of
    // m_Messages at the end shows.
    QCOMPARE(AfxFilePrint(view, false), accept);
    QVERIFY(shown);
    // Only pages there are can be chosen.
    const QString counted = m_Dir.filePath("counted.pdf");
    // A second, direct print supplies the true page count. It goes to another file, so whether
    // dialog.pdf exists still depends on the dialog alone.
    UsePdf(counted);
    QVERIFY(AfxFilePrint(view, true));
    QCOMPARE(minPage, 1);
    if (HaveTools())
        QCOMPARE(maxPage, PdfPageCount(counted));
    else
        QVERIFY(maxPage > 1);
    QCOMPARE(QFile::exists(pdf), accept);
    QVERIFY(m_Messages.isEmpty());
    if (accept && HaveTools())
        QVERIFY(PdfPages(pdf).join("").contains("U1.G1.S1"));
}

void TestPrinting::failuresAreReported_data() {
    QTest::addColumn<QString>("printerName"); // for the direct form, or empty
    QTest::addColumn<QString>("pdf");         // where the PDF would go
    QTest::addColumn<QString>("mentioned");   // what the message names
    QTest::newRow("printer not installed") << "No-Such-Printer-QOR"
                                           << "<tmp>/elsewhere.pdf"
                                           << "No-Such-Printer-QOR";
    QTest::newRow("PDF in a missing folder") << QString() << "<tmp>/missing/folder/out.pdf"
                                             << "<tmp>/missing/folder/out.pdf";
    // What Qt falls back to when there is no printer at all.
    QTest::newRow("no printer set up") << QString() << QString()
                                       << "No printer is set up. Nothing was printed.";
}

// Nothing printed must never look like success, nor go somewhere else.
void TestPrinting::failuresAreReported() {
    QFETCH(QString, printerName);
    QFETCH(QString, pdf);
    QFETCH(QString, mentioned);
    // "<tmp>" in a row stands for the test's folder, in the path and in the expected message
    // alike.
    pdf.replace("<tmp>", m_Dir.path());
    mentioned.replace("<tmp>", m_Dir.path());
    CQORDoc doc;
    CQORView view;
    view.SetDocument(&doc);
    UsePdf(pdf);

    QVERIFY(!AfxFilePrint(view, true, printerName));
    // One message and no more: the failure must be told, but not twice.
    QCOMPARE(m_Messages.size(), 1);
    QVERIFY2(m_Messages[0].contains(mentioned), qPrintable(m_Messages[0]));
    // For the printer that is not installed, this shows that the job did not end up in the PDF
    // file that was set. The row without a file name passes here in any case, so its proof is the
    // message.
    QVERIFY(!QFile::exists(pdf));
}

void TestPrinting::previewRemembersItsPages_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("shownAction");
    QTest::addColumn<QString>("chosenAction");
    QTest::addColumn<int>("chosen");
    // Each row ends with the mode the next one starts from, so 1, 2 and 0 are each restored once
    // and stored once.
    QTest::newRow("single, then facing") << 1 << "singleModeAction"
                                         << "facingModeAction" << 2;
    QTest::newRow("facing, then all") << 2 << "facingModeAction"
                                      << "overviewModeAction" << 0;
    QTest::newRow("all, then single") << 0 << "overviewModeAction"
                                      << "singleModeAction" << 1;
}

void TestPrinting::previewRemembersItsPages() {
    QFETCH(int, stored);
    QFETCH(QString, shownAction);
    QFETCH(QString, chosenAction);
    QFETCH(int, chosen);
    CQORDoc doc;
    FillNames(doc);
    CQORView view;
    view.SetDocument(&doc);

    const QString pdf = m_Dir.filePath("preview-count.pdf");
    UsePdf(pdf);
    QVERIFY(AfxFilePrint(view, true));
    // -1 without the tools, which leaves out the exact comparison of page counts below.
    const int total = HaveTools() ? PdfPageCount(pdf) : -1;

    // Must be stored before the preview opens, as the dialog is expected to come up with this mode
    // checked.
    SetPreviewPages(stored);
    bool checked = false;
    int previewPages = -1;
    WhenModal<QPrintPreviewDialog>([&](QPrintPreviewDialog* dialog) {
        auto* shown = dialog->findChild<QAction*>(shownAction);
        // A missing action leaves checked false, so a renamed one fails the test instead of
        // passing unseen.
        checked = shown && shown->isChecked();
        if (auto* preview = dialog->findChild<QPrintPreviewWidget*>())
            previewPages = preview->pageCount();
        // The mode is changed and the dialog then rejected: the choice has to be kept although
        // nothing was accepted.
        if (auto* action = dialog->findChild<QAction*>(chosenAction))
            action->trigger();
        dialog->reject();
    });
    AfxFilePrintPreview(view);
    QVERIFY(checked);
    if (total > 0)
        QCOMPARE(previewPages, total);
    QVERIFY(previewPages > 1);

    // What a restart reads back.
    QCOMPARE(QSettings("QOR", "QOR").value("Settings/PreviewPages").toInt(), chosen);
    QCOMPARE(PreviewPages(), chosen);
}

void TestPrinting::previewClosesAndPairsPagesFromTheLeft_data() {
    QTest::addColumn<bool>("escape"); // else the Close button
    QTest::newRow("Close button") << false;
    QTest::newRow("Esc") << true;
}

// The preview's own Close button with its prompt and tooltip, beside Esc;
// two pages side by side begin with page 1 on the left and page 2 on the
// right, and the pages stay in order in pairs.
void TestPrinting::previewClosesAndPairsPagesFromTheLeft() {
    QFETCH(bool, escape);
    CQORDoc doc;
    FillNames(doc);
    CQORView view;
    view.SetDocument(&doc);
    UsePdf(m_Dir.filePath("preview.pdf"));
    // Opens the preview with two pages side by side, the layout whose order is examined here.
    SetPreviewPages(2);

    // These are filled in while the dialog is open and checked after it has closed. If the
    // callback gives up early, closed stays false and the test fails.
    bool closed = false;
    QString statusTip, toolTip, shownPrompt;
    QList<QPointF> places;
    QSizeF pageSize;
    QColor leftPage, rightPage;
    bool wholeToolbar = false;
    bool fitsScreen = false;
    WhenModal<QPrintPreviewDialog>([&](QPrintPreviewDialog* dialog) {
        auto* close = dialog->findChild<QAction*>("closePreviewAction");
        auto* toolbar = dialog->findChild<QToolBar*>();
        auto* preview = dialog->findChild<QPrintPreviewWidget*>();
        auto* graphics = preview ? preview->findChild<QGraphicsView*>() : nullptr;
        // Without these parts, or a window on screen, nothing can be measured. The dialog is still
        // rejected, or the preview call would not return.
        if (!close || !toolbar || !graphics || !QTest::qWaitForWindowExposed(dialog)) {
            dialog->reject();
            return;
        }
        statusTip = close->statusTip();
        toolTip = close->toolTip();
        auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(close));
        if (button) {
            QTest::mouseMove(button, button->rect().center());
            // The prompt reaches the status bar through events after the mouse has moved, so it is
            // waited for, at most 5 seconds.
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->findChild<QStatusBar*>()->currentMessage().isEmpty(),
                                     5000);
            shownPrompt = dialog->findChild<QStatusBar*>()->currentMessage();
        }
        QApplication::processEvents();
        for (QGraphicsItem* item : graphics->scene()->items())
            places << item->pos();
        pageSize = graphics->scene()->items().first()->boundingRect().size();
        // Paper is white, the space around it grey: the first two pages, where
        // they are shown.
        const QImage shown = graphics->viewport()->grab().toImage();
        QList<QGraphicsItem*> pages;
        for (QGraphicsItem* item : graphics->scene()->items())
            if (!item->parentItem())
                pages << item;
        // The scene's own item order is not relied on. Sorting by row and then from left to right
        // puts the first row's left page at 0 and its right page at 1.
        std::sort(pages.begin(), pages.end(), [](QGraphicsItem* a, QGraphicsItem* b) {
            return a->pos().y() != b->pos().y() ? a->pos().y() < b->pos().y()
                                                : a->pos().x() < b->pos().x();
        });
        if (pages.size() >= 2) {
            // Halfway into the left margin (10 mm), where nothing is printed;
            // the item's box holds the page's shadow around the paper.
            const QPrinter& printer = AfxGetSharedPrinter();
            // The paper's width in the printer's pixels, the scale the scene is measured in here.
            const qreal paperWidth = printer.pageLayout().fullRectPixels(printer.resolution()).width();
            const auto middleOf = [&](QGraphicsItem* page) {
                const QRectF box = page->sceneBoundingRect();
                // The paper sits in the middle of the item's box, so half the spare width is
                // skipped to reach its edge. From there 5 mm are added: at 300 dots per inch, 300
                // * 5 / 25.4 is about 59 pixels. The result is mapped to the viewport, because the
                // pixel is read from a grab of it.
                const qreal left = box.left() + (box.width() - paperWidth) / 2;
                return graphics->mapFromScene(left + printer.resolution() * 5 / 25.4,
                                              box.center().y());
            };
            leftPage = shown.pixelColor(middleOf(pages[0]));
            rightPage = shown.pixelColor(middleOf(pages[1]));
        }
        // The whole toolbar shows: nothing behind its overflow button.
        const auto* overflow = toolbar->findChild<QToolButton*>("qt_toolbar_ext_button");
        wholeToolbar = !overflow || !overflow->isVisible();
        // expandedTo takes the larger value in each direction, so the result equals the screen's
        // size only if the dialog is no larger either way. A dialog of 1000 x 700 on a screen of
        // 800 x 800 gives 1000 x 800 and fails.
        fitsScreen = dialog->screen()->availableGeometry().size().expandedTo(dialog->size()) ==
                     dialog->screen()->availableGeometry().size();

        QObject::connect(dialog, &QDialog::finished, [&] { closed = true; });
        if (escape)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else if (button)
            QTest::mouseClick(button, Qt::LeftButton);
        if (!closed)
            dialog->reject();
    });
    AfxFilePrintPreview(view);

    QVERIFY(closed);
    QCOMPARE(statusTip, QString("Close print preview mode"));
    QCOMPARE(toolTip, QString("Cancel Preview"));
    QCOMPARE(shownPrompt, statusTip);
    // The space around the paper is grey, so white at both points means there is a page on the
    // left and another on the right.
    QCOMPARE(leftPage, QColor(Qt::white));
    QCOMPARE(rightPage, QColor(Qt::white));
    QVERIFY(wholeToolbar);
    QVERIFY(fitsScreen);
    // Every page in a pair, from the left, row after row.
    QVERIFY(places.size() > 2);
    // Sorted into reading order, so that the index alone gives the expected place.
    std::sort(places.begin(), places.end(), [](const QPointF& a, const QPointF& b) {
        return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
    });
    // i % 2 is the column and i / 2 the row: item 3 must be on the right of the second row. A book
    // layout, with page 1 alone on the right, would fail at item 0.
    for (int i = 0; i < places.size(); ++i)
        QCOMPARE(places[i], QPointF((i % 2) * pageSize.width(), (i / 2) * pageSize.height()));
}

void TestPrinting::printSetupChoosesThePrinterForPrint_data() {
    QTest::addColumn<bool>("accept");
    QTest::newRow("accepted") << true;
    QTest::newRow("cancelled") << false;
}

// Print Setup offers the printers and their options, prints nothing, says
// nothing on stderr, and what it chose is where Print then prints.
void TestPrinting::printSetupChoosesThePrinterForPrint() {
    QFETCH(bool, accept);
    CQORDoc doc;
    FillNames(doc);
    CQORView view;
    view.SetDocument(&doc);
    // Two targets tell the outcomes apart: the printer starts with this one, and the dialog is
    // given the other. Whichever file the later print creates shows whether the choice was taken
    // over.
    const QString before = m_Dir.filePath("before-setup.pdf");
    const QString chosen = m_Dir.filePath("chosen-in-setup.pdf");
    QFile::remove(before);
    QFile::remove(chosen);
    UsePdf(before);

    // The message handler is a plain function pointer, so its lambda cannot capture anything and
    // needs a static list. That list outlives a row, hence the clearing.
    static QStringList warnings;
    warnings.clear();
    // Everything Qt would write on stderr, but the offscreen platform's own
    // notice that it cannot size windows.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            if (!text.startsWith("This plugin does not support"))
                warnings << text;
        });
    int printers = 0;
    bool hasOk = false;
    WhenModal<QPrintDialog>([&](QPrintDialog* dialog) {
        // If the list of printers is not found, the count stays 0 and the check for at least one
        // printer fails.
        if (auto* list = dialog->findChild<QComboBox*>("printers"))
            printers = list->count();
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
            hasOk = hasOk || button->text() == "OK";
        // Typed in even when the dialog is then cancelled, so the cancelled row proves that the
        // entry is dropped.
        if (auto* file = dialog->findChild<QLineEdit*>("filename"))
            file->setText(chosen);
        accept ? dialog->accept() : dialog->reject();
    });
    QCOMPARE(AfxPrintSetup(nullptr), accept);
    qInstallMessageHandler(previous);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    QVERIFY(printers >= 1);
    QVERIFY(hasOk);
    // Print Setup itself must write neither file; the real print comes only after this.
    QVERIFY(!QFile::exists(before));
    QVERIFY(!QFile::exists(chosen));

    // UsePdf is not called again here, as it would overwrite what the dialog chose.
    QVERIFY(AfxFilePrint(view, true));
    QCOMPARE(QFile::exists(chosen), accept);
    QCOMPARE(QFile::exists(before), !accept);
    QVERIFY(m_Messages.isEmpty());
}

// The real program: -p where no printer is set up says so and fails, and
// leaves no file behind.
void TestPrinting::printFromTheCommandLineWithoutAPrinter() {
#ifndef QOR_TEST_HOOKS
    QSKIP("needs the program's message log (QOR_TEST_HOOKS)");
#endif
    // A folder of its own, not m_Dir, because the list of files at the end must hold only what
    // this run left.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QDir(dir.path()).mkpath("config");
    const PrintRun run = PrintFromTheCommandLine(QStringLiteral(QOR_PROGRAM), dir.path());
    // Above 0 rather than merely not 0, since -1 stands for a program that did not end normally.
    QVERIFY(run.exitCode > 0);
    QCOMPARE(run.messages, QString("No printer is set up. Nothing was printed.\n"));
    // An exact list, so a stray PDF or any other leftover file fails. Folders such as config are
    // not counted.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot),
             QStringList({"listing.kx", "messages.log"}));
}

// A copy of the program in a folder of its own, with the printing module
// where a row puts it (or a file that is no module, or none): -p finds it
// there, as the build tree and an installation have it, or says why not.
void TestPrinting::printingModuleFoundBesideOrBelowTheProgram_data() {
    QTest::addColumn<QString>("place"); // below bin/; empty: no module
    QTest::addColumn<bool>("isModule");
    QTest::addColumn<QString>("message");
    const QString noPrinter = "No printer is set up. Nothing was printed.\n";
    // Stops at the opening bracket because the reason after it is not fixed here; the test
    // compares only the beginning of the message.
    const QString unavailable = "Printing is not available: its support could not be loaded (";
    QTest::newRow("installed") << QString(QOR_PRINT_MODULE_DIR "/qorprint.so") << true << noPrinter;
    QTest::newRow("beside the program") << "qorprint.so" << true << noPrinter;
    QTest::newRow("missing") << "" << true << unavailable;
    // The same place as the installed row but with junk in the file, so a file that is found but
    // cannot be loaded is told apart from a good one only by its content.
    QTest::newRow("not a module") << QString(QOR_PRINT_MODULE_DIR "/qorprint.so") << false
                                  << unavailable;
}

void TestPrinting::printingModuleFoundBesideOrBelowTheProgram() {
#ifndef QOR_TEST_HOOKS
    QSKIP("needs the program's message log (QOR_TEST_HOOKS)");
#endif
    QFETCH(QString, place);
    QFETCH(bool, isModule);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString bin = dir.filePath("bin");
    QVERIFY(QDir().mkpath(bin));
    const QString program = bin + "/qor";
    // Run from its own bin folder, the copy has beside or below it only the module that the row
    // puts there.
    QVERIFY(QFile::copy(QStringLiteral(QOR_PROGRAM), program));
    if (!place.isEmpty()) {
        // Folds any ".." in the place, so the folder made next is the one the file is copied to.
        const QString module = QDir::cleanPath(bin + '/' + place);
        QVERIFY(QDir().mkpath(QFileInfo(module).absolutePath()));
        if (isModule) {
            QVERIFY(QFile::copy(QStringLiteral(QOR_PRINT_MODULE), module));
        } else {
            QFile junk(module);
            QVERIFY(junk.open(QIODevice::WriteOnly));
            junk.write("not a module\n");
        }
    }
    const PrintRun run = PrintFromTheCommandLine(program, dir.path());
    // Every row ends with 1, with or without a module, since there is no printer either way; the
    // message tells the cases apart.
    QCOMPARE(run.exitCode, 1);
    // Exactly one line break means one message: a module that failed to load must not be followed
    // by a complaint about printers.
    QVERIFY2(run.messages.startsWith(message) && run.messages.count('\n') == 1,
             qPrintable(run.messages));
    // The same on stderr, as every start that fails says it.
    QVERIFY2(run.err.contains("qor: " + message.trimmed()), qPrintable(run.err));
}

// Showing the window loads no printing library: the dynamic loader lists
// what it loads, and the printing support is not among it.
void TestPrinting::startsWithoutThePrintingLibraries() {
#ifndef QOR_TEST_HOOKS
    QSKIP("needs the program to quit after its first paint (QOR_TEST_HOOKS)");
#endif
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess qor;
    QProcessEnvironment env = ProgramEnvironment(dir.path());
    // Makes the program end by itself once its window has been shown; otherwise the wait below
    // would run out.
    env.insert("QOR_BENCH_QUIT_AFTER_SHOW", "1");
    // Has the glibc loader report each file it loads on stderr, libraries opened at run time
    // included.
    env.insert("LD_DEBUG", "files");
    qor.setProcessEnvironment(env);
    qor.start(QStringLiteral(QOR_PROGRAM), QStringList());
    QVERIFY(qor.waitForFinished(60000));
    QCOMPARE(qor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(qor.exitCode(), 0);
    const QString loaded = QString::fromLocal8Bit(qor.readAllStandardError());
    // Proves that the loader's report is there at all; the two checks after it would also pass on
    // empty output.
    QVERIFY2(loaded.contains("libQt6Widgets"), "the loader listed nothing");
    QVERIFY(!loaded.contains("PrintSupport"));
    QVERIFY(!loaded.contains("qorprint"));
}

// Needs a full QApplication, unlike a test without a GUI, because the dialogs and the preview are
// real widgets.
QTEST_MAIN(TestPrinting)
#include "tst_printing.moc"
