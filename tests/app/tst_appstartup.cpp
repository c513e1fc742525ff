// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up from the command line, the caption, the recent-file list and its
// persistence and merge with other copies, the save offer before New, Open
// and closing, Save As, files dropped on the main window, message boxes as
// plain text, and file names that are not UTF-8.

#include "AppFixture.h"

#include "document/core/ImageFile.h"
#include "document/core/RamImage.h"
#include "shell/NativePath.h"
#include "view/print/PrintSupport.h"

#include <QAbstractItemView>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPrinter>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>
#include <QtTest>
#include <cstring>
#include <dirent.h>

using namespace apptest;

namespace {

// The recent-file entries the File menu shows, in order, with their ids.
QStringList RecentMenuTexts(const RunningApp& running) {
    // Walks the ids from ID_FILE_MRU_FILE1 to ID_FILE_MRU_FILE4 as one unbroken range and leaves
    // out hidden actions, so a list of two files gives two texts. A disabled entry gets "
    // (grayed)" added, which lets a comparison tell the placeholder of an empty list from a real
    // entry.
    QStringList texts;
    for (int id = ID_FILE_MRU_FILE1; id <= ID_FILE_MRU_FILE4; ++id) {
        QAction* action = running.Action(id);
        if (action && action->isVisible())
            texts << action->text() + (action->isEnabled() ? "" : " (grayed)");
    }
    return texts;
}

// The names in folder dir, as bytes: QDir would decode them lossily.
QSet<QByteArray> NativeNames(const QByteArray& dir) {
    // A set, because readdir promises no order. A folder that cannot be opened gives an empty set,
    // so a comparison with the expected names fails instead of the test stopping here.
    QSet<QByteArray> names;
    if (DIR* folder = ::opendir(dir.constData())) {
        // The entry belongs to the directory stream and may be overwritten by the next readdir, so
        // its name is copied into a QByteArray before the loop goes on. The two dot entries are
        // dropped because they stand for folders, not for files a test wrote.
        while (const dirent* entry = ::readdir(folder))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names << QByteArray(entry->d_name);
        ::closedir(folder);
    }
    return names;
}

} // namespace

// Start-up, the recent-file list, saving, dropping and file names, tested on a whole application.
// Each test builds a RunningApp, whose constructor already runs the start-up, and then checks the
// window, the document, the disk or the exit code. A function with a _data partner runs once for
// each row, with init and cleanup around every row.
class TestAppStartup : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noArgumentStartsUntitled();
    void fileArgumentOpensIt();
    void unopenableFileEndsStartUp_data();
    void unopenableFileEndsStartUp();
    void printFormPrintsWithoutShowingTheWindow_data();
    void printFormPrintsWithoutShowingTheWindow();
    void printToMissingPrinterFails();
    void selectOptionSelectsTheItem_data();
    void selectOptionSelectsTheItem();
    void selectOptionRefusals_data();
    void selectOptionRefusals();

    void fiveOpenedFilesLeaveTheFourMostRecent();
    void recentFilesSurviveARestart();
    void reopeningMovesToTheTop_data();
    void reopeningMovesToTheTop();
    void recentEntryOpensItsFile();
    void goneRecentEntryIsReportedAndRemoved();
    void recentFilesMergeWithAnotherCopy();

    void saveOfferBeforeCommands_data();
    void saveOfferBeforeCommands();
    void saveAsAddsTheDefaultExtension_data();
    void saveAsAddsTheDefaultExtension();
    void saveOfUntitledActsAsSaveAs();

    void droppedFiles_data();
    void droppedFiles();

    void messageBoxesShowPlainText_data();
    void messageBoxesShowPlainText();

    void nativePathKeepsEveryByte_data();
    void nativePathKeepsEveryByte();
    void fileNameThatIsNotUtf8_data();
    void fileNameThatIsNotUtf8();
    void saveAsOfferedNameThatIsNotUtf8();

private:
    // Made by init and destroyed by cleanup, so it is null while the _data functions run. Tests
    // keep their RunningApp in local variables, which are gone before cleanup removes the sandbox
    // from under them.
    std::unique_ptr<Sandbox> m_pSandbox;
};

// Runs before every test and every data row. Settings are cleared because the recent-file list is
// kept in them, and an entry left by one test would shift the numbered entries that another one
// expects.
void TestAppStartup::init() {
    m_pSandbox = std::make_unique<Sandbox>();
    m_pSandbox->ClearSettings();
}

// Also runs after a test that returned early from a failed check. The hooks must be emptied here
// because some of them capture local variables of the test by reference, and those no longer exist
// once the test has returned.
void TestAppStartup::cleanup() {
    SetFileDialogHook({});
    SetMessageBoxHook({});
    m_pSandbox.reset();
}

void TestAppStartup::noArgumentStartsUntitled() {
    RunningApp running;
    QVERIFY(running.started);
    CMainFrame* frame = running.Frame();
    QVERIFY(frame);
    QVERIFY(frame->isVisible());
    QCOMPARE(frame->windowTitle(), QString("Untitled - QOR"));
    QCOMPARE(running.Doc()->GetPathName(), QString());
    // An untitled document still shows both banks as top-level items; selectOptionSelectsTheItem
    // relies on the same layout when it takes topLevelItem(0) or topLevelItem(1).
    QCOMPARE(running.View()->topLevelItemCount(), 2);
    QCOMPARE(frame->centralWidget(), running.View());
    // Drops are taken once start-up is over.
    QVERIFY(frame->acceptDrops());
    // The desktop knows the type after every start.
    QVERIFY(QFile::exists(m_pSandbox->Data() + "/applications/qor.desktop"));
}

