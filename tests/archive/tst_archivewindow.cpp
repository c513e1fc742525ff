// SPDX-License-Identifier: GPL-3.0-or-later
// The archive window over generated archives with planted names and blocks:
// what it shows must be what qor-tool answers for the same folder.

#include "archive/app/ArchiveWindow.h"
#include "archive/app/ResultModel.h"
#include "archive/engine/ArchiveReading.h"
#include "archive/engine/ArchiveWalk.h"
#include "archive/engine/BlockHashes.h"
#include "archive/engine/JsonText.h"
#include "archive/engine/NameCache.h"
#include "common/TestBanks.h"
#include "common/TestFiles.h"
#include "model/ItemAddress.h"
#include "model/ItemName.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSettings>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTreeWidget>
#include <QtTest>
#include <chrono>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qortest;

namespace {

// The item text must be one that Parse accepts, as the result is used without a check. What comes
// back is a reference to the entry in CItemAddress::All(), not to the temporary that Parse makes.
const CItemAddress& At(const char* text) {
    return CItemAddress::All()[CItemAddress::Parse(text)->GetIndex()];
}

// Gives an item a new name inside an image held in memory; nothing reaches the disk until the
// caller writes the image. The whole width of the name is zeroed first, so a short name such as
// "Kick 1" leaves no tail of a longer one behind it. The name must be no longer than the item's
// GetNameWidth().
void PlantName(Bytes& image, const char* item, std::string_view name) {
    const CItemAddress& address = At(item);
    std::memset(&image[address.GetNameOffset()], 0, address.GetNameWidth());
    std::memcpy(&image[address.GetNameOffset()], name.data(), name.size());
}

// Copies an item's data block but not its name: after init copies U1.G1.S1 of image 0 into images
// 5 and 20, a search for "grand piano" still finds just images 0 and 3. The size is taken from the
// source item, so both items must be of the same kind.
void CopyData(const Bytes& from, const char* fromItem, Bytes& to, const char* toItem) {
    const CItemAddress& a = At(fromItem);
    const CItemAddress& b = At(toItem);
    std::memcpy(&to[b.GetDataOffset()], &from[a.GetDataOffset()], a.GetDataSize());
}

// Empties the item's data block and leaves its name, so the item can still be found by name while
// its content is all zero bytes.
void ZeroData(Bytes& image, const char* item) {
    const CItemAddress& a = At(item);
    std::memset(&image[a.GetDataOffset()], 0, a.GetDataSize());
}

// Replaces path as a save does: a new file moved over the old one.
void SaveAs(const std::string& path, const Bytes& bytes) {
    // The new bytes go to a second file, so path has its old content up to the rename and its new
    // content from then on. After the rename the path leads to another inode, unlike the in-place
    // writes of other tests, which keep the inode.
    WriteFileBytes(path + ".new", bytes);
    // A failed QVERIFY marks the test as failed but returns from this helper alone; the test
    // function that called it goes on to its next line.
    QVERIFY(::rename((path + ".new").c_str(), path.c_str()) == 0);
}

// What one run of the tool left behind: its exit code and the raw bytes of both streams. The tests
// take 0 or 1 from find and dupes as an answer, and expect 2 where a pattern is refused or an
// image cannot be read.
struct ToolRun {
    int status;
    std::string out, err;
};

// Runs the tool to its end before returning, with a bound of 60 seconds. The arguments go to the
// process as a list with no shell between, so a pattern such as (a)\1 or one with spaces arrives
// as it stands. Both streams are gathered while waiting, so long output on one cannot block the
// tool.
ToolRun Tool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(QOR_TOOL), arguments);
    process.waitForFinished(60000);
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

// Types text as key presses; a letter beyond ASCII as a key with that text.
void Type(QWidget* widget, const QString& text) {
    // Goes through the text by UTF-16 units, which is enough for the Latin-1 letters typed here:
    // each is a single unit.
    for (QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, char(c.unicode()));
        } else {
            // keyClick with a char works out a key code from ASCII and has none for a letter such
            // as é. Press and release are therefore sent with an unknown key and the letter as the
            // event's text, which is what a line edit inserts.
            QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), {});
            QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), {});
        }
    }
}

// Decodes path bytes the way Qt decodes file names, so that a path kept as std::string can take
// its place in the QStringList that Tool passes on.
QString Q(const std::string& bytes) {
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

// The table as find would print it: "FILE: ITEM: NAME" per row.
std::string TableLines(const CArchiveWindow& window) {
    std::string out;
    const CCatalog& catalog = window.Catalog();
    // Rows are taken in the order the model holds them, so a comparison with find's output checks
    // the order as well as the content. row.item picks the address from All(), while the name is
    // looked up with row.at.
    for (const CatalogSearch::Row& row : window.Results()->Rows()) {
        const CCatalog::Image& image = catalog.At(row.image);
        ArchiveWalk::AppendItemLine(out, image.path, CItemAddress::All()[row.item],
                                    image.NameAt(row.at));
    }
    return out;
}

// find's lines whose item is of the kind (-1 for all).
std::string OfKind(const std::string& lines, int kind) {
    // The filter exists because queriesMatchFind asks the tool without any kind and narrows the
    // answer here, which gives the window's kind box something independent to agree with.
    if (kind < 0)
        return lines;
    std::string out;
    std::size_t start = 0;
    while (start < lines.size()) {
        const std::size_t end = lines.find('\n', start);
        // The substring keeps its newline, so the lines kept can be joined as they are. Each line
        // has to end in one, since the next start is worked out from its position.
        const std::string line = lines.substr(start, end - start + 1);
        start = end + 1;
        // FILE: ITEM: NAME, the file without ": " in these tests.
        const std::size_t a = line.find(": ");
        // Traced for "a/0.kx: U1.G1.S1: Grand Piano": a is 6 and the second search starts at 8 and
        // finds b at 16, so the item is the 8 characters from 8. The search stops at the second ":
        // ", so a name that holds one itself does no harm.
        const std::size_t b = line.find(": ", a + 2);
        const auto item = CItemAddress::Parse(line.substr(a + 2, b - a - 2));
        if (item && int(item->GetKind()) == kind)
            out += line;
    }
    return out;
}

// Writes the rows of a tree in the line format of find and dupes. Without a parent it reads the
// top level, which is how the Same as This view holds its rows; with a parent it reads that row's
// children, which is how the Duplicates view holds the members of a group.
std::string TreeLines(QTreeWidget* tree, QTreeWidgetItem* parent = nullptr) {
    std::string out;
    const int count = parent ? parent->childCount() : tree->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* row = parent ? parent->child(i) : tree->topLevelItem(i);
        // The path comes from the role that carries its bytes, not from the text of the column,
        // which may be shortened or decoded for display.
        const std::string path = row->data(0, CResultModel::PathRole).toByteArray().toStdString();
        const auto item = CItemAddress::Parse(row->data(0, CResultModel::ItemRole).toString().toStdString());
        // A text that the tool does not print, so the comparison in the caller fails and its
        // message says why.
        if (!item)
            return "a row without an item\n";
        // The name back to its Latin-1 bytes (these names have no controls).
        const QByteArray name = row->text(3).toLatin1();
        ArchiveWalk::AppendItemLine(out, path, CItemAddress::All()[item->GetIndex()],
                                    std::string_view(name.constData(), std::size_t(name.size())));
    }
    return out;
}

// The Duplicates view's groups as dupes --json writes them.
std::string DupesJson(QTreeWidget* dupes, const QString& kind) {
    // The JSON is put together by hand because it is compared with the tool's output as text: the
    // order of the keys, the absence of spaces and the closing newline all count. A view with no
    // groups gives {"kind":"kit","groups":[]} and a newline.
    std::string json = "{\"kind\":\"" + kind.toStdString() + "\",\"groups\":[";
    for (int g = 0; g < dupes->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = dupes->topLevelItem(g);
        // The comma goes before each entry but the first, here and for the members below, so no
        // entry needs to know whether it is the last.
        json += g ? ",{\"items\":[" : "{\"items\":[";
        for (int m = 0; m < group->childCount(); ++m) {
            QTreeWidgetItem* member = group->child(m);
            json += m ? ",{\"file\":" : "{\"file\":";
            // Path and name go through different writers because their bytes differ in kind: the
            // path is handed over as UTF-8, the name as Latin-1, where a byte such as E9 is a
            // letter by itself.
            JsonText::AppendUtf8(json, member->data(0, CResultModel::PathRole).toByteArray().toStdString());
            json += ",\"item\":\"" + member->text(1).toStdString() + "\",\"name\":";
            JsonText::AppendLatin1(json, member->text(3).toLatin1().toStdString());
            json += '}';
        }
        json += "]}";
    }
    return json + "]}\n";
}

} // namespace