// WriteImage gets the name of the first group along with the path. Finding that name in the tree
// shows that the contents were loaded, which the caption and the path alone would not.
void TestAppStartup::fileArgumentOpensIt() {
    const QString path = WriteImage(m_pSandbox->File("bank.kx"), "Strings");
    RunningApp running({path});
    QVERIFY(running.started);
    QVERIFY(running.Frame()->isVisible());
    QCOMPARE(running.Frame()->windowTitle(), QString("bank.kx - QOR"));
    QCOMPARE(running.Doc()->GetPathName(), path);
    QCOMPARE(running.FirstGroupLabel(), QString("Strings"));
    QVERIFY(!running.Doc()->IsModified());
}

void TestAppStartup::unopenableFileEndsStartUp_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("contents"); // empty: no file at all
    QTest::addColumn<QString>("message");

    QTest::newRow("missing file") << "missing.kx" << QByteArray() << "missing.kx";
    // Here the file exists and can be read, but its 28 bytes are no complete image, so the failure
    // comes from loading and not from opening. Both rows must end the same way.
    QTest::newRow("too short to be an image")
        << "short.kx" << QByteArray("QOR SOUND RAM S0 and no more") << "short.kx";
}

void TestAppStartup::unopenableFileEndsStartUp() {
    QFETCH(QString, name);
    QFETCH(QByteArray, contents);
    QFETCH(QString, message);
    const QString path = m_pSandbox->File(name);
    if (!contents.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    // The answer has to be queued before RunningApp is made, because the message box comes up
    // inside its constructor and would otherwise wait there for a user.
    DialogAnswerer answers;
    answers.Then(QMessageBox::Ok);
    RunningApp running({path});
    QVERIFY(!running.started);
    QCOMPARE(answers.Seen(), 1);
    // value(0) gives an empty string when no text was recorded, so the check fails cleanly where
    // an index would go out of range.
    QVERIFY2(answers.Texts().value(0).contains(message), qPrintable(answers.Texts().join('|')));
    // No main window was left, shown or not.
    QVERIFY(!running.app->GetMainWnd());
    // GetMainWnd() being null does not prove that the window object is gone, so the top-level
    // widgets of the application are searched for a QMainWindow as well.
    for (QWidget* widget : QApplication::topLevelWidgets())
        QVERIFY2(!qobject_cast<QMainWindow*>(widget), "a frame window survived");
    QVERIFY(running.Exit() != 0);
}

void TestAppStartup::printFormPrintsWithoutShowingTheWindow_data() {
    QTest::addColumn<bool>("named");  // the file on the command line
    QTest::addColumn<bool>("chosen"); // else: chosen in the Open dialog, or cancelled
    QTest::newRow("file named") << true << false;
    // A launcher's Print action starts it without a file.
    QTest::newRow("no file: chosen in the Open dialog") << false << true;
    QTest::newRow("no file: the Open dialog cancelled") << false << false;
}

void TestAppStartup::printFormPrintsWithoutShowingTheWindow() {
    QFETCH(bool, named);
    QFETCH(bool, chosen);
    const QString path = WriteImage(m_pSandbox->File("print.kx"), "Pads");
    const QString pdf = m_pSandbox->File("print.pdf");
    // The default printer of this run is a PDF file.
    AfxGetSharedPrinter().setOutputFileName(pdf);
    // The printer is shared by the whole process, and the .pdf file name above switches it to PDF
    // output. The guard puts the native format back on every way out, including the early return
    // of a failed check, so that later tests do not print into this sandbox.
    const auto restore =
        qScopeGuard([] { AfxGetSharedPrinter().setOutputFormat(QPrinter::NativeFormat); });
    DialogAnswerer answers;
    QString caption;
    if (!named)
        answers.Then([&](QWidget* widget) {
            // A failed QVERIFY in here returns from the lambda alone: the failure is recorded, but
            // the test function runs on. The captured locals are used by reference, which holds
            // because they outlive the RunningApp made below.
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            QVERIFY2(dialog, "expected the Open dialog");
            caption = dialog->windowTitle();
            if (!chosen) {
                QTest::keyClick(dialog, Qt::Key_Escape);
                return;
            }
            // "fileNameEdit" is the object name Qt gives the name field of its own file dialog. A
            // native desktop dialog has no such child, so this works with Qt's dialog only.
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            QVERIFY(name);
            name->setText(path);
            QTest::keyClick(name, Qt::Key_Return);
        });

    RunningApp running(named ? QStringList{"--print", path} : QStringList{"--print"});
    QVERIFY(!running.started); // printed (or not), then the program ends
    QTRY_VERIFY(answers.Done());
    QCOMPARE(answers.Seen(), named ? 0 : 1); // asked only for a file not named
    if (!named)
        QCOMPARE(caption, QStringLiteral("Open"));
    QVERIFY(!running.app->GetMainWnd() || !running.app->GetMainWnd()->isVisible());
    // The value of chosen counts only when no file was named. Named gives true and exit code 0,
    // chosen in the dialog gives the same, and cancelled gives false, exit code 1 and no PDF file
    // at all.
    const bool printed = named || chosen;
    QCOMPARE(running.Exit(), printed ? 0 : 1);
    QFile out(pdf);
    QCOMPARE(out.exists(), printed);
    if (printed) {
        QVERIFY(out.open(QIODevice::ReadOnly));
        // A PDF file begins with these five bytes, so this tells real output from an empty or
        // foreign file of the same name.
        QVERIFY(out.read(5) == "%PDF-");
    }
}

// Expects one message that names the printer, then exit code 1, the code a cancelled Open dialog
// gives too. Arguments that cannot be used together give 2 instead, as selectOptionRefusals
// checks.
void TestAppStartup::printToMissingPrinterFails() {
    const QString path = WriteImage(m_pSandbox->File("print.kx"), "Pads");
    DialogAnswerer answers;
    answers.Then(QMessageBox::Ok);
    RunningApp running({"--print-to", "No Such Printer 7", path});
    QVERIFY(!running.started);
    QVERIFY(!running.app->GetMainWnd() || !running.app->GetMainWnd()->isVisible());
    QCOMPARE(answers.Seen(), 1);
    QVERIFY(answers.Texts().value(0).contains("No Such Printer 7"));
    QCOMPARE(running.Exit(), 1);
}

void TestAppStartup::selectOptionSelectsTheItem_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("bank");
    QTest::addColumn<QList<int>>("path"); // children below the bank's item
    // Item names count from 1 and tree positions from 0. U1.G3 is therefore bank 0, child 2, and
    // the S5 of the next row is child 4 below that.
    QTest::newRow("group") << "U1.G3" << 0 << QList<int>{2};
    QTest::newRow("sound, lower case") << "u1.g3.s5" << 0 << QList<int>{2, 4};
    QTest::newRow("last sound of bank 2") << "U2.G16.S8" << 1 << QList<int>{15, 7};
    // Kits follow the sixteen groups among the children of a bank: G16 is child 15, K1 is child 16
    // and K2 is child 17. A drum has no item of its own here, so naming D100 of K2 must select the
    // kit.
    QTest::newRow("kit") << "U2.K1" << 1 << QList<int>{16};
    QTest::newRow("drum: its kit") << "U1.K2.D100" << 0 << QList<int>{17};
}

void TestAppStartup::selectOptionSelectsTheItem() {
    QFETCH(QString, item);
    QFETCH(int, bank);
    QFETCH(QList<int>, path);
    const QString file = WriteImage(m_pSandbox->File("select.kx"), "Pads");
    RunningApp running({file, "--select", item});
    QVERIFY(running.started);
    QVERIFY(running.ShowAndActivate());
    CQORView* view = running.View();
    QVERIFY(view);
    QTreeWidgetItem* expected = view->topLevelItem(bank);
    for (int child : path)
        expected = expected->child(child);
    QCOMPARE(view->currentItem(), expected);
    QVERIFY(expected->isSelected());
    QCOMPARE(view->selectedItems().size(), 1);
    // An item can be current while a parent is collapsed and hides it, so each ancestor up to the
    // bank's item is checked. Without this a failure of the viewport check below would not show
    // its cause.
    for (QTreeWidgetItem* parent = expected->parent(); parent; parent = parent->parent())
        QVERIFY(parent->isExpanded());
    // Scrolled into view: the row lies inside the viewport.
    QTRY_VERIFY(view->viewport()->rect().contains(view->visualItemRect(expected)));
}

// "@FILE" stands in for the path of an image. The rows are built before init has made the sandbox,
// so the real path is not known yet and the test fills it in.
void TestAppStartup::selectOptionRefusals_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no file") << QStringList{"--select", "U1.G1"};
    QTest::newRow("no such item") << QStringList{"@FILE", "--select", "U3.G1"};
    QTest::newRow("not an item") << QStringList{"@FILE", "--select", "sound one"};
    QTest::newRow("with printing") << QStringList{"--print", "@FILE", "--select", "U1.G1"};
}

void TestAppStartup::selectOptionRefusals() {
    QFETCH(QStringList, arguments);
    const QString file = WriteImage(m_pSandbox->File("select.kx"), "Pads");
    arguments.replaceInStrings("@FILE", file);
    RunningApp running(arguments);
    QVERIFY(!running.started);
    // Exit code 2 marks a refused command line, apart from the 1 of a print run that failed or was
    // cancelled. All four rows must be refused for the same reason class: the item cannot be
    // selected with these arguments.
    QCOMPARE(running.Exit(), 2);
}

void TestAppStartup::fiveOpenedFilesLeaveTheFourMostRecent() {
    RunningApp running;
    QVERIFY(running.started);
    // Empty list: the grayed placeholder.
    QCOMPARE(RecentMenuTexts(running), QStringList{"Recent File (grayed)"});

    QStringList paths;
    // Each file name also serves as the name of the first group, so the images differ in content
    // as well as in path.
    for (const char* name : {"a.kx", "b.kx", "c.kx", "d.kx", "e.kx"}) {
        paths << WriteImage(m_pSandbox->File(name), name);
        QVERIFY(running.Frame()->OpenDocumentFile(paths.last()));
    }
    // The list holds four full paths, newest first. After a to e have been opened, paths[4] (e.kx)
    // leads, paths[1] (b.kx) is last and a.kx has dropped out.
    QCOMPARE(running.app->GetRecentFileList(),
             (QStringList{paths[4], paths[3], paths[2], paths[1]}));
    // The menu shows just the file name behind a numbered mnemonic, because these files were
    // opened from one folder; the full paths stay in the list.
    QCOMPARE(RecentMenuTexts(running), (QStringList{"&1 e.kx", "&2 d.kx", "&3 c.kx", "&4 b.kx"}));
    for (int id = ID_FILE_MRU_FILE1; id <= ID_FILE_MRU_FILE4; ++id)
        QCOMPARE(running.Action(id)->statusTip(), QString("Open this document"));
}

void TestAppStartup::recentFilesSurviveARestart() {
    QStringList paths;
    {
        RunningApp running;
        for (const char* name : {"one.kx", "two.kx", "three.kx"}) {
            paths << WriteImage(m_pSandbox->File(name), name);
            QVERIFY(running.Frame()->OpenDocumentFile(paths.last()));
        }
        QCOMPARE(running.Exit(), 0);
    }
    // The first copy has been ended and destroyed by now, so this one has to build its list from
    // what the first stored. The order must survive too: three.kx, opened last, comes first.
    RunningApp again;
    QVERIFY(again.started);
    QCOMPARE(again.app->GetRecentFileList(), (QStringList{paths[2], paths[1], paths[0]}));
    QCOMPARE(RecentMenuTexts(again), (QStringList{"&1 three.kx", "&2 two.kx", "&3 one.kx"}));
}