// Each test works on a fresh archive that init writes, drives a real window through its widgets,
// waits with Settle and compares what is shown with a run of qor-tool on the same files. Names and
// blocks planted in init fix the counts the tests expect, so a change there reaches many of them.
// Widgets are looked up by object name, which makes those names part of what the window has to
// keep.
class TestArchiveWindow : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls these three by name: initTestCase once before everything, init and cleanup
    // around each test. For a test with a data function they run around every row, so rows share
    // neither an archive nor a cache.
    void initTestCase();
    void init();
    void cleanup();

    // A slot whose name ends in _data is not a test; it fills the table of rows for the slot with
    // the same name, which then runs once per row. The two names must stay alike.
    void queriesMatchFind_data();
    void queriesMatchFind();
    void refusedRegexShowsFindsReason_data();
    void refusedRegexShowsFindsReason();
    void everyColumnSorts_data();
    void everyColumnSorts();
    void statusCountAndCopiedRows();
    void sameAsThisEqualsFindSameAs();
    void duplicatesEqualDupesJson_data();
    void duplicatesEqualDupesJson();
    void linkedImageReadOnceUnderItsFirstPath();
    void problemsListUnreadableImages();
    void changesWhileOpenAreFollowed_data();
    void changesWhileOpenAreFollowed();
    void pastTheWatchLimitActivationRescans();
    void cacheDamagedOrStaleIsNeverBelieved_data();
    void cacheDamagedOrStaleIsNeverBelieved();
    void contentSearchesTrustOnlyWholeMatchingBlockRecords_data();
    void contentSearchesTrustOnlyWholeMatchingBlockRecords();
    void duplicatesFromRecordsInPassesEqualThoseFromTheBytes_data();
    void duplicatesFromRecordsInPassesEqualThoseFromTheBytes();
    void aCacheThatCannotBeWrittenLeavesTheOldOne();
    void cancelInTheMiddleOfAWalk();
    void aWaitForTheReadingEndsWithItOrAtItsBound_data();
    void aWaitForTheReadingEndsWithItOrAtItsBound();
    void aReadingStartedBeforeTheWindowIsShownAndFollowed_data();
    void aReadingStartedBeforeTheWindowIsShownAndFollowed();
    void recentFoldersSurviveARestart();
    void droppedFoldersOpen();
    void aFileOpenedOutrightIsShownByItsName();
    void openStartsTheEditorWithSelect_data();
    void openStartsTheEditorWithSelect();

private:
    // Waits until the window has nothing left to do. Call it after the last input or file change
    // and before results are read, because reading and searching go on after the call that started
    // them has returned.
    void Settle(CArchiveWindow& window);
    std::unique_ptr<CArchiveWindow> OpenWindow(const std::string& folder);
    std::string Folder() const { return m_Archive->Path(); }
    // The folder as the window keeps it, which names its cache files.
    std::string RealFolder() const {
        // realpath allocates its result, hence the free. If the path cannot be resolved, the path
        // as given is used.
        std::string folder = Folder();
        if (char* real = ::realpath(folder.c_str(), nullptr)) {
            folder = real;
            std::free(real);
        }
        return folder;
    }
    // Opens the archive once, so its cache is written.
    void OpenOnce() {
        auto window = OpenWindow(Folder());
        // The window is settled before it goes out of scope, since callers look for the cache
        // files as soon as this returns.
        Settle(*window);
    }
    // The archive under test, the folder the window's cache goes into, and a place for settings
    // and helper files.
    std::unique_ptr<TempDir> m_Archive, m_Cache, m_Scratch;
    // The images as they should be on disk, by number: 0 to 9 lie in a/, 10 to 19 in b/ and the
    // rest in b/deep/. A test that changes one has to write it out itself; until then memory and
    // file differ.
    std::vector<Bytes> m_Images;
};

void TestArchiveWindow::initTestCase() {
    // A QSettings made without arguments, as in recentFoldersSurviveARestart, finds its place by
    // these two names. Names that belong to the test keep its entries apart from those of the real
    // program.
    QApplication::setOrganizationName(QStringLiteral("QOR test"));
    QApplication::setApplicationName(QStringLiteral("archive window"));
}

void TestArchiveWindow::init() {
    m_Archive = std::make_unique<TempDir>();
    m_Cache = std::make_unique<TempDir>();
    m_Scratch = std::make_unique<TempDir>();
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(m_Scratch->Path()));
    // In test mode QStandardPaths answers with locations set aside for tests, so the user's own
    // folders are left alone.
    QStandardPaths::setTestModeEnabled(true);
    // 24 images in two folders, with names and blocks planted among the
    // tagged names of each seed.
    ::mkdir((*m_Archive / "a").c_str(), 0700);
    ::mkdir((*m_Archive / "b").c_str(), 0700);
    ::mkdir((*m_Archive / "b/deep").c_str(), 0700);
    // The same test object serves every test and row, so the images of the one before have to go
    // first.
    m_Images.clear();
    // Image i is made from seed 100 + i. The seed shows in the generated names: the query "D105."
    // in queriesMatchFind is meant for the image of seed 105, which is a/5.kx.
    for (std::uint32_t i = 0; i < 24; ++i)
        m_Images.push_back(FullImage(100 + i));
    // The plants cover a sound, a group, a drum and a kit, in mixed case. Tests count on them:
    // "piano" must find three names in images 0, 3 and 7, and "kick" three names in images 9, 12
    // and 13.
    PlantName(m_Images[0], "U1.G1.S1", "Grand Piano");
    PlantName(m_Images[3], "U2.G16.S8", "GRAND PIANO 2");
    PlantName(m_Images[7], "U1.G2", "Pianos");
    PlantName(m_Images[9], "U1.K1.D1", "Kick 1");
    PlantName(m_Images[12], "U2.K2.D128", "KICK HARD");
    PlantName(m_Images[13], "U1.K2", "Kick kit");
    PlantName(m_Images[15], "U1.G5.S3", "\xC9lectrique"); // folds with "élec"
    PlantName(m_Images[16], "U2.G1.S1", "\xE9LECTRIQUE");
    // Same sound blocks in three images, same drum blocks in two.
    CopyData(m_Images[0], "U1.G1.S1", m_Images[5], "U2.G3.S4");
    CopyData(m_Images[0], "U1.G1.S1", m_Images[20], "U1.G1.S2");
    CopyData(m_Images[9], "U1.K1.D1", m_Images[11], "U2.K1.D64");
    // Two empty sounds, grouped only with --include-empty.
    ZeroData(m_Images[2], "U1.G4.S4");
    ZeroData(m_Images[18], "U2.G7.S1");
    // Written last, when all the planting is done. The same rule for a/, b/ and b/deep/ is
    // repeated in contentSearchesTrustOnlyWholeMatchingBlockRecords, and other tests count the ten
    // images in b/ and the four in b/deep/ as fourteen, so a change here has to be made there too.
    for (std::size_t i = 0; i < m_Images.size(); ++i) {
        const char* sub = i < 10 ? "a/" : i < 20 ? "b/" : "b/deep/";
        WriteFileBytes(*m_Archive / (sub + std::to_string(i) + ".kx"), m_Images[i]);
    }
}

void TestArchiveWindow::cleanup() {
    // Each window is a local of its test, so it is gone by the time its folders are let go here.
    m_Archive.reset();
    m_Cache.reset();
    m_Scratch.reset();
}

void TestArchiveWindow::Settle(CArchiveWindow& window) {
    // The macro runs the event loop while it waits, which the window needs to take in what was
    // read. The 20 seconds are a bound, not a delay. As in SaveAs, a failure returns from this
    // helper and not from the test.
    QTRY_VERIFY_WITH_TIMEOUT(window.IsSettled(), 20000);
}

std::unique_ptr<CArchiveWindow> TestArchiveWindow::OpenWindow(const std::string& folder) {
    // The cache folder stays the same within a test, so a second window there starts from what the
    // first one wrote. Tests that damage a cache file pass this same path to PathFor to find it.
    auto window = std::make_unique<CArchiveWindow>(m_Cache->Path() + "/QOR");
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("the window was not exposed");
    // Starts the reading and returns; the caller settles the window before it looks at results,
    // but may type before that.
    window->OpenFolder(folder);
    return window;
}

void TestArchiveWindow::queriesMatchFind_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("regex");
    // The number of a CItemAddress::Kind, or -1 for all kinds, as the kind box holds it in its
    // item data.
    QTest::addColumn<int>("kind");
    QTest::newRow("substring, any case") << "piano" << false << -1;
    // Has to find both "Électrique" in image 15 and "éLECTRIQUE" in image 16: É is C9 and é is E9
    // in Latin-1, and the two must fold to the same letter.
    QTest::newRow("Latin-1 letters fold") << QString::fromUtf8("éLEC") << false << -1;
    QTest::newRow("one letter") << "q" << false << -1;
    QTest::newRow("tagged names of a seed") << "D105." << false << -1;
    // Among the planted names it fits "GRAND PIANO 2" and not "Grand Piano", which has no digit at
    // its end.
    QTest::newRow("regex") << "^grand.*[0-9]$" << true << -1;
    QTest::newRow("regex alternatives") << "kick|pianos" << true << -1;
    QTest::newRow("groups") << "p" << false << int(CItemAddress::Kind::Group);
    QTest::newRow("sounds") << "piano" << false << int(CItemAddress::Kind::Sound);
    QTest::newRow("kits") << "kick" << false << int(CItemAddress::Kind::Kit);
    QTest::newRow("drums") << "kick" << false << int(CItemAddress::Kind::Drum);
    QTest::newRow("drums by regex") << "^k" << true << int(CItemAddress::Kind::Drum);
    QTest::newRow("nothing") << "zzzzzz" << false << -1;
}