void TestAppStartup::reopeningMovesToTheTop_data() {
    QTest::addColumn<QString>("how"); // how the first file is named the second time

    QTest::newRow("same path") << "same";
    QTest::newRow("through a symbolic link") << "link";
    QTest::newRow("with dot segments") << "dots";
}

void TestAppStartup::reopeningMovesToTheTop() {
    QFETCH(QString, how);
    const QString first = WriteImage(m_pSandbox->File("first.kx"), "First");
    const QString second = WriteImage(m_pSandbox->File("second.kx"), "Second");
    QString again = first;
    if (how == "link") {
        again = m_pSandbox->File("link.kx");
        QVERIFY(QFile::link(first, again));
    } else if (how == "dots") {
        // Climbs out of the sandbox's folder and straight back into it, so the text of the path
        // differs from first while the file is the same.
        again = m_pSandbox->File("../files/./first.kx");
    }

    RunningApp running;
    QVERIFY(running.Frame()->OpenDocumentFile(first));
    QVERIFY(running.Frame()->OpenDocumentFile(second));
    QVERIFY(running.Frame()->OpenDocumentFile(again));
    // Opening first, second and then first again under another name must leave two entries, not
    // three. The top entry is compared by canonical path, since either spelling of the file would
    // be right there; second was opened under one name only and is compared as text.
    const QStringList list = running.app->GetRecentFileList();
    QCOMPARE(list.size(), 2);
    QCOMPARE(QFileInfo(list[0]).canonicalFilePath(), QFileInfo(first).canonicalFilePath());
    QCOMPARE(list[1], second);
}

void TestAppStartup::recentEntryOpensItsFile() {
    const QString older = WriteImage(m_pSandbox->File("older.kx"), "Older");
    const QString newer = WriteImage(m_pSandbox->File("newer.kx"), "Newer");
    RunningApp running;
    QVERIFY(running.Frame()->OpenDocumentFile(older));
    QVERIFY(running.Frame()->OpenDocumentFile(newer));
    QVERIFY(running.ShowAndActivate());

    // Chosen from the real File menu.
    QMenu* file = running.Frame()->menuBar()->actions().at(0)->menu();
    // popup() returns at once, unlike exec(), so the test can go on to find the entry's place in
    // the open menu and click it.
    file->popup(running.Frame()->mapToGlobal(QPoint(0, 0)));
    QVERIFY(QTest::qWaitForWindowExposed(file));
    QAction* entry = running.Action(ID_FILE_MRU_FILE2);
    QCOMPARE(entry->text(), QString("&2 older.kx"));
    QTest::mouseClick(file, Qt::LeftButton, {}, file->actionGeometry(entry).center());

    QTRY_COMPARE(running.Doc()->GetPathName(), older);
    QCOMPARE(running.FirstGroupLabel(), QString("Older"));
    QCOMPARE(running.Frame()->windowTitle(), QString("older.kx - QOR"));
    QCOMPARE(running.app->GetRecentFileList(), (QStringList{older, newer}));
}

void TestAppStartup::goneRecentEntryIsReportedAndRemoved() {
    const QString gone = WriteImage(m_pSandbox->File("gone.kx"), "Gone");
    const QString kept = WriteImage(m_pSandbox->File("kept.kx"), "Kept");
    RunningApp running;
    QVERIFY(running.Frame()->OpenDocumentFile(gone));
    QVERIFY(running.Frame()->OpenDocumentFile(kept));
    QVERIFY(QFile::remove(gone));

    DialogAnswerer answers;
    answers.Then(QMessageBox::Ok);
    // The list is kept.kx, then gone.kx, so the second entry is the deleted file. Choosing it must
    // cost one message and the entry, while the document that is open stays as it was.
    running.Action(ID_FILE_MRU_FILE2)->trigger();
    QCOMPARE(answers.Seen(), 1);
    QVERIFY2(answers.Texts().value(0).contains("gone.kx"), qPrintable(answers.Texts().join('|')));
    QCOMPARE(running.app->GetRecentFileList(), QStringList{kept});
    QCOMPARE(RecentMenuTexts(running), QStringList{"&1 kept.kx"});
    QCOMPARE(running.Doc()->GetPathName(), kept);
}

void TestAppStartup::recentFilesMergeWithAnotherCopy() {
    QStringList old;
    {
        RunningApp first;
        for (const char* name : {"old1.kx", "old2.kx"}) {
            old << WriteImage(m_pSandbox->File(name), name);
            QVERIFY(first.Frame()->OpenDocumentFile(old.last()));
        }
        QCOMPARE(first.Exit(), 0);
    }

    RunningApp running;
    // Newest first: old2.kx, then old1.kx. Opening mine.kx below moves old2.kx to the second
    // place, which is why ID_FILE_MRU_FILE2 is the entry that gets reported and removed.
    QCOMPARE(running.app->GetRecentFileList(), (QStringList{old[1], old[0]}));
    const QString mine = WriteImage(m_pSandbox->File("mine.kx"), "Mine");
    QVERIFY(running.Frame()->OpenDocumentFile(mine));
    // old2 is gone: reported and taken off this copy's list.
    QVERIFY(QFile::remove(old[1]));
    DialogAnswerer answers;
    answers.Then(QMessageBox::Ok);
    running.Action(ID_FILE_MRU_FILE2)->trigger();
    QCOMPARE(answers.Seen(), 1);

    // Meanwhile another copy opened its file and ended, storing its list.
    const QString theirs = WriteImage(m_pSandbox->File("theirs.kx"), "Theirs");
    {
        // Plays the other copy by writing its list straight into the settings: theirs.kx, old2.kx,
        // old1.kx. This must happen before running ends, so that its own list, by then mine.kx and
        // old1.kx, meets a stored one that has changed since it was read.
        QSettings other(AppTitle(), AppTitle());
        other.beginGroup("Recent File List");
        other.setValue("File1", theirs);
        other.setValue("File2", old[1]);
        other.setValue("File3", old[0]);
    }

    QCOMPARE(running.Exit(), 0);
    RunningApp again;
    // This copy's file first, the other's kept, the removed one still out.
    QCOMPARE(again.app->GetRecentFileList(), (QStringList{mine, theirs, old[0]}));
}