// Enters a query by keyboard alone, then expects the table to hold the very lines find prints, in
// find's order. The typing starts while the archive may still be being read, so the result has to
// come out the same however the reading and the query overlap.
void TestArchiveWindow::queriesMatchFind() {
    QFETCH(QString, typed);
    QFETCH(bool, regex);
    QFETCH(int, kind);
    auto window = OpenWindow(Folder());
    auto* search = window->findChild<QLineEdit*>(QStringLiteral("search"));
    auto* regexBox = window->findChild<QCheckBox*>(QStringLiteral("regex"));
    auto* kindBox = window->findChild<QComboBox*>(QStringLiteral("kind"));
    // findChild gives null for a name or type that does not fit, so this stops the test before a
    // null pointer is used.
    QVERIFY(search && regexBox && kindBox);
    // Focused at start: typing goes straight into the field.
    QTRY_VERIFY(search->hasFocus());
    Type(search, typed);
    if (regex) {
        // Space toggles a check box that has the focus, as it would for someone who works without
        // a mouse.
        regexBox->setFocus();
        QTest::keyClick(regexBox, Qt::Key_Space);
    }
    QCOMPARE(regexBox->isChecked(), regex);
    kindBox->setFocus();
    // Moves down until the box stands on the wanted kind. The count bounds the loop, so a kind
    // that is not in the list ends it and fails the comparison below instead of looping for ever.
    for (int i = 0; i < kindBox->count() && kindBox->currentData().toInt() != kind; ++i)
        QTest::keyClick(kindBox, Qt::Key_Down);
    QCOMPARE(kindBox->currentData().toInt(), kind);
    Settle(*window);

    QStringList arguments{QStringLiteral("find")};
    if (regex)
        arguments << QStringLiteral("--regex");
    // "--" ends the options, so what was typed is taken as the pattern even if it began with a
    // dash.
    arguments << QStringLiteral("--") << typed << Q(Folder());
    const ToolRun find = Tool(arguments);
    // Status 1 has to pass as well, for a pattern that no name fits; then an empty table is
    // compared with empty output. With any other status the tool's own message is shown.
    QVERIFY2(find.status == 0 || find.status == 1, find.err.c_str());
    const std::string expected = OfKind(find.out, kind);
    QCOMPARE(TableLines(*window), expected);
}

void TestArchiveWindow::refusedRegexShowsFindsReason_data() {
    QTest::addColumn<QString>("pattern");
    // Back-references and look-around are known from Perl-style expressions, so people may well
    // type them; both the tool and the window must turn them down, with the same words.
    QTest::newRow("back-reference") << "(a)\\1";
    QTest::newRow("lookahead") << "pi(?=ano)";
    QTest::newRow("lookbehind") << "(?<=g)rand";
    QTest::newRow("unbalanced") << "(piano";
}

// The window must give the reason the tool gives for a refused pattern, show no rows, and take the
// message away once the same text is searched as plain text.
void TestArchiveWindow::refusedRegexShowsFindsReason() {
    QFETCH(QString, pattern);
    auto window = OpenWindow(Folder());
    auto* search = window->findChild<QLineEdit*>(QStringLiteral("search"));
    auto* error = window->findChild<QLabel*>(QStringLiteral("searchError"));
    auto* regexBox = window->findChild<QCheckBox*>(QStringLiteral("regex"));
    QTest::keyClicks(search, pattern);
    regexBox->setFocus();
    QTest::keyClick(regexBox, Qt::Key_Space);
    Settle(*window);
    const ToolRun find = Tool({"find", "--regex", "--", pattern, Q(Folder())});
    QCOMPARE(find.status, 2);
    const std::string prefix = "qor-tool: find: ";
    // rfind from position 0 can match at the very start alone, so this checks that the message
    // begins with the prefix before it is cut off.
    QVERIFY(find.err.rfind(prefix, 0) == 0);
    // The tool escapes its message for the terminal (a backslash as \\);
    // the window shows it as it is.
    QCOMPARE(ItemName::EscapeText(error->text().toStdString()) + "\n",
             find.err.substr(prefix.size()));
    QVERIFY(error->isVisible());
    QCOMPARE(window->Results()->rowCount(), 0);
    // As a plain pattern the reason goes.
    QTest::keyClick(regexBox, Qt::Key_Space);
    Settle(*window);
    QVERIFY(!error->isVisible());
}

void TestArchiveWindow::everyColumnSorts_data() {
    QTest::addColumn<int>("column");
    QTest::newRow("file") << int(CResultModel::File);
    QTest::newRow("item") << int(CResultModel::Item);
    QTest::newRow("kind") << int(CResultModel::Kind);
    QTest::newRow("name") << int(CResultModel::Name);
}

// Clicks each column's header into both directions and checks two things for each: neighbouring
// rows are in order by that column, and the rows are still the ones the search gave.
void TestArchiveWindow::everyColumnSorts() {
    QFETCH(int, column);
    auto window = OpenWindow(Folder());
    auto* search = window->findChild<QLineEdit*>(QStringLiteral("search"));
    auto* table = window->findChild<QTableView*>(QStringLiteral("results"));
    QTest::keyClicks(search, QStringLiteral("1"));
    Settle(*window);
    // Taken before the first click, so it is the unsorted answer that each sorted one is compared
    // with.
    const std::string findOrder = TableLines(*window);
    // Makes sure there are enough rows for an order to mean something; a handful could be in order
    // by chance.
    QVERIFY(window->Results()->rowCount() > 50);
    QHeaderView* header = table->horizontalHeader();
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        // A click on the header sorts by it; a second click turns it round.
        while (header->sortIndicatorSection() != column || header->sortIndicatorOrder() != order) {
            // Clicks until the sort indicator shows the wanted column and direction, so the test
            // need not know which direction the first click gives. The point lies five pixels
            // inside the section, clear of the divider, where a press would begin a resize.
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
            Settle(*window);
        }
        CResultModel* model = window->Results();
        // Gives a row's sort key as bytes that compare in the order the column should have, so one
        // loop can check every column.
        auto key = [&](int row) {
            const CatalogSearch::Row& r = model->Rows()[std::size_t(row)];
            const CCatalog::Image& image = window->Catalog().At(r.image);
            switch (column) {
            case CResultModel::File:
                return QByteArray::fromStdString(image.path);
            case CResultModel::Item:
                // Padded so that comparing text gives the order of the numbers: item 9 becomes
                // "0009" and comes before "0010", whereas a bare "9" would come after "10". Four
                // digits are enough for indexes below 10000.
                return QByteArray::number(r.item).rightJustified(4, '0');
            case CResultModel::Kind:
                // Not padded, so the order holds as long as each kind's number is a single digit.
                return QByteArray::number(int(CItemAddress::All()[r.item].GetKind()));
            default: {
                QByteArray folded;
                // Names sort without regard to case, so the check folds them with the same table.
                // The cast to unsigned char matters: where char is signed, a letter such as E9
                // would be a negative index.
                for (char c : image.NameAt(r.at))
                    folded += char(ItemName::kFold[static_cast<unsigned char>(c)]);
                return folded;
            }
            }
        };
        // Compares neighbours, which is enough to prove the whole order. Rows with equal keys pass
        // in either order.
        for (int row = 1; row < model->rowCount(); ++row) {
            if (order == Qt::AscendingOrder)
                QVERIFY2(key(row - 1) <= key(row), qPrintable(QString::number(row)));
            else
                QVERIFY2(key(row - 1) >= key(row), qPrintable(QString::number(row)));
        }
        // The same rows, in another order.
        std::string sortedShown = TableLines(*window), sortedFind = findOrder;
        // Splits and sorts the lines, so that the comparison ignores order but still notices a row
        // lost, added or shown twice.
        auto lines = [](std::string text) {
            QStringList list = QString::fromStdString(text).split(QLatin1Char('\n'));
            list.sort();
            return list;
        };
        QCOMPARE(lines(sortedShown), lines(sortedFind));
    }
}