void TestAppStartup::saveOfferBeforeCommands_data() {
    QTest::addColumn<QString>("command"); // New, Open, Close, Exit
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("goesOn");

    // Four commands with three answers each make twelve rows. Yes saves and goes on, No goes on
    // without saving, and Cancel does neither.
    for (const char* command : {"New", "Open", "Close", "Exit"}) {
        QTest::addRow("%s, Yes", command) << command << int(QMessageBox::Yes) << true << true;
        QTest::addRow("%s, No", command) << command << int(QMessageBox::No) << false << true;
        QTest::addRow("%s, Cancel", command)
            << command << int(QMessageBox::Cancel) << false << false;
    }
}

void TestAppStartup::saveOfferBeforeCommands() {
    QFETCH(QString, command);
    QFETCH(int, answer);
    QFETCH(bool, saved);
    QFETCH(bool, goesOn);

    const QString path = WriteImage(m_pSandbox->File("edited.kx"), "Before");
    const QString other = WriteImage(m_pSandbox->File("other.kx"), "Other");
    RunningApp running({path});
    QVERIFY(running.ShowAndActivate());
    // An edit that only a save writes.
    running.Doc()->m_Banks[0].m_Groups[0].m_Name = "After";
    // The name was written straight into the bank data, past the document's commands, so the
    // modified flag is raised by hand; the save offer depends on it.
    running.Doc()->SetModifiedFlag(true);
    // Serves the Open rows, which ask for a file once the save offer is settled. A request for a
    // name to save under would get an empty string, because a document that has a path must be
    // saved there without asking.
    SetFileDialogHook([other](bool open, const QString&) { return open ? other : QString(); });

    DialogAnswerer answers;
    answers.Then(static_cast<QMessageBox::StandardButton>(answer));
    if (command == "New")
        QTest::keyClick(running.View(), Qt::Key_N, Qt::ControlModifier);
    else if (command == "Open")
        QTest::keyClick(running.View(), Qt::Key_O, Qt::ControlModifier);
    else if (command == "Close")
        running.Frame()->close();
    else
        running.Action(ID_APP_EXIT)->trigger();

    QCOMPARE(answers.Seen(), 1);
    QCOMPARE(answers.Texts().value(0), QString("Save changes to edited.kx?"));
    // Read back from the disk, not from the document, which says "After" in all three cases.
    QCOMPARE(FirstGroupNameInFile(path), std::string(saved ? "After" : "Before"));

    CQORDoc* doc = running.Doc();
    // After Cancel nothing may have changed: the edit is still unsaved, the same file is open and
    // the window is still there, even for Close and Exit.
    if (!goesOn) {
        QVERIFY(doc->IsModified());
        QCOMPARE(doc->GetPathName(), path);
        QVERIFY(running.Frame()->isVisible());
        return;
    }
    if (command == "New") {
        QCOMPARE(running.Frame()->windowTitle(), QString("Untitled - QOR"));
        QVERIFY(!doc->IsModified());
    } else if (command == "Open") {
        QCOMPARE(doc->GetPathName(), other);
        QCOMPARE(running.FirstGroupLabel(), QString("Other"));
    } else {
        QVERIFY(!running.Frame()->isVisible());
    }
}

void TestAppStartup::saveAsAddsTheDefaultExtension_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");

    // The extension is added in upper case and only to a name without one; songs.kx and songs.bak
    // must come through untouched.
    QTest::newRow("no extension") << "songs"
                                  << "songs.KX";
    QTest::newRow("lower-case extension kept") << "songs.kx"
                                               << "songs.kx";
    QTest::newRow("other extension kept") << "songs.bak"
                                          << "songs.bak";
}

void TestAppStartup::saveAsAddsTheDefaultExtension() {
    QFETCH(QString, typed);
    QFETCH(QString, written);
    const QString path = WriteImage(m_pSandbox->File("start.kx"), "Start");
    RunningApp running({path});
    QVERIFY(running.ShowAndActivate());

    // The real Save As dialog, the name typed into it.
    const QString folder = QFileInfo(path).absolutePath();
    DialogAnswerer answers;
    answers.Then([&](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        QVERIFY2(dialog, "expected the Save As dialog");
        // The typed name is relative, so the dialog is first moved to the sandbox's folder.
        // Otherwise the file would land wherever the dialog happened to open.
        dialog->setDirectory(folder);
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(name);
        // Set, not typed: the completer would offer start.kx.
        name->setText(typed);
        QTest::keyClick(name, Qt::Key_Return);
    });
    running.Action(ID_FILE_SAVE_AS)->trigger();
    QTRY_VERIFY(answers.Done());
    // No message box text was recorded, so the save raised neither an error nor a question on top
    // of the dialog.
    QCOMPARE(answers.Texts(), QStringList());

    const QString target = folder + "/" + written;
    QVERIFY2(QFile::exists(target), qPrintable(target));
    // The exact size shows that a whole image was written, which the existence of the file alone
    // would not.
    QCOMPARE(QFileInfo(target).size(), qint64(RamLayout::kImageMinSize));
    QCOMPARE(running.Doc()->GetPathName(), target);
    QCOMPARE(running.Frame()->windowTitle(), written + " - QOR");
    QCOMPARE(running.app->GetRecentFileList().value(0), target);
}