void TestArchiveWindow::statusCountAndCopiedRows() {
    auto window = OpenWindow(Folder());
    auto* search = window->findChild<QLineEdit*>(QStringLiteral("search"));
    auto* table = window->findChild<QTableView*>(QStringLiteral("results"));
    auto* count = window->findChild<QLabel*>(QStringLiteral("count"));
    QTest::keyClicks(search, QStringLiteral("kick"));
    Settle(*window);
    // Kick 1, KICK HARD and Kick kit, each in an image of its own.
    QCOMPARE(window->Results()->rowCount(), 3);
    QCOMPARE(count->text(), QStringLiteral("3 names in 3 images"));
    // Added to what is already in the field, which makes it "kick 1". That leaves the one in image
    // 9, and the count has to change to the singular for both words.
    QTest::keyClicks(search, QStringLiteral(" 1"));
    Settle(*window);
    QCOMPARE(count->text(), QStringLiteral("1 name in 1 image"));
    search->clear();
    Settle(*window);
    const std::size_t everything = 24 * CItemAddress::kItemCount;
    // Cleared, the table lists nothing and the count says what may be searched.
    QCOMPARE(window->Results()->rowCount(), 0);
    QCOMPARE(count->text(), QStringLiteral("Type to search %1 names in 24 images")
                                .arg(QString::fromStdString(FormatByteCount(everything))));

    QTest::keyClicks(search, QStringLiteral("piano"));
    Settle(*window);
    table->setFocus();
    // Ctrl+Home goes to the first row and Shift+Down extends the selection by one, so two of the
    // three "piano" rows are selected. The third, the group in a/7.kx, must not be copied.
    QTest::keyClick(table, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(table, Qt::Key_Down, Qt::ShiftModifier);
    // Emptied first, so text left from before cannot pass for the copied rows.
    QApplication::clipboard()->clear();
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    // One line per row with its columns parted by tabs, the file given relative to the opened
    // folder.
    const QString expected = QStringLiteral("a/0.kx\tU1.G1.S1\tsound\tGrand Piano\n"
                                            "a/3.kx\tU2.G16.S8\tsound\tGRAND PIANO 2\n");
    QTRY_COMPARE(QApplication::clipboard()->text(), expected);
}

// Selects a name, asks for items with the same content, and compares the view with find --same-as
// for the same file and item.
void TestArchiveWindow::sameAsThisEqualsFindSameAs() {
    auto window = OpenWindow(Folder());
    auto* search = window->findChild<QLineEdit*>(QStringLiteral("search"));
    auto* table = window->findChild<QTableView*>(QStringLiteral("results"));
    auto* sameAs = window->findChild<QTreeWidget*>(QStringLiteral("sameAs"));
    // The first query leads to the sound shared by images 0, 5 and 20, the second to the drum
    // shared by images 9 and 11. So both a sound and a drum are tried, and each has at least one
    // other item to find.
    for (const char* query : {"grand piano", "kick 1"}) {
        search->clear();
        QTest::keyClicks(search, QString::fromLatin1(query));
        Settle(*window);
        QVERIFY(window->Results()->rowCount() >= 1);
        table->setFocus();
        QTest::keyClick(table, Qt::Key_Home, Qt::ControlModifier);
        // The file and item for the tool are read from the row itself, so both sides are asked
        // about the same thing whichever row comes first.
        const QModelIndex first = window->Results()->index(0, 0);
        const QString file = Q(first.data(CResultModel::PathRole).toByteArray().toStdString());
        const QString item = first.data(CResultModel::ItemRole).toString();
        // Without this the wait below would be met at once in the second round, by rows left from
        // the first.
        sameAs->clear();
        QTest::keyClick(table, Qt::Key_E, Qt::ControlModifier);
        QTRY_VERIFY(sameAs->topLevelItemCount() > 0);
        const ToolRun find = Tool({"find", "--same-as", file, item, Q(Folder())});
        QCOMPARE(find.status, 0);
        QCOMPARE(TreeLines(sameAs), find.out);
        // The item asked about is listed among the answers, so two rows mean one real copy.
        QVERIFY(sameAs->topLevelItemCount() >= 2);
        // Back to the first tab, so the next round can type and give the table the focus again.
        window->findChild<QTabWidget*>(QStringLiteral("tabs"))->setCurrentIndex(0);
    }
}

void TestArchiveWindow::duplicatesEqualDupesJson_data() {
    // The kind is given twice, as a position in the view's list and as the word the tool takes,
    // and the two have to agree in each row.
    QTest::addColumn<int>("kindIndex"); // in the view's list: sound, drum, kit, group
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("includeEmpty");
    QTest::newRow("sounds") << 0 << "sound" << false;
    QTest::newRow("sounds and empty ones") << 0 << "sound" << true;
    QTest::newRow("drums") << 1 << "drum" << false;
    QTest::newRow("kits") << 2 << "kit" << false;
    QTest::newRow("groups, empty too") << 3 << "group" << true;
}

// Sets the Duplicates view by its controls and compares its groups with dupes --json as text, so
// the order of groups and members counts too.
void TestArchiveWindow::duplicatesEqualDupesJson() {
    QFETCH(int, kindIndex);
    QFETCH(QString, kind);
    QFETCH(bool, includeEmpty);
    auto window = OpenWindow(Folder());
    Settle(*window);
    auto* dupes = window->findChild<QTreeWidget*>(QStringLiteral("dupes"));
    auto* kindBox = window->findChild<QComboBox*>(QStringLiteral("dupesKind"));
    auto* empty = window->findChild<QCheckBox*>(QStringLiteral("includeEmpty"));
    auto* status = window->findChild<QLabel*>(QStringLiteral("dupesStatus"));
    QTest::keyClick(window.get(), Qt::Key_D, Qt::ControlModifier);
    kindBox->setCurrentIndex(kindIndex);
    // Clicked only when the box differs from what the row asks for, whatever its state was at the
    // start.
    if (empty->isChecked() != includeEmpty)
        QTest::mouseClick(empty, Qt::LeftButton);
    // The status line ends in the plural of the kind, such as "drums", once the answer for that
    // kind is in; until then the tree may hold something else.
    QTRY_VERIFY(status->text().endsWith(kind + QLatin1Char('s')));
    const std::string json = DupesJson(dupes, kind);
    QStringList arguments{"dupes", "--json", "--kind", kind};
    if (includeEmpty)
        arguments << "--include-empty";
    const ToolRun tool = Tool(arguments << Q(Folder()));
    QVERIFY(tool.status == 0 || tool.status == 1);
    QCOMPARE(json, tool.out);
    // The shared sound of images 0, 5 and 20 is one group. With empty items included, the two
    // zeroed sounds of images 2 and 18 make the second.
    if (kind == QLatin1String("sound"))
        QCOMPARE(dupes->topLevelItemCount(), includeEmpty ? 2 : 1);
}

void TestArchiveWindow::linkedImageReadOnceUnderItsFirstPath() {
    // A second hard link and a symbolic link, both later in path order than
    // the files they lead to: neither adds an image, as neither does for find.
    QVERIFY(::link((*m_Archive / "a/0.kx").c_str(), (*m_Archive / "b/zz.kx").c_str()) == 0);
    QVERIFY(::symlink((*m_Archive / "a/3.kx").c_str(), (*m_Archive / "b/deep/link.kx").c_str()) ==
            0);
    auto window = OpenWindow(Folder());
    Settle(*window);
    auto* search = window->findChild<QLineEdit*>(QStringLiteral("search"));
    Type(search, QStringLiteral("grand piano"));
    Settle(*window);
    const ToolRun find = Tool({"find", "grand piano", Q(Folder())});
    QCOMPARE(find.status, 0);
    QCOMPARE(TableLines(*window), find.out);
    // Images 0 and 3. Each has a link in the archive, so counting links as images would give four.
    QCOMPARE(window->Results()->rowCount(), 2);
    QVERIFY(find.out.find("zz.kx") == std::string::npos);
    QVERIFY(find.out.find("link.kx") == std::string::npos);

    auto* dupes = window->findChild<QTreeWidget*>(QStringLiteral("dupes"));
    auto* status = window->findChild<QLabel*>(QStringLiteral("dupesStatus"));
    QTest::keyClick(window.get(), Qt::Key_D, Qt::ControlModifier);
    QTRY_VERIFY(status->text().endsWith(QLatin1String("sounds")));
    // Images 0, 5 and 20 share a sound; the link to 0 is not a fourth.
    QCOMPARE(dupes->topLevelItemCount(), 1);
    QCOMPARE(dupes->topLevelItem(0)->childCount(), 3);
    const ToolRun tool = Tool({"dupes", Q(Folder())});
    QCOMPARE(tool.status, 0);
    // The plain output of dupes, with the children of the single group written in the same line
    // format.
    QCOMPARE(TreeLines(dupes, dupes->topLevelItem(0)), tool.out);
}

// Three files that cannot be read as images for three different reasons: wrong size, not a regular
// file, and no permission. The window must list them with the tool's own words.
void TestArchiveWindow::problemsListUnreadableImages() {
    WriteFileBytes(*m_Archive / "a/short.kx", Bytes(1000, 0));
    ::mkfifo((*m_Archive / "a/pipe.kx").c_str(), 0600);
    // A good image, so its permissions are the one thing wrong with it. The named pipe before it
    // is a different trap: a plain open for reading would block until something opened it for
    // writing.
    WriteFileBytes(*m_Archive / "a/locked.kx", m_Images[0]);
    ::chmod((*m_Archive / "a/locked.kx").c_str(), 0);
    auto window = OpenWindow(Folder());
    Settle(*window);
    auto* problems = window->findChild<QTreeWidget*>(QStringLiteral("problems"));
    window->findChild<QTabWidget*>(QStringLiteral("tabs"))->setCurrentWidget(problems);
    const ToolRun find = Tool({"find", "zzzz", Q(Folder())});
    // The status is 2 because of the unreadable files, not because nothing fits the pattern.
    QCOMPARE(find.status, 2);
    // Each line find gave on stderr, without its program name.
    QStringList expected;
    for (const QString& line : QString::fromStdString(find.err).split('\n', Qt::SkipEmptyParts))
        expected << line.mid(QStringLiteral("qor-tool: ").size());
    QStringList shown;
    QTRY_VERIFY(problems->topLevelItemCount() > 0);
    for (int i = 0; i < problems->topLevelItemCount(); ++i)
        shown << problems->topLevelItem(i)->text(0);
    // Both lists are sorted, as the order of the messages is not part of what is checked.
    expected.sort();
    shown.sort();
    QCOMPARE(shown, expected);
    // Root may read a file whatever its mode, so for root the locked image is no problem and two
    // remain.
    QCOMPARE(shown.size(), IsRoot() ? 2 : 3);
}

void TestArchiveWindow::changesWhileOpenAreFollowed_data() {
    QTest::addColumn<bool>("outright");
    QTest::newRow("a folder") << false;
    QTest::newRow("a file opened outright") << true;
}

// Enters a query once and then changes files under the open window. The rows must follow without
// further typing, and after most steps they are compared with a fresh run of find. One row of data
// follows a single file opened by its own path, the other a whole folder.
void TestArchiveWindow::changesWhileOpenAreFollowed() {
    QFETCH(bool, outright);
    if (outright) {
        // Only that file is followed: its neighbours' changes are not its own.
        const std::string file = *m_Archive / "a/4.kx";
        auto window = OpenWindow(file);
        auto* search = window->findChild<QLineEdit*>(QStringLiteral("search"));
        QTest::keyClicks(search, QStringLiteral("newcomer"));
        Settle(*window);
        QCOMPARE(window->Results()->rowCount(), 0);
        auto compareWithFind = [&] {
            const ToolRun find = Tool({"find", "newcomer", Q(file)});
            QCOMPARE(TableLines(*window), find.out);
        };
        // Saved, as a save replaces it.
        PlantName(m_Images[4], "U2.K1", "NEWCOMER kit");
        SaveAs(file, m_Images[4]);
        // The wait for the row count comes before Settle on purpose: news of a file change arrives
        // a little later, and until then the window may well count as settled with the old rows.
        QTRY_COMPARE_WITH_TIMEOUT(window->Results()->rowCount(), 1, 5000);
        Settle(*window);
        compareWithFind();
        // Written in place.
        PlantName(m_Images[4], "U1.G2.S3", "Newcomer too");
        {
            // Opened without truncation and written over from offset 0, so the file keeps its
            // inode and size and just its content and time change.
            const int fd = ::open(file.c_str(), O_WRONLY);
            QVERIFY(fd >= 0);
            QCOMPARE(::pwrite(fd, m_Images[4].data(), m_Images[4].size(), 0), ssize_t(m_Images[4].size()));
            ::close(fd);
        }
        // Two rows now: the kit from the save before and the sound just written, both held in
        // m_Images[4].
        QTRY_COMPARE_WITH_TIMEOUT(window->Results()->rowCount(), 2, 5000);
        Settle(*window);
        compareWithFind();
        // A neighbour with the name is not shown.
        Bytes other = FullImage(502);
        PlantName(other, "U1.G1.S1", "Newcomer");
        WriteFileBytes(*m_Archive / "a/other.kx", other);
        // Deleted, then copied back in.
        QVERIFY(::unlink(file.c_str()) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(window->Results()->rowCount(), 0, 5000);
        // The image written back has both names, so the count returns to two. This also shows that
        // the file is still followed after it was gone for a while.
        WriteFileBytes(file, m_Images[4]);
        QTRY_COMPARE_WITH_TIMEOUT(window->Results()->rowCount(), 2, 5000);
        Settle(*window);
        compareWithFind();
        // The neighbour has a matching name too, so had it been taken in, there would be a second
        // image here.
        QCOMPARE(window->Catalog().LiveInPathOrder().size(), std::size_t(1));
        return;
    }
    auto window = OpenWindow(Folder());
    auto* search = window->findChild<QLineEdit*>(QStringLiteral("search"));
    QTest::keyClicks(search, QStringLiteral("newcomer"));
    Settle(*window);
    QCOMPARE(window->Results()->rowCount(), 0);
    auto compareWithFind = [&] {
        const ToolRun find = Tool({"find", "newcomer", Q(Folder())});
        QCOMPARE(TableLines(*window), find.out);
    };
    // Copied in.
    Bytes added = FullImage(500);
    PlantName(added, "U1.G1.S1", "Newcomer");
    WriteFileBytes(*m_Archive / "b/deep/new.kx", added);
    QTRY_COMPARE_WITH_TIMEOUT(window->Results()->rowCount(), 1, 5000);
    Settle(*window);
    compareWithFind();
    // Saved with another name, as a save replaces it.
    PlantName(m_Images[4], "U2.K1", "NEWCOMER kit");
    SaveAs(*m_Archive / "a/4.kx", m_Images[4]);
    QTRY_COMPARE_WITH_TIMEOUT(window->Results()->rowCount(), 2, 5000);
    Settle(*window);
    compareWithFind();
    // Written in place.
    PlantName(added, "U1.G1.S1", "Old timer");
    {
        const int fd = ::open((*m_Archive / "b/deep/new.kx").c_str(), O_WRONLY);
        QVERIFY(fd >= 0);
        QCOMPARE(::pwrite(fd, added.data(), added.size(), 0), ssize_t(added.size()));
        ::close(fd);
    }
    // From two rows to one: the name in new.kx no longer fits, so its row must go, while the one
    // in a/4.kx stays.
    QTRY_COMPARE_WITH_TIMEOUT(window->Results()->rowCount(), 1, 5000);
    // Deleted.
    QVERIFY(::unlink((*m_Archive / "a/4.kx").c_str()) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(window->Results()->rowCount(), 0, 5000);
    Settle(*window);
    compareWithFind();
    // A new folder is watched too.
    ::mkdir((*m_Archive / "c").c_str(), 0700);
    // Gives the window time to notice the new folder and begin watching it before a file arrives
    // there.
    QTest::qWait(400);
    WriteFileBytes(*m_Archive / "c/late.kx", m_Images[4]);
    // The image still has "NEWCOMER kit" planted from earlier, so this one file gives one row.
    QTRY_COMPARE_WITH_TIMEOUT(window->Results()->rowCount(), 1, 5000);
}

void TestArchiveWindow::pastTheWatchLimitActivationRescans() {
    // Stands in for a system that grants no more watches. Set before the window is made, and
    // removed at the end so that later tests have their watches.
    qputenv("QOR_ARCHIVE_NO_WATCHES", "1");
    auto window = OpenWindow(Folder());
    auto* search = window->findChild<QLineEdit*>(QStringLiteral("search"));
    QTest::keyClicks(search, QStringLiteral("newcomer"));
    Settle(*window);
    Bytes added = FullImage(501);
    PlantName(added, "U1.K1", "Newcomer");
    WriteFileBytes(*m_Archive / "b/added.kx", added);
    // Nothing watches: the file is not seen until the window is activated.
    QTest::qWait(1500);
    Settle(*window);
    QCOMPARE(window->Results()->rowCount(), 0);
    // The event is sent straight to the window, so the test does not depend on a window manager to
    // move the activation about.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(window.get(), &activate);
    QTRY_COMPARE_WITH_TIMEOUT(window->Results()->rowCount(), 1, 5000);
    qunsetenv("QOR_ARCHIVE_NO_WATCHES");
}

void TestArchiveWindow::cacheDamagedOrStaleIsNeverBelieved_data() {
    QTest::addColumn<QString>("damage");
    QTest::newRow("intact") << "none";
    QTest::newRow("an entry's bytes changed") << "flip";
    QTest::newRow("cut short") << "truncate";
    QTest::newRow("not a cache") << "garbage";
    QTest::newRow("image changed, same size") << "stale";
}

// Lets one window write the name cache, damages it or outdates an image behind it, and then
// expects a second window to answer as find does, which is run anew on the folder.
void TestArchiveWindow::cacheDamagedOrStaleIsNeverBelieved() {
    QFETCH(QString, damage);
    OpenOnce();
    const std::string realFolder = RealFolder();
    const std::string cache = CNameCache::PathFor(m_Cache->Path() + "/QOR", realFolder);
    QVERIFY2(Exists(cache), cache.c_str());
    Bytes bytes = ReadFileBytes(cache);
    // The names of the planted images are where the damage goes: a wrong
    // answer would show there.
    const std::string needle = "Grand Piano";
    // The names stand in the cache as plain bytes, so the planted one can be found there. If it
    // could not, the damage below would hit nothing and the test would prove nothing, hence the
    // check.
    const auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    QVERIFY(at != bytes.end());
    if (damage == "flip") {
        at[0] = 'X'; // "Xrand Piano", checksum unchanged
        WriteFileBytes(cache, bytes);
    } else if (damage == "truncate") {
        // Cuts the file inside the name: "Gra" is the last thing left of it.
        bytes.resize(std::size_t(at - bytes.begin()) + 3);
        WriteFileBytes(cache, bytes);
    } else if (damage == "garbage") {
        // Random bytes of the old length, so the size alone does not give it away.
        WriteFileBytes(cache, RandomBytes(bytes.size(), 9));
    } else if (damage == "stale") {
        // Same size, another name, a later time: the cached names are old.
        PlantName(m_Images[0], "U1.G1.S1", "Grand Organ");
        const std::string path = *m_Archive / "a/0.kx";
        const int fd = ::open(path.c_str(), O_WRONLY);
        QCOMPARE(::pwrite(fd, m_Images[0].data(), m_Images[0].size(), 0), ssize_t(m_Images[0].size()));
        // The first entry is the access time, the second the modification time. The latter is set
        // to a fixed far value, so it differs from the recorded one even if the write falls within
        // the clock's resolution.
        const timespec times[2] = {{0, UTIME_NOW}, {2000000000, 123456789}};
        QVERIFY(::futimens(fd, times) == 0);
        ::close(fd);
    }
    auto window = OpenWindow(Folder());
    auto* search = window->findChild<QLineEdit*>(QStringLiteral("search"));
    // "xrand" finds something only if the changed cache entry is believed, while "grand" would
    // then miss it. "rand" fits the name either way, and "D1" reaches for the generated names.
    for (const char* query : {"grand", "rand", "xrand", "D1"}) {
        search->clear();
        QTest::keyClicks(search, QString::fromLatin1(query));
        Settle(*window);
        const ToolRun find = Tool({"find", query, Q(Folder())});
        QCOMPARE(TableLines(*window), find.out);
    }
}

void TestArchiveWindow::contentSearchesTrustOnlyWholeMatchingBlockRecords_data() {
    QTest::addColumn<QString>("damage");
    QTest::newRow("intact: only the candidates are read") << "none";
    QTest::newRow("a record's hash changed") << "flip";
    QTest::newRow("cut short") << "truncate";
    QTest::newRow("not a record file") << "garbage";
    QTest::newRow("an image changed since its record") << "stale";
}

// A second open of an unchanged archive answers Same as This and
// Duplicates from the block hashes the first one kept: a stat of each image,
// and a read only of those holding a candidate, whose bytes decide; a record
// that is damaged or no longer matches its image is not believed.
void TestArchiveWindow::contentSearchesTrustOnlyWholeMatchingBlockRecords() {
    // Runs through five states of the records kept by the first window, then checks both the
    // answers and how many images had to be read for them.
    QFETCH(QString, damage);
    OpenOnce();
    const std::string realFolder = RealFolder();
    const std::string records = BlockHashes::PathFor(m_Cache->Path() + "/QOR", realFolder);
    QVERIFY2(Exists(records), records.c_str());
    Bytes bytes = ReadFileBytes(records);
    // The damage below needs to know the layout: 16 bytes at the front, then one record of fixed
    // size per image. The two checks stop the test if that no longer holds.
    const std::size_t head = 16, size = sizeof(BlockHashes::Record);
    QCOMPARE((bytes.size() - head) % size, std::size_t(0));
    QCOMPARE((bytes.size() - head) / size, m_Images.size());
    // The image whose record is damaged, or that changes, is read again.
    const std::string other = *m_Archive / "a/1.kx";
    std::size_t extraReads = 0;
    if (damage == "flip") {
        struct stat st;
        QVERIFY(::stat(other.c_str(), &st) == 0);
        bool found = false;
        for (std::size_t at = head; at < bytes.size(); at += size) {
            BlockHashes::Record record;
            std::memcpy(&record, bytes.data() + at, size);
            // Records are matched to the file by inode, as their order in the file is not taken
            // for granted.
            if (record.inode == st.st_ino) {
                // A sound's hash turned into the reference's: believed, it
                // would make a candidate of an item that is not the same.
                const std::size_t sound = offsetof(BlockHashes::Record, hashes);
                // Flips the lowest bit of the first hash byte and leaves the rest of the record as
                // it was, so the record no longer agrees with itself.
                bytes[at + sound] ^= 1;
                found = true;
            }
        }
        QVERIFY(found);
        WriteFileBytes(records, bytes);
        extraReads = 1;
    } else if (damage == "truncate") {
        // Keeps seven whole records and half of the eighth.
        bytes.resize(head + size * 7 + size / 2);
        WriteFileBytes(records, bytes);
    } else if (damage == "garbage") {
        WriteFileBytes(records, RandomBytes(bytes.size(), 11));
    } else if (damage == "stale") {
        // The image read again (its names are new), then its record put
        // back as it was: it no longer matches the file.
        CopyData(m_Images[0], "U1.G1.S1", m_Images[1], "U1.G8.S8");
        const int fd = ::open(other.c_str(), O_WRONLY);
        QCOMPARE(::pwrite(fd, m_Images[1].data(), m_Images[1].size(), 0), ssize_t(m_Images[1].size()));
        const timespec times[2] = {{0, UTIME_NOW}, {2000000000, 123456789}};
        QVERIFY(::futimens(fd, times) == 0);
        ::close(fd);
        OpenOnce();
        WriteFileBytes(records, bytes);
        extraReads = 1;
    }
    const std::string reference = *m_Archive / "a/0.kx";
    // Both runs of the tool come before any permissions are taken away below, because the tool has
    // to read every image to give the answers the window is measured against.
    const ToolRun sameAs = Tool({"find", "--same-as", Q(reference), "U1.G1.S1", Q(Folder())});
    QCOMPARE(sameAs.status, 0);
    const ToolRun dupes = Tool({"dupes", "--json", "--kind", "sound", Q(Folder())});
    QVERIFY(dupes.status == 0 || dupes.status == 1);
    // The images holding a candidate; with intact records nothing else may
    // be read, so nothing else needs to be readable.
    std::vector<std::string> holding;
    for (std::size_t i = 0; i < m_Images.size(); ++i) {
        const char* sub = i < 10 ? "a/" : i < 20 ? "b/" : "b/deep/";
        const std::string path = *m_Archive / (sub + std::to_string(i) + ".kx");
        // With the colon the path is matched as it stands at the head of an output line, up to its
        // end.
        if (sameAs.out.find(path + ":") != std::string::npos)
            holding.push_back(path);
        else if (damage == "none")
            QVERIFY(::chmod(path.c_str(), 0) == 0);
    }
    // Images 0, 5 and 20, and image 1 as well once the shared sound was copied into it.
    QCOMPARE(holding.size(), damage == "stale" ? std::size_t(4) : std::size_t(3));

    auto window = OpenWindow(Folder());
    Settle(*window);
    auto* search = window->findChild<QLineEdit*>(QStringLiteral("search"));
    auto* table = window->findChild<QTableView*>(QStringLiteral("results"));
    auto* sameAsView = window->findChild<QTreeWidget*>(QStringLiteral("sameAs"));
    QTest::keyClicks(search, QStringLiteral("grand piano"));
    Settle(*window);
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Home, Qt::ControlModifier);
    // Same as This is asked for the first row, so that row has to be the reference the tool was
    // given.
    QCOMPARE(window->Results()->index(0, 0).data(CResultModel::PathRole).toByteArray().toStdString(),
             reference);
    QTest::keyClick(table, Qt::Key_E, Qt::ControlModifier);
    QTRY_VERIFY(sameAsView->topLevelItemCount() > 0);
    QCOMPARE(TreeLines(sameAsView), sameAs.out);
    // With garbage or a cut file, many images have no usable record, so the number read for Same
    // as This is left open and just the answers are checked.
    const bool recorded = damage != "garbage" && damage != "truncate";
    // The reference, and each image holding a candidate or without a
    // record, once.
    const bool extraHolds = std::find(holding.begin(), holding.end(), other) != holding.end();
    // Intact gives 1 + 3 = 4 reads. With a flipped record image 1 is read besides, which makes 1 +
    // 3 + 1 = 5. When image 1 is stale it is already among the four holders and must not count
    // twice: 1 + 4 = 5.
    if (recorded)
        QCOMPARE(window->ContentImagesRead(), 1 + holding.size() + (extraHolds ? 0 : extraReads));

    auto* dupesView = window->findChild<QTreeWidget*>(QStringLiteral("dupes"));
    auto* status = window->findChild<QLabel*>(QStringLiteral("dupesStatus"));
    QTest::keyClick(window.get(), Qt::Key_D, Qt::ControlModifier);
    QTRY_VERIFY(status->text().endsWith(QLatin1String("sounds")));
    QCOMPARE(DupesJson(dupesView, QStringLiteral("sound")), dupes.out);
    // Those without a record, then those holding a candidate.
    if (recorded)
        QCOMPARE(window->ContentImagesRead(), holding.size() + extraReads);
    else if (damage == "garbage") // no record at all: every image read
        QCOMPARE(window->ContentImagesRead(), m_Images.size());
}

namespace {

// Groups as dupes prints them.
std::string GroupsText(const std::vector<std::vector<CBlockIndex::Member>>& groups,
                       const std::vector<std::string>& files) {
    // Both results go through this function, so they are compared as readable text. member.file is
    // an index into files, which therefore has to be the same list the search was given.
    std::string out;
    for (const auto& group : groups) {
        for (const CBlockIndex::Member& member : group)
            ArchiveWalk::AppendItemLine(out, files[member.file], member.Address(), member.Name());
        // An empty line closes each group, the last one too, so two groups that were wrongly
        // merged would show as a difference.
        out += '\n';
    }
    return out;
}

} // namespace

void TestArchiveWindow::duplicatesFromRecordsInPassesEqualThoseFromTheBytes_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("includeEmpty");
    // A limit of one byte is less than any share of hashes needs, so it forces the work into more
    // than one pass.
    QTest::addColumn<int>("passBytes"); // 0 for the default: one pass here
    QTest::addColumn<bool>("stale");    // one image changed since its record
    QTest::newRow("sounds, one pass") << "sound" << false << 0 << false;
    QTest::newRow("sounds, in passes") << "sound" << false << 1 << false;
    QTest::newRow("sounds and empty ones, in passes, one unrecorded")
        << "sound" << true << 1 << true;
    QTest::newRow("drums, in passes, one unrecorded") << "drum" << false << 1 << true;
    QTest::newRow("kits, in passes") << "kit" << false << 1 << false;
    QTest::newRow("groups and empty ones, in passes, one unrecorded")
        << "group" << true << 1 << true;
}

// Read in passes, each holding the hashes of one share of the items, the
// records give the groups the bytes give: every equal content falls in one
// pass, and an image without a record has its hashes in every pass.
void TestArchiveWindow::duplicatesFromRecordsInPassesEqualThoseFromTheBytes() {
    QFETCH(QString, kind);
    QFETCH(bool, includeEmpty);
    QFETCH(int, passBytes);
    QFETCH(bool, stale);
    // A kit and a group seen twice, besides the sounds and drums.
    auto copyItem = [](const Bytes& from, const char* fromItem, Bytes& to, const char* toItem) {
        // Copies all that makes a kit or group the same as another. A group is copied as its 8
        // sounds; a kit is copied as its own block and its 128 drums. The names are left alone.
        const CItemAddress& a = At(fromItem);
        const CItemAddress& b = At(toItem);
        auto part = [](const CItemAddress& item, std::size_t k) {
            return item.GetKind() == CItemAddress::Kind::Group
                       ? CItemAddress::Sound(item.GetBank(), item.GetMajor(), k)
                       : CItemAddress::Drum(item.GetBank(), item.GetMajor(), k);
        };
        const std::size_t parts = a.GetKind() == CItemAddress::Kind::Group ? 8 : 128;
        // The kit's own block is copied besides its drums; without it the two kits would still
        // differ. For a group the sounds are all there is to copy here.
        if (a.GetKind() == CItemAddress::Kind::Kit)
            std::memcpy(&to[b.GetDataOffset()], &from[a.GetDataOffset()], a.GetDataSize());
        for (std::size_t k = 0; k < parts; ++k) {
            const CItemAddress pa = part(a, k), pb = part(b, k);
            std::memcpy(&to[pb.GetDataOffset()], &from[pa.GetDataOffset()], pa.GetDataSize());
        }
    };
    copyItem(m_Images[4], "U1.K1", m_Images[6], "U2.K2");
    copyItem(m_Images[8], "U1.G3", m_Images[10], "U2.G9");
    // The changed images are written before OpenOnce, so the records already know the doubled kit
    // and group.
    WriteFileBytes(*m_Archive / "a/6.kx", m_Images[6]);
    WriteFileBytes(*m_Archive / "b/10.kx", m_Images[10]);
    OpenOnce();
    // Changed after OpenOnce and with no window opened since, so the records still describe the
    // old image 1.
    if (stale) {
        // Its new contents join groups of every kind.
        CopyData(m_Images[0], "U1.G1.S1", m_Images[1], "U1.G8.S8");
        CopyData(m_Images[9], "U1.K1.D1", m_Images[1], "U2.K2.D9");
        copyItem(m_Images[8], "U1.G3", m_Images[1], "U1.G4");
        const int fd = ::open((*m_Archive / "a/1.kx").c_str(), O_WRONLY);
        QCOMPARE(::pwrite(fd, m_Images[1].data(), m_Images[1].size(), 0),
                 ssize_t(m_Images[1].size()));
        const timespec times[2] = {{0, UTIME_NOW}, {2000000000, 123456789}};
        QVERIFY(::futimens(fd, times) == 0);
        ::close(fd);
    }
    const std::string records = BlockHashes::PathFor(m_Cache->Path() + "/QOR", RealFolder());
    // The resolved path, as that is the one the window worked with when it wrote the records.
    const std::vector<std::string> operands{RealFolder()};
    const std::vector<std::string> files = ArchiveWalk::ListImages(operands).files;
    QCOMPARE(files.size(), m_Images.size());
    const auto k = kind == QLatin1String("sound")  ? CItemAddress::Kind::Sound
                   : kind == QLatin1String("drum") ? CItemAddress::Kind::Drum
                   : kind == QLatin1String("kit")  ? CItemAddress::Kind::Kit
                                                   : CItemAddress::Kind::Group;
    // The answer from the images' bytes, which serves as the measure for the answer from the
    // records below. Both get the same list of files.
    const ContentSearch::DuplicatesResult bytes = ContentSearch::Duplicates(files, k, includeEmpty);
    const BlockHashes::DuplicatesResult found = BlockHashes::Duplicates(
        {records}, files, k, includeEmpty, static_cast<std::size_t>(passBytes));
    const std::string expected = GroupsText(bytes.groups, files);
    // Two empty answers would be equal as well and prove nothing.
    QVERIFY(!expected.empty());
    QCOMPARE(GroupsText(found.groups, files), expected);
    // One entry per file, each of them empty: no image gave an error.
    QCOMPARE(found.errors, std::vector<std::string>(files.size()));
    // From the records: the one changed since and those holding a
    // candidate were read, not every image.
    QVERIFY2(found.imagesRead < files.size(), std::to_string(found.imagesRead).c_str());
    // A group needs two images here at the least, and both have to be read to confirm it by their
    // bytes; the stale image adds a third.
    QVERIFY(found.imagesRead >= (stale ? 3u : 2u));
}

// Past a file-size limit neither cache file can be written: the old ones
// stay as they were, no temporary is left, and the answers stay right.
void TestArchiveWindow::aCacheThatCannotBeWrittenLeavesTheOldOne() {
    OpenOnce();
    const std::string folder = m_Cache->Path() + "/QOR";
    const std::string names = CNameCache::PathFor(folder, RealFolder());
    const std::string records = BlockHashes::PathFor(folder, RealFolder());
    const Bytes oldNames = ReadFileBytes(names), oldRecords = ReadFileBytes(records);
    // A changed image gives the next window something new to write into both cache files;
    // otherwise they might stay the same for want of news.
    PlantName(m_Images[4], "U1.G1.S1", "Grand Harp");
    SaveAs(*m_Archive / "a/4.kx", m_Images[4]);
    rlimit limit{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &limit) == 0);
    // Lowers the soft limit to 64 KiB and keeps the hard one, so that the old limit can be set
    // again without special rights.
    const rlimit small{64 * 1024, limit.rlim_max};
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it turns
    // into a failed write that the program can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    OpenOnce();
    // Limit and signal are put back before the checks, so a check that fails and leaves the test
    // does not carry them into the next one.
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
    std::signal(SIGXFSZ, oldHandler);
    QCOMPARE(ReadFileBytes(names), oldNames);
    QCOMPARE(ReadFileBytes(records), oldRecords);
    QDir dir(QString::fromStdString(folder));
    // The names and the block records, and nothing else: a temporary file left behind would be a
    // third.
    QCOMPARE(dir.entryList(QDir::Files).size(), 2);
    auto window = OpenWindow(Folder());
    auto* search = window->findChild<QLineEdit*>(QStringLiteral("search"));
    QTest::keyClicks(search, QStringLiteral("grand"));
    Settle(*window);
    // The right answer includes the new "Grand Harp", which the old cache does not know, so the
    // window has to notice that its entry for that image is out of date.
    QCOMPARE(TableLines(*window), Tool({"find", "grand", Q(Folder())}).out);
}