void TestAppStartup::saveOfUntitledActsAsSaveAs() {
    RunningApp running;
    QVERIFY(running.ShowAndActivate());
    const QString target = m_pSandbox->File("fresh");
    int asked = 0;
    // Returns a name without an extension, yet fresh.KX must be written. The extension is
    // therefore added after the name has been chosen and does not depend on the dialog.
    SetFileDialogHook([&](bool open, const QString&) {
        ++asked;
        return open ? QString() : target;
    });
    QTest::keyClick(running.View(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(asked, 1);
    QVERIFY(QFile::exists(target + ".KX"));
    QCOMPARE(running.Frame()->windowTitle(), QString("fresh.KX - QOR"));
}

void TestAppStartup::droppedFiles_data() {
    QTest::addColumn<QStringList>("names"); // files in the sandbox, or URLs
    QTest::addColumn<bool>("modified");
    // The accepted column is about the drag event, not about the outcome: in the last row the drop
    // is taken and the document still stays, because the save offer comes after the drop.
    QTest::addColumn<int>("answer"); // to the save offer, when modified
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("opened"); // empty: the document stays

    QTest::newRow("one file") << QStringList{"dropped.kx"} << false << 0 << true << "dropped.kx";
    QTest::newRow("two files: the first opens")
        << QStringList{"dropped.kx", "second.kx"} << false << 0 << true << "dropped.kx";
    QTest::newRow("a web address is refused")
        << QStringList{"https://example.invalid/x.kx"} << false << 0 << false << "";
    QTest::newRow("modified, No: opens")
        << QStringList{"dropped.kx"} << true << int(QMessageBox::No) << true << "dropped.kx";
    QTest::newRow("modified, Cancel: stays")
        << QStringList{"dropped.kx"} << true << int(QMessageBox::Cancel) << true << "";
}

void TestAppStartup::droppedFiles() {
    QFETCH(QStringList, names);
    QFETCH(bool, modified);
    QFETCH(int, answer);
    QFETCH(bool, accepted);
    QFETCH(QString, opened);

    const QString start = WriteImage(m_pSandbox->File("start.kx"), "Start");
    QList<QUrl> urls;
    // A name with "://" is used as a URL as it stands. Any other is written as an image whose
    // first group bears the file's name, so the tree shows which of several dropped files was
    // opened.
    for (const QString& name : names) {
        if (name.contains("://")) {
            urls << QUrl(name);
        } else {
            urls << QUrl::fromLocalFile(WriteImage(m_pSandbox->File(name), name.toStdString()));
        }
    }
    RunningApp running({start});
    QVERIFY(running.ShowAndActivate());
    if (modified)
        running.Doc()->SetModifiedFlag(true);

    // Dropped over the tree: the nearest widget that takes drops is the frame.
    QWidget* target = running.View()->viewport();
    // Climbs from the viewport as Qt does when it delivers a drag. The events below are sent
    // directly, without a real drag, so the test has to find the receiving widget itself; if a
    // child began to take drops, the comparison would fail.
    while (target && !target->acceptDrops() && !target->isWindow())
        target = target->parentWidget();
    QCOMPARE(target, static_cast<QWidget*>(running.Frame()));
    const QPoint at = running.View()->viewport()->mapTo(target, QPoint(20, 20));

    QMimeData data;
    data.setUrls(urls);
    DialogAnswerer answers;
    if (modified)
        answers.Then(static_cast<QMessageBox::StandardButton>(answer));
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    // A widget that refuses the enter event gets no drop from Qt, so there is nothing more to
    // send.
    if (!accepted)
        return;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QVERIFY(drop.isAccepted());

    if (opened.isEmpty()) {
        QTRY_COMPARE(answers.Seen(), 1);
        // Gives an open that was wrongly started time to happen. Checked at once, the path could
        // still be the old one and the test would pass by mistake.
        QTest::qWait(50);
        QCOMPARE(running.Doc()->GetPathName(), start);
        QVERIFY(running.Doc()->IsModified());
    } else {
        QTRY_COMPARE(running.Doc()->GetPathName(), m_pSandbox->File(opened));
        QCOMPARE(running.FirstGroupLabel(), opened);
        QCOMPARE(answers.Seen(), modified ? 1 : 0);
    }
}

void TestAppStartup::messageBoxesShowPlainText_data() {
    QTest::addColumn<QString>("how"); // what brings up the box
    QTest::addColumn<QString>("name"); // the file name inside its text

    // Each name holds a tag and an entity that rich text would swallow: this one would appear as a
    // bold "bold" and "&.kx". Its closing tag has a slash, which no single file name can contain,
    // but the file is meant to be missing; the other two names are written to disk and have no
    // slash.
    QTest::newRow("missing file on the command line") << "command line"
                                                       << "<b>bold</b>&amp;.kx";
    QTest::newRow("the save offer") << "save offer" << "<big>offer&lt;.kx";
    QTest::newRow("a recent file that is gone") << "recent" << "<u>gone&amp;.kx";
}

void TestAppStartup::messageBoxesShowPlainText() {
    QFETCH(QString, how);
    QFETCH(QString, name);
    const QString path = m_pSandbox->File(name);

    QString shown;
    bool plain = false;
    DialogAnswerer answers;
    answers.Then([&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        QVERIFY(box);
        auto* label = box->findChild<QLabel*>("qt_msgbox_label");
        QVERIFY(label);
        // text() returns the same string whether or not the label treats it as markup, so the
        // formats are what prove plain display. The label is found by the object name Qt gives it
        // and is checked along with the box, since it does the drawing.
        plain = box->textFormat() == Qt::PlainText && label->textFormat() == Qt::PlainText;
        shown = label->text();
        // button() gives null for a button the box lacks. Cancel is tried first because the save
        // offer has it, and cancelling leaves the document modified, as checked below; the error
        // boxes have OK.
        QAbstractButton* button = box->button(QMessageBox::Cancel);
        if (!button)
            button = box->button(QMessageBox::Ok);
        QTest::mouseClick(button, Qt::LeftButton);
    });

    if (how == "command line") {
        RunningApp running({path});
        QVERIFY(!running.started);
    } else if (how == "save offer") {
        RunningApp running({WriteImage(path, "Marked")});
        QVERIFY(running.started);
        running.Doc()->SetModifiedFlag(true);
        running.Action(ID_FILE_NEW)->trigger();
        QVERIFY(running.Doc()->IsModified()); // cancelled
    } else {
        RunningApp running;
        QVERIFY(running.Frame()->OpenDocumentFile(WriteImage(path, "Gone")));
        QVERIFY(running.Frame()->OpenDocumentFile(WriteImage(m_pSandbox->File("kept.kx"), "Kept")));
        QVERIFY(QFile::remove(path));
        running.Action(ID_FILE_MRU_FILE2)->trigger();
    }
    QCOMPARE(answers.Seen(), 1);
    QVERIFY(plain);
    QVERIFY2(shown.contains(name), qPrintable(shown));
}

void TestAppStartup::nativePathKeepsEveryByte_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown"); // as the eye sees it

    const QString r(QChar::ReplacementCharacter);
    QTest::newRow("ASCII") << QByteArray("/tmp/a.kx") << "/tmp/a.kx";
    // A two-byte and a four-byte sequence. The second lies beyond U+FFFF and becomes a surrogate
    // pair in a QString, which must not be mistaken for bytes that could not be decoded.
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9 \xf0\x9f\x8e\xb9.kx")
                           << QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x8e\xb9.kx");
    QTest::newRow("Latin-1") << QByteArray("caf\xe9.kx") << "caf" + r + ".kx";
    // 0xC3 announces one continuation byte and "(" is none, so 0xC3 alone is replaced and the
    // bracket is kept.
    QTest::newRow("sequence cut by ASCII") << QByteArray("x\xc3(.kx") << "x" + r + "(.kx";
    QTest::newRow("sequence cut at the end") << QByteArray("x\xe2\x82") << "x" + r + r;
    QTest::newRow("stray continuation byte") << QByteArray("\x80x") << r + "x";
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // escape before it. 0xC0 0xAF is a two-byte form of "/", which UTF-8 forbids, so it must not
    // turn into a path separator.
    QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf" "b") << "a" + r + r + "b";
    // What a lenient decoder would take for the carried bytes themselves.
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xb3\xa9") << r + r + r;
    // These four bytes would work out to 0x110000, one past the last code point, so each of them
    // counts as undecodable.
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << r + r + r + r;
    // This is valid UTF-8 for U+FFFD. It looks just like the Latin-1 row on screen, but must
    // return as its own three bytes and not as 0xE9.
    QTest::newRow("the replacement character itself")
        << QByteArray("caf\xef\xbf\xbd.kx") << "caf" + r + ".kx";
}

void TestAppStartup::nativePathKeepsEveryByte() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    // The carried form must give back exactly the bytes it came from, while the displayed form may
    // lose them: two rows here show the same text for different bytes. Paths that go to the disk
    // therefore have to use AfxToNative, never AfxForDisplay.
    const QString carried = AfxFromNative(bytes);
    QCOMPARE(AfxToNative(carried), bytes);
    QCOMPARE(AfxForDisplay(carried), shown);
    // Valid UTF-8 is carried as the text it is.
    if (QString::fromUtf8(bytes).toUtf8() == bytes)
        QCOMPARE(carried, QString::fromUtf8(bytes));
    // The made-absolute path keeps them too.
    QCOMPARE(AfxToNative(AfxAbsolutePath(carried)).endsWith(bytes), true);
}