// Holds the reading after five images, so there is a steady middle of a walk to look at, then
// cancels it and opens the folder again.
void TestArchiveWindow::cancelInTheMiddleOfAWalk() {
    qputenv("QOR_ARCHIVE_HOLD_AFTER", "5");
    auto window = OpenWindow(Folder());
    // Needed just while the window starts its reading. Removed here, so that the second OpenFolder
    // below is not held too.
    qunsetenv("QOR_ARCHIVE_HOLD_AFTER");
    auto* progress = window->findChild<QProgressBar*>(QStringLiteral("progress"));
    auto* cancel = window->findChild<QPushButton*>(QStringLiteral("cancel"));
    auto* count = window->findChild<QLabel*>(QStringLiteral("count"));
    QTRY_VERIFY(progress->isVisible() && cancel->isVisible());
    QTRY_COMPARE(progress->value(), 5);
    QCOMPARE(progress->maximum(), 24);
    // What was read so far is searchable while the walk runs.
    QTest::keyClicks(window->findChild<QLineEdit*>(QStringLiteral("search")), QStringLiteral("."));
    // The count names five images and not 24: a search during the walk covers what has been read
    // so far.
    QTRY_VERIFY2(count->text().endsWith(QStringLiteral(" names in 5 images")), qPrintable(count->text()));
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTRY_VERIFY(!window->IsReading());
    QTRY_VERIFY(!progress->isVisible());
    Settle(*window);
    // Cancelling keeps the images already read.
    QCOMPARE(window->Catalog().LiveInPathOrder().size(), std::size_t(5));
    // Opened again, it reads the rest.
    window->OpenFolder(Folder());
    Settle(*window);
    QCOMPARE(window->Catalog().LiveInPathOrder().size(), std::size_t(24));
}