void TestAppStartup::fileNameThatIsNotUtf8_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("route"); // how the window is given the file
    // Beside it the file that a lossy decoding of its name would name.
    QTest::addColumn<bool>("decoy");

    for (const char* route : {"command line", "drop", "recent file after a restart"})
        QTest::addRow("Latin-1, %s", route) << QByteArray("caf\xe9.kx") << route << true;
    QTest::newRow("bytes never in UTF-8, drop") << QByteArray("\xff\xfe.kx") << "drop" << true;
    // 0xED 0xB3 0xA9 would decode to U+DCE9, a lone surrogate. UTF-8 does not allow that, so the
    // three bytes are three bad ones.
    QTest::newRow("encoded surrogate, command line")
        << QByteArray("\xed\xb3\xa9.kx") << "command line" << true;
    // The dialog lists names decoded, so it cannot tell the two apart: alone
    // in its folder the file is found again by its decoded name.
    QTest::newRow("Latin-1, Open dialog") << QByteArray("caf\xe9.kx") << "Open dialog" << false;
    QTest::newRow("two bad bytes, Open dialog")
        << QByteArray("\xe9t\xe9.kx") << "Open dialog" << false;
}

void TestAppStartup::fileNameThatIsNotUtf8() {
    QFETCH(QByteArray, name);
    QFETCH(QString, route);
    QFETCH(bool, decoy);
    // The window must open, list and save the file it was given, never the
    // decoy that the decoded name would name.
    const QByteArray dir = QFile::encodeName(m_pSandbox->File(""));
    const QByteArray native = dir + name;
    // Decoding replaces the bad byte and encoding writes the replacement out: caf, 0xE9, .kx
    // becomes caf, 0xEF 0xBF 0xBD, .kx. Code that lets a path pass through plain text would end up
    // at this name.
    const QByteArray decoyPath = dir + QString::fromUtf8(name).toUtf8();
    // Guards the rows themselves: for a name in valid UTF-8 both paths would be equal and the test
    // would prove nothing.
    QVERIFY(native != decoyPath);
    auto banks = std::make_unique<CBankArray>();
    (*banks)[0].m_Groups[0].m_Name = "Native";
    SaveImageFile(native.toStdString(), *banks);
    QSet<QByteArray> names{name};
    if (decoy) {
        (*banks)[0].m_Groups[0].m_Name = "Decoy";
        SaveImageFile(decoyPath.toStdString(), *banks);
        names << decoyPath.mid(dir.size());
    }
    const QString path = AfxFromNative(native);
    const QString shownName = QString::fromUtf8(name);
    // Any message (a failed open) is an answer, not a wait.
    QStringList told;
    SetMessageBoxHook(
        [&told](const QString& text, QMessageBox::StandardButtons, QMessageBox::Icon) {
            told << text;
            return QMessageBox::Ok;
        });

    // Held by pointer because each route builds the application at its own moment and with its own
    // arguments, and because it is destroyed before the settings are read at the end. It is
    // declared after told, so the text list outlives it.
    std::unique_ptr<RunningApp> running;
    if (route == "command line") {
        running = std::make_unique<RunningApp>(QStringList{path});
    } else if (route == "drop") {
        running = std::make_unique<RunningApp>();
        QVERIFY(running->ShowAndActivate());
        QMimeData data;
        // As a desktop sends it: the name's bytes percent-encoded.
        data.setUrls({QUrl::fromEncoded("file://" + native.toPercentEncoding("/"))});
        // Sent to the frame directly; that a drop over the tree reaches the frame is checked in
        // droppedFiles.
        const QPoint at(20, 20);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(running->Frame(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(running->Frame(), &drop);
        QTRY_COMPARE(running->FirstGroupLabel(), QString("Native"));
    } else if (route == "Open dialog") {
        running = std::make_unique<RunningApp>();
        // What Qt's dialog gives back for the file chosen.
        SetFileDialogHook([&native](bool, const QString&) { return QFile::decodeName(native); });
        running->Action(ID_FILE_OPEN)->trigger();
    } else {
        {
            // The first copy opens the file and ends, so the path makes the trip through the
            // stored settings before the second copy opens it from its menu.
            RunningApp first;
            QVERIFY(first.Frame()->OpenDocumentFile(path));
            QCOMPARE(first.Exit(), 0);
        }
        running = std::make_unique<RunningApp>();
        QCOMPARE(RecentMenuTexts(*running), QStringList{"&1 " + shownName});
        running->Action(ID_FILE_MRU_FILE1)->trigger();
    }
    QVERIFY(running->started);
    QCOMPARE(told, QStringList());
    QCOMPARE(running->FirstGroupLabel(), QString("Native"));
    QCOMPARE(AfxToNative(running->Doc()->GetPathName()), native);
    // Only what is shown gives up the bytes.
    QCOMPARE(running->Frame()->windowTitle(), shownName + " - QOR");
    QCOMPARE(RecentMenuTexts(*running), QStringList{"&1 " + shownName});

    // Saved into the same file; the decoy is untouched and nothing is added.
    running->Doc()->m_Banks[0].m_Groups[0].m_Name = "Saved";
    running->Doc()->SetModifiedFlag(true);
    QVERIFY(running->Frame()->OnFileSave());
    auto read = std::make_unique<CBankArray>();
    // Read through the original bytes, past the application, to see what really reached the disk.
    LoadImageFile(native.toStdString(), *read);
    QCOMPARE((*read)[0].m_Groups[0].m_Name, std::string("Saved"));
    if (decoy) {
        LoadImageFile(decoyPath.toStdString(), *read);
        QCOMPARE((*read)[0].m_Groups[0].m_Name, std::string("Decoy"));
    }
    // Compares the names as bytes. A save under a decoded name would show up here as an extra
    // entry, even if the contents checked above were right.
    QCOMPARE(NativeNames(dir), names);

    // Stored with its bytes for the next start.
    QCOMPARE(running->Exit(), 0);
    running.reset();
    QSettings settings(AppTitle(), AppTitle());
    QCOMPARE(AfxToNative(AfxFromNative(settings.value("Recent File List/File1").toByteArray())),
             native);
}

// The dialog can offer just the decoded name, with the bad byte replaced. Accepting it unchanged
// must still save into the file that is open, not into a new one named like the text in the field.
void TestAppStartup::saveAsOfferedNameThatIsNotUtf8() {
    const QByteArray dir = QFile::encodeName(m_pSandbox->File(""));
    const QByteArray native = dir + "caf\xe9.kx";
    auto banks = std::make_unique<CBankArray>();
    SaveImageFile(native.toStdString(), *banks);
    RunningApp running({AfxFromNative(native)});
    QVERIFY(running.ShowAndActivate());
    running.Doc()->m_Banks[0].m_Groups[0].m_Name = "Saved";
    running.Doc()->SetModifiedFlag(true);

    // The real dialog, its offered name taken as it is.
    QString offered;
    DialogAnswerer answers;
    answers.Then([&](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        QVERIFY2(dialog, "expected the Save As dialog");
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(name);
        offered = name->text();
        QTest::keyClick(name, Qt::Key_Return);
    });
    running.Action(ID_FILE_SAVE_AS)->trigger();
    QTRY_VERIFY(answers.Done());
    QCOMPARE(answers.Texts(), QStringList());

    QCOMPARE(offered, QString::fromUtf8("caf\xe9.kx"));
    auto read = std::make_unique<CBankArray>();
    LoadImageFile(native.toStdString(), *read);
    QCOMPARE((*read)[0].m_Groups[0].m_Name, std::string("Saved"));
    // One name, with its original byte, is left in the folder, so the offered text was not taken
    // literally.
    QCOMPARE(NativeNames(dir), QSet<QByteArray>{"caf\xe9.kx"});
    QCOMPARE(AfxToNative(running.Doc()->GetPathName()), native);
}

// The tests share one process and one QApplication, so the hooks, the printer and the settings
// last from one test to the next unless they are put back.
QTEST_MAIN(TestAppStartup)
#include "tst_appstartup.moc"