void TestArchiveWindow::aWaitForTheReadingEndsWithItOrAtItsBound_data() {
    QTest::addColumn<QByteArray>("holdAfter");
    QTest::newRow("a read that ends") << QByteArray();
    QTest::newRow("a read held until cancelled") << QByteArray("3");
}

void TestArchiveWindow::aWaitForTheReadingEndsWithItOrAtItsBound() {
    // As qor-archive waits before it loads the window: told of the read's
    // end by the reading thread (a wait left to its bound would outlast the
    // test), or given up at the bound while the read goes on.
    QFETCH(QByteArray, holdAfter);
    if (!holdAfter.isEmpty())
        qputenv("QOR_ARCHIVE_HOLD_AFTER", holdAfter);
    CArchiveReading reading(m_Cache->Path() + "/QOR", std::vector<std::string>{Folder()});
    qunsetenv("QOR_ARCHIVE_HOLD_AFTER");
    // Far longer than a test may run, so the wait below can succeed only if the end of the reading
    // wakes it.
    constexpr auto kForever = std::chrono::hours(24);
    if (!holdAfter.isEmpty()) {
        // The reading is held and cannot end, so this short wait has to run out and say so, while
        // the reading itself goes on.
        QVERIFY(!reading.WaitForReading(std::chrono::milliseconds(20)));
        QVERIFY(reading.IsReading());
        // The counter is atomic because the reading thread raises it while this one looks. Waiting
        // for 3 also makes sure that the cancel comes when three images are in, which the size
        // checked below relies on.
        QTRY_COMPARE(reading.Progress().read.load(), std::size_t(3));
        reading.Cancel();
    }
    QVERIFY(reading.WaitForReading(kForever));
    QVERIFY(!reading.IsReading());
    QCOMPARE(reading.Catalog().LiveInPathOrder().size(),
             holdAfter.isEmpty() ? m_Images.size() : std::size_t(3));
    // Nothing left to read: at once.
    QVERIFY(reading.WaitForReading(kForever));
}

void TestArchiveWindow::aReadingStartedBeforeTheWindowIsShownAndFollowed_data() {
    QTest::addColumn<bool>("readFirst");
    // As qor-archive starts: the folders read while Qt and the window start.
    QTest::newRow("read while the window is made") << false;
    // The whole read over, and a file copied in, before there is a window.
    QTest::newRow("read and changed before the window") << true;
}

// Starts a reading with no window, then hands it to one. The window must show what was read before
// it existed and follow changes made before and after it came.
void TestArchiveWindow::aReadingStartedBeforeTheWindowIsShownAndFollowed() {
    QFETCH(bool, readFirst);
    auto reading = std::make_unique<CArchiveReading>(m_Cache->Path() + "/QOR",
                                                     std::vector<std::string>{Folder()});
    Bytes added = FullImage(600);
    PlantName(added, "U2.G9.S2", "Piano early");
    if (readFirst) {
        QTRY_VERIFY_WITH_TIMEOUT(!reading->IsReading(), 20000);
        QCOMPARE(reading->Catalog().LiveInPathOrder().size(), m_Images.size());
        // Told by the watch only once the window listens.
        WriteFileBytes(*m_Archive / "b/early.kx", added);
    }
    // The window takes the reading over; the local pointer is null from here on.
    CArchiveWindow window(std::move(reading));
    window.show();
    auto* search = window.findChild<QLineEdit*>(QStringLiteral("search"));
    QTRY_VERIFY(search->hasFocus());
    QTest::keyClicks(search, QStringLiteral("piano"));
    Settle(window);
    // The early file reaches the catalog by way of the watch, after the window has begun to
    // listen, so Settle alone could return before it. The wait is for 25 images: the 24 and the
    // new one.
    if (readFirst)
        QTRY_COMPARE_WITH_TIMEOUT(window.Catalog().LiveInPathOrder().size(), m_Images.size() + 1,
                                  5000);
    Settle(window);
    QCOMPARE(TableLines(window), Tool({"find", "piano", Q(Folder())}).out);
    auto* count = window.findChild<QLabel*>(QStringLiteral("count"));
    // "piano" stands in images 0, 3 and 7, and in early.kx as the fourth when that was copied in
    // first.
    QCOMPARE(count->text(), QStringLiteral("%1 names in %2 images")
                                .arg(window.Results()->rowCount())
                                .arg(readFirst ? 4 : 3));
    // Changes after the window came are followed as ever.
    if (!readFirst) {
        WriteFileBytes(*m_Archive / "b/early.kx", added);
        QTRY_COMPARE_WITH_TIMEOUT(window.Results()->rowCount(), 4, 5000);
        Settle(window);
        QCOMPARE(TableLines(window), Tool({"find", "piano", Q(Folder())}).out);
    }
}

// Opens folders in one window, destroys it, and expects a new window to list them from the
// settings, the latest first.
void TestArchiveWindow::recentFoldersSurviveARestart() {
    // Clears what earlier runs or tests may have left, so the list can be compared as a whole.
    QSettings().remove(QStringLiteral("RecentFolders"));
    const std::string a = *m_Archive / "a", b = *m_Archive / "b";
    {
        auto window = OpenWindow(a);
        window->OpenFolder(b);
        window->OpenFolder(a); // again: to the top, not twice
        Settle(*window);
    }
    // Made without OpenWindow, because that would open a folder and so change the list under test.
    auto window = std::make_unique<CArchiveWindow>(m_Cache->Path() + "/QOR");
    window->show();
    QMenu* recent = nullptr;
    // The menu is found by its title, where "&" marks the letter for the keyboard; a changed title
    // has to be changed here too.
    for (QMenu* menu : window->findChildren<QMenu*>())
        if (menu->title() == QStringLiteral("&Recent Folders"))
            recent = menu;
    QVERIFY(recent);
    QStringList texts;
    for (QAction* action : recent->actions())
        texts << action->text();
    // The menu shows resolved paths, so the expected ones are resolved as well. This matters where
    // the temporary folder is reached through a symbolic link.
    auto real = [](const std::string& path) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        const QString text = QString::fromUtf8(resolved);
        std::free(resolved);
        return text;
    };
    QCOMPARE(texts, (QStringList{"&1 " + real(a), "&2 " + real(b)}));
    // The second entry opens its folder: the fourteen images in b and b/deep.
    recent->actions().at(1)->trigger();
    Settle(*window);
    QCOMPARE(window->Catalog().LiveInPathOrder().size(), std::size_t(14));
}

void TestArchiveWindow::droppedFoldersOpen() {
    // A folder whose name is not UTF-8, and a file, which is not a folder.
    const std::string odd = *m_Archive / "b\xE9t\xE9";
    QVERIFY(::rename((*m_Archive / "b").c_str(), odd.c_str()) == 0);
    auto window = std::make_unique<CArchiveWindow>(m_Cache->Path() + "/QOR");
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QMimeData data;
    // The list is built as bytes, as another program would hand it over, so that each E9 travels
    // as %E9. The slash is exempt from the encoding to keep the path a path, and each entry ends
    // in CR LF as text/uri-list asks.
    const QByteArray uris = "file://" + QByteArray::fromStdString(odd).toPercentEncoding("/") +
                            "\r\nfile://" +
                            QByteArray::fromStdString(*m_Archive / "a/0.kx").toPercentEncoding("/") +
                            "\r\n";
    data.setData(QStringLiteral("text/uri-list"), uris);
    const QPoint at(40, 40);
    // A drop is preceded by an enter event that the target has to accept, so both are sent in that
    // order and both are checked.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(window.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(window.get(), &drop);
    QVERIFY(drop.isAccepted());
    Settle(*window);
    // The folder, read by its own bytes; the file was not opened as a folder.
    const std::vector<std::uint32_t> live = window->Catalog().LiveInPathOrder();
    // Ten images straight in the renamed folder and four in deep below it. Had the dropped file
    // been opened instead, there would be one.
    QCOMPARE(live.size(), std::size_t(14));
    QVERIFY(window->Catalog().At(live.front()).path.find("b\xE9t\xE9/") != std::string::npos);
}

void TestArchiveWindow::aFileOpenedOutrightIsShownByItsName() {
    // As find takes a file named outright, whatever its name.
    const std::string file = *m_Archive / "a/3.image";
    QVERIFY(::rename((*m_Archive / "a/3.kx").c_str(), file.c_str()) == 0);
    auto window = OpenWindow(file);
    auto* search = window->findChild<QLineEdit*>(QStringLiteral("search"));
    QTest::keyClicks(search, QStringLiteral("grand piano"));
    Settle(*window);
    QCOMPARE(window->Results()->rowCount(), 1);
    // For a file opened by itself the column shows the bare name, with no folder before it.
    QCOMPARE(window->Results()->index(0, CResultModel::File).data().toString(), QStringLiteral("3.image"));
    const ToolRun find = Tool({"find", "grand piano", Q(file)});
    std::string real = file;
    if (char* resolved = ::realpath(file.c_str(), nullptr)) {
        real = resolved;
        std::free(resolved);
    }
    std::string expected = find.out;
    // find prints the path as it was given and the window the resolved one. One row was found, so
    // swapping the first file.size() characters for the resolved path makes the two comparable.
    QCOMPARE(TableLines(*window), expected.replace(0, file.size(), real));
}

void TestArchiveWindow::openStartsTheEditorWithSelect_data() {
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<QByteArray>("fileName"); // a/7.kx renamed so
    QTest::newRow("Enter") << false << QByteArray("7.kx");
    QTest::newRow("double-click") << true << QByteArray("7.kx");
    QTest::newRow("a file name that is not UTF-8") << false << QByteArray("caf\xE9 7.kx");
}

// Starts the editor from a found row and checks the exact arguments it gets: the file, --select
// and the item.
void TestArchiveWindow::openStartsTheEditorWithSelect() {
    QFETCH(bool, doubleClick);
    QFETCH(QByteArray, fileName);
    const std::string file = *m_Archive / ("a/" + fileName.toStdString());
    QVERIFY(::rename((*m_Archive / "a/7.kx").c_str(), file.c_str()) == 0);
    // A stand-in editor that writes down how it was started.
    const std::string stub = *m_Scratch / "editor";
    const std::string told = *m_Scratch / "told";
    {
        // The script writes its arguments one per line into a .part file and then moves it to its
        // final name. The test waits for that name, so it cannot read a file that is half written.
        const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + told + ".part\"\nmv \"" +
                                   told + ".part\" \"" + told + "\"\n";
        WriteFileBytes(stub, Bytes(script.begin(), script.end()));
        ::chmod(stub.c_str(), 0700);
    }
    // Names the program to start in place of the real editor. Set before the window is made and
    // removed once the stub has answered.
    qputenv("QOR_ARCHIVE_EDITOR", QByteArray::fromStdString(stub));
    auto window = OpenWindow(Folder());
    auto* search = window->findChild<QLineEdit*>(QStringLiteral("search"));
    auto* table = window->findChild<QTableView*>(QStringLiteral("results"));
    QTest::keyClicks(search, QStringLiteral("pianos"));
    Settle(*window);
    QCOMPARE(window->Results()->rowCount(), 1);
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Home, Qt::ControlModifier);
    if (doubleClick) {
        // Column 3 is the name. A click goes to a point in the viewport, so the next line makes
        // sure that the cell can be seen there.
        const QRect cell = table->visualRect(window->Results()->index(0, 3));
        QVERIFY2(table->viewport()->rect().contains(cell.center()), "the row is not shown");
        // A double-click as the system delivers it: a click, then the
        // second press as a double-click.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    } else {
        QTest::keyClick(table, Qt::Key_Return);
    }
    // The editor is a process of its own, so its answer has to be waited for.
    QTRY_VERIFY_WITH_TIMEOUT(Exists(told), 10000);
    qunsetenv("QOR_ARCHIVE_EDITOR");
    const Bytes said = ReadFileBytes(told);
    // The file's own bytes, whatever they are.
    QCOMPARE(std::string(said.begin(), said.end()), file + "\n--select\nU1.G2\n");
}

// Provides main with a QApplication, which widgets need, and runs the slots of the class. As the
// class with Q_OBJECT is declared in a .cpp, the code moc makes for it has to be included below.
QTEST_MAIN(TestArchiveWindow)
#include "tst_archivewindow.moc"
