// SPDX-License-Identifier: GPL-3.0-or-later
// The image document in the main frame on real files: open, save, new and
// their failures, with the message boxes recorded by the test's prompts (and
// once shown for real and closed by the test).

#include "document/core/ImageFile.h"
#include "document/core/RamImage.h"
#include "document/core/SaveJournal.h"
#include "document/QORDoc.h"
#include "shell/Prompts.h"
#include "base/FileException.h"
#include "app/MainFrm.h"
#include "app/QOR.h"
#include "app/Resources.h"
#include "shell/RecentFileList.h"
#include "tests/common/TestPrompts.h"
#include "tests/common/XdgSandbox.h"
#include "view/QORView.h"
#include "tests/common/TestBanks.h"
#include "tests/common/TestFiles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDirIterator>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <csignal>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// One message box as the hook in init saw it. Text, buttons and icon are all kept, so a test can
// tell a plain report from a question as well as check the wording.
struct Box {
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon;
};
// A report: OK, with the warning icon.
bool IsReport(const Box& box) {
    // Both comparisons are exact: a box with OK and a second button is no report, nor is one with
    // OK alone and no icon, such as the one for a read-only image.
    return box.buttons == QMessageBox::Ok && box.icon == QMessageBox::Warning;
}

using qortest::IsRoot;

// The helpers that work on bytes take a std::string, so the path goes through QFile::encodeName,
// the same encoding Qt uses for its own file calls. Both sides then name the same file when the
// folder has characters outside ASCII.
std::string Native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

} // namespace

// Runs a real main frame on files in a temporary folder that lasts for one test. The hooks set in
// init feed the recorders below, and a test compares four things after each action: the boxes, the
// document's state, the recent list and the bytes on disk. Banks are told apart by seed, so a test
// gives the disk, the memory and any second file different seeds to show where the contents came
// from.
class TestDocument : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls init and cleanup around every test function, and around every row of one that
    // has rows, so neither banks nor boxes carry over from one row to the next.
    void init();
    void cleanup();

    void opensACompleteImage();
    // QtTest pairs a slot ending in _data with the test of the same name and runs the test once
    // per row. Renaming one of the two without the other breaks the pair, and QFETCH then finds no
    // data.
    void failedOpenChangesNothing_data();
    void failedOpenChangesNothing();
    void saveThenReopenGivesEverythingBack();
    void saveAsAddsTheDefaultExtension();
    void failedSaveChangesNothing_data();
    void failedSaveChangesNothing();
    void saveExceptionIsReportedOnce();
    void newAfterOpenKeepsTheBanksUntitled();
    void firstOpenOfAMissingFileLeavesNoFrame();
    void modifiedDocumentOffersToSave_data();
    void modifiedDocumentOffersToSave();
    void realMessageBoxShowsTheReport_data();
    void realMessageBoxShowsTheReport();
    void titleAndFlagSignals();
    void saveAsksBeforeOverwritingAChangedFile_data();
    void saveAsksBeforeOverwritingAChangedFile();
    void failedOpenKeepsTheCheckForChanges();
    void folderNotFlushedLeavesTheDocumentModified();
    void openPutsBackASaveCutShort();
    void saveWaitsBrieflyForAnotherSaver_data();
    void saveWaitsBrieflyForAnotherSaver();

private:
    QString Path(const QString& name) const { return m_Dir->filePath(name); }
    // An image of seed's banks at name, 262,144 bytes.
    QString MakeImage(const QString& name, unsigned seed) {
        // The name may contain a folder, as in "dropbox/bank.kx", but that folder has to exist
        // already. An earlier file at the path gets the new contents.
        const QString path = Path(name);
        qortest::WriteFileBytes(Native(path), qortest::FullImage(seed));
        return path;
    }
    CQORDoc* Doc() const { return m_pFrame->GetDocument(); }
    CQORView* View() const { return m_pFrame->GetActiveView(); }
    // How often the view was filled from the document since init.
    int InitialUpdates() const { return int(m_pUpdates->count()); }
    // Builds the banks that belong to the seed and compares; an empty string means equal,
    // otherwise the text says what differs and shows up in the failed QCOMPARE. This relies on
    // FullImage(seed) and FillRandom with the same seed and tagged names describing the same
    // banks, which opensACompleteImage checks through a real open.
    QString BanksDiffer(const CBankArray& banks, unsigned seed) const {
        CBankArray want;
        qortest::FillRandom(want, seed, qortest::Names::Tagged);
        return QString::fromStdString(qortest::BanksDiffer(banks, want));
    }

    std::unique_ptr<QTemporaryDir> m_Dir;
    // Declared before the frame, which adds to this very list, so that it is destroyed after the
    // frame.
    CRecentFileList m_Recent{4};
    std::unique_ptr<CMainFrame> m_pFrame;
    // Counts the resets of the view's model. It refers to an object inside the frame, so it is
    // made after the frame and dropped before it.
    std::unique_ptr<QSignalSpy> m_pUpdates;
    // In the order they came up. Tests check the number as well as the text, so a second report of
    // the same failure is noticed.
    QList<Box> m_Boxes;
    QList<QMessageBox::StandardButton> m_Answers; // given in turn; OK once they run out
    // One entry per file dialog, "open " or "save " followed by the path or title it started with.
    QList<QString> m_Prompts;
    // What the file dialog gives back; empty stands for a cancelled dialog.
    QString m_DialogAnswer;
};

void TestDocument::init() {
    m_Dir = std::make_unique<QTemporaryDir>();
    // QVERIFY returns from the function when it fails, so no frame is made on a folder that could
    // not be created.
    QVERIFY(m_Dir->isValid());
    m_Boxes.clear();
    m_Answers.clear();
    m_Prompts.clear();
    m_DialogAnswer.clear();
    // The hooks go in before the frame exists, so nothing the frame asks can open a real window
    // and wait for a user.
    qortest::SetMessageBoxHook([this](const QString& text, QMessageBox::StandardButtons buttons,
                                      QMessageBox::Icon icon) {
        m_Boxes.append({text, buttons, icon});
        // A test that expects a question must queue its answer. Once the queue is empty the hook
        // says OK, which is neither Yes, No nor Cancel.
        return m_Answers.isEmpty() ? QMessageBox::Ok : m_Answers.takeFirst();
    });
    qortest::SetFileDialogHook([this](bool open, const QString& initial) {
        m_Prompts.append(QString(open ? "open " : "save ") + initial);
        return m_DialogAnswer;
    });
    // The list is replaced before the frame is built on it, so paths from the test before are
    // gone.
    m_Recent = CRecentFileList(4);
    m_pFrame = std::make_unique<CMainFrame>(m_Recent);
    // The spy starts after the frame is complete, so resets during its construction do not count
    // and the first open brings the count to 1.
    m_pUpdates = std::make_unique<QSignalSpy>(View()->model(), &QAbstractItemModel::modelReset);
}

void TestDocument::cleanup() {
    // The spy goes first, then the frame, and only then the hooks: the frame is destroyed while
    // the recorders are still in place.
    m_pUpdates.reset();
    m_pFrame.reset();
    qortest::SetMessageBoxHook(nullptr);
    qortest::SetFileDialogHook(nullptr);
    // Tests take permissions away from files and folders. The owner's rights are given back here,
    // because a folder that cannot be read or written cannot be emptied when the QTemporaryDir
    // removes it. Hidden entries are included for the same reason.
    QDirIterator it(m_Dir->path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Through a link it would be the link's target that changed, even a device.
        const QString path = it.next();
        // The case in this document is null.kx, a link to /dev/null: run as root, setting
        // permissions through it would change the device itself.
        if (!it.fileInfo().isSymLink())
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    m_Dir.reset();
}

void TestDocument::opensACompleteImage() {
    const QString path = MakeImage("bank one.kx", 1);
    // The name has a space in it, so a path that is split or quoted on the way to the document or
    // its title would show below.
    QVERIFY(m_pFrame->OpenDocumentFile(path));

    QCOMPARE(BanksDiffer(Doc()->m_Banks, 1), QString());
    QCOMPARE(Doc()->GetPathName(), path);
    QCOMPARE(Doc()->GetTitle(), QString("bank one.kx"));
    QVERIFY(!Doc()->IsModified());
    // Save As offers the document's files.
    QCOMPARE(DocumentFilter().NameFilters(), (QStringList{"QOR Files (*.kx)", "All Files (*)"}));
    // The suffix is in capitals although the filter pattern is not; saveAsAddsTheDefaultExtension
    // depends on this when it expects "fresh.KX".
    QCOMPARE(DocumentFilter().suffix, QString("KX"));
    QCOMPARE(View()->GetDocument(), Doc());
    // One open fills the view once; a second fill would mean that the tree was built twice.
    QCOMPARE(InitialUpdates(), 1);
    QCOMPARE(m_pFrame->centralWidget(), View());
    QVERIFY(m_pFrame->isVisible());
    QCOMPARE(m_Recent.Paths(), QStringList{path});
    QCOMPARE(m_Boxes.size(), 0);
}

void TestDocument::failedOpenChangesNothing_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message"); // %1: the path
    QTest::addColumn<int>("icon"); // with OK alone
    QTest::addColumn<bool>("permissions"); // needs an unprivileged user

    // QFETCH needs the exact type of the column, here int, so the icon is held as a number and not
    // as the enum.
    const int report = QMessageBox::Warning;
    // The one row whose box has no icon and does not name the path. The spaces at both ends belong
    // to the text and are compared too.
    QTest::newRow("read-only image") << "readonly.kx"
                                     << " File Open Failed " << int(QMessageBox::NoIcon) << true;
    QTest::newRow("unreadable image") << "noaccess.kx"
                                      << "Cannot open %1: Permission denied." << report << true;
    QTest::newRow("missing path") << "missing.kx"
                                  << "Cannot open %1: No such file or directory." << report
                                  << false;
    QTest::newRow("directory") << "folder.kx"
                               << "Cannot open %1: Is a directory." << report << false;
    // Neither may hold the window up: a FIFO without a writer, a device without an end.
    QTest::newRow("FIFO") << "fifo.kx"
                          << "Cannot open %1: not a regular file." << report << false;
    // The name is a link made by the test, so the check for a regular file has to look at what the
    // link leads to and not at the link.
    QTest::newRow("device") << "null.kx"
                            << "Cannot open %1: not a regular file." << report << false;
    QTest::newRow("short file")
        << "short.kx"
        << "%1 is not a complete sound RAM image: 1,000 bytes, at least 261,992 expected." << report
        << false;
    QTest::newRow("empty file")
        << "empty.kx"
        << "%1 is not a complete sound RAM image: 0 bytes, at least 261,992 expected." << report
        << false;
    // The boundary from below: 261,991 is one less than the smallest size accepted. The images of
    // MakeImage have 262,144 bytes, 152 more than needed, so a size above the minimum opens as
    // well.
    QTest::newRow("one byte short")
        << "almost.kx"
        << "%1 is not a complete sound RAM image: 261,991 bytes, at least 261,992 expected."
        << report << false;
}

void TestDocument::failedOpenChangesNothing() {
    QFETCH(QString, name);
    QFETCH(QString, message);
    QFETCH(int, icon);
    QFETCH(bool, permissions);
    if (permissions && IsRoot())
        QSKIP("root ignores file permissions; run the tests as an unprivileged user");
    // All the files are made for every row, and the row then picks one by name. They hold seed 2
    // and the open document seed 1, so even a partly loaded file would show in the banks.
    MakeImage("readonly.kx", 2);
    QVERIFY(QFile::setPermissions(Path("readonly.kx"), QFile::ReadOwner | QFile::ReadGroup));
    MakeImage("noaccess.kx", 2);
    // An empty permission set takes away the owner's read right too, which is what makes the open
    // itself fail.
    QVERIFY(QFile::setPermissions(Path("noaccess.kx"), QFileDevice::Permissions()));
    QVERIFY(QDir(m_Dir->path()).mkdir("folder.kx"));
    QCOMPARE(::mkfifo(QFile::encodeName(Path("fifo.kx")).constData(), 0600), 0);
    QCOMPARE(::symlink("/dev/null", QFile::encodeName(Path("null.kx")).constData()), 0);
    const std::vector<std::uint8_t> image = qortest::FullImage(2);
    qortest::WriteFileBytes(Native(Path("short.kx")), {image.begin(), image.begin() + 1000});
    qortest::WriteFileBytes(Native(Path("empty.kx")), {});
    qortest::WriteFileBytes(Native(Path("almost.kx")), {image.begin(), image.begin() + 261991});
    const QString earlier = MakeImage("earlier.kx", 1);
    // A good document has to be open first, since the test is about what survives the failure.
    // This open accounts for the single view update and the single recent path expected at the
    // end.
    QVERIFY(m_pFrame->OpenDocumentFile(earlier));

    const QString path = Path(name);
    QVERIFY(!m_pFrame->OpenDocumentFile(path));

    QCOMPARE(m_Boxes.size(), 1);
    // QString::arg prints a warning when there is no place marker to fill, so the text without %1
    // is used as it is.
    QCOMPARE(m_Boxes[0].text, message.contains("%1") ? message.arg(path) : message);
    QCOMPARE(m_Boxes[0].buttons, QMessageBox::Ok);
    QCOMPARE(int(m_Boxes[0].icon), icon);
    QCOMPARE(BanksDiffer(Doc()->m_Banks, 1), QString());
    QCOMPARE(Doc()->GetPathName(), earlier);
    QCOMPARE(Doc()->GetTitle(), QString("earlier.kx"));
    QVERIFY(!Doc()->IsModified());
    // Still the one update from earlier.kx: the failed open has not refilled the view.
    QCOMPARE(InitialUpdates(), 1);
    QCOMPARE(m_Recent.Paths(), QStringList{earlier});
}

void TestDocument::saveThenReopenGivesEverythingBack() {
    const QString path = MakeImage("bank.kx", 1);
    QVERIFY(m_pFrame->OpenDocumentFile(path));
    // The banks are changed directly, behind the document's back, so the flag has to be set by
    // hand.
    qortest::FillRandom(Doc()->m_Banks, 2, qortest::Names::Tagged);
    Doc()->SetModifiedFlag();
    // The open has put the path in the list. Taking it out makes its return below proof that the
    // save added it.
    m_Recent.Remove(0);

    QVERIFY(m_pFrame->OnFileSave());

    QCOMPARE(m_Boxes.size(), 0);
    QVERIFY(m_Prompts.isEmpty());
    QVERIFY(!Doc()->IsModified());
    QCOMPARE(Doc()->GetPathName(), path);
    QCOMPARE(m_Recent.Paths(), QStringList{path});
    // The whole image is written back, 262,144 bytes, and not just the 261,992 that an open
    // requires.
    QCOMPARE(QFileInfo(path).size(), qint64(262144));

    // Seed 3 goes into memory without the modified flag, so the reopen asks nothing. Finding seed
    // 2 afterwards shows that the same path was read from disk again and not taken as already
    // open.
    qortest::FillRandom(Doc()->m_Banks, 3, qortest::Names::Tagged);
    QVERIFY(m_pFrame->OpenDocumentFile(path));
    QCOMPARE(BanksDiffer(Doc()->m_Banks, 2), QString());
    QVERIFY(!Doc()->IsModified());
}

void TestDocument::saveAsAddsTheDefaultExtension() {
    // An empty path asks for a new document, which has no path of its own; a plain save must
    // therefore go through the file dialog.
    QVERIFY(m_pFrame->OpenDocumentFile(QString()));
    qortest::FillRandom(Doc()->m_Banks, 4, qortest::Names::Tagged);
    Doc()->SetModifiedFlag();
    m_DialogAnswer = Path("fresh");

    QVERIFY(m_pFrame->OnFileSave());

    QCOMPARE(m_Prompts, QStringList{"save Untitled"});
    const QString saved = Path("fresh.KX");
    QCOMPARE(Doc()->GetPathName(), saved);
    QCOMPARE(Doc()->GetTitle(), QString("fresh.KX"));
    QVERIFY(!Doc()->IsModified());
    CBankArray back;
    LoadImageFile(Native(saved), back);
    QCOMPARE(BanksDiffer(back, 4), QString());
    // The extension is added before anything is written, so no file is left under the name as it
    // was typed.
    QVERIFY(!QFileInfo::exists(Path("fresh")));

    // Cancelling the dialog saves nothing and keeps the flag.
    Doc()->SetModifiedFlag();
    m_DialogAnswer.clear();
    QVERIFY(!m_pFrame->OnFileSaveAs());
    QVERIFY(Doc()->IsModified());
    // With a path known, the dialog starts from the full path, where the untitled document offered
    // its title.
    QCOMPARE(m_Prompts.last(), "save " + saved);
    QCOMPARE(m_Boxes.size(), 0);
}

void TestDocument::failedSaveChangesNothing_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("permissions");
    // The reasons are the system's own error texts except for the FIFO, whose type is refused
    // without any failed system call to report.
    QTest::newRow("missing folder") << "missing/bank.kx"
                                    << "No such file or directory" << false;
    QTest::newRow("path is a folder") << "folder"
                                      << "Is a directory" << false;
    QTest::newRow("read-only file") << "readonly.kx"
                                    << "Permission denied" << true;
    // Save As onto a FIFO: neither blocks waiting for a reader nor writes into it.
    QTest::newRow("FIFO") << "fifo.kx"
                          << "not a regular file" << false;
}

void TestDocument::failedSaveChangesNothing() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QFETCH(bool, permissions);
    if (permissions && IsRoot())
        QSKIP("root ignores file permissions; run the tests as an unprivileged user");
    const QString path = MakeImage("bank.kx", 1);
    QVERIFY(QDir(m_Dir->path()).mkdir("folder"));
    MakeImage("readonly.kx", 2);
    QVERIFY(QFile::setPermissions(Path("readonly.kx"), QFile::ReadOwner));
    QCOMPARE(::mkfifo(QFile::encodeName(Path("fifo.kx")).constData(), 0600), 0);
    const std::vector<std::uint8_t> readonlyBefore =
        qortest::ReadFileBytes(Native(Path("readonly.kx")));
    // The document comes from bank.kx and each row saves it somewhere else, so a failure must
    // leave it attached to bank.kx.
    QVERIFY(m_pFrame->OpenDocumentFile(path));
    qortest::FillRandom(Doc()->m_Banks, 3, qortest::Names::Tagged);
    Doc()->SetModifiedFlag();
    // Taken after all the files are made and just before the save, so that a temporary file or
    // journal left behind by the failed save makes the trees differ.
    const std::vector<std::string> before = qortest::Tree(Native(m_Dir->path()));
    // With the list empty, a count of 0 at the end shows that the failed target was not added.
    m_Recent.Remove(0);

    const QString target = Path(name);
    // DoSave takes the target directly, so no file dialog comes into it and the box is the only
    // one expected.
    QVERIFY(!m_pFrame->DoSave(target));

    QCOMPARE(m_Boxes.size(), 1);
    QCOMPARE(m_Boxes[0].text, "Cannot open " + target + ": " + reason + ".");
    QVERIFY(Doc()->IsModified());
    QCOMPARE(Doc()->GetPathName(), path);
    QCOMPARE(m_Recent.GetCount(), 0);
    QVERIFY(qortest::Tree(Native(m_Dir->path())) == before);
    QVERIFY(qortest::ReadFileBytes(Native(Path("readonly.kx"))) == readonlyBefore);
}

void TestDocument::saveExceptionIsReportedOnce() {
    const QString path = MakeImage("bank.kx", 1);
    QVERIFY(m_pFrame->OpenDocumentFile(path));
    m_Recent.Remove(0);
    Doc()->SetModifiedFlag();
    // The disk takes no more than a few bytes of any file.
    struct rlimit before {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit small = before;
    // Only the soft limit is lowered, because a process without privileges may raise that again up
    // to the hard limit. An image of 262,144 bytes runs into 4,096 early in the write.
    small.rlim_cur = 4096;
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, the write fails
    // with EFBIG instead, which is the "File too large" in the report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);

    // The result is kept and checked later: a failed QVERIFY here would return at once and leave
    // the limit and the signal changed for the tests that follow.
    const bool saved = m_pFrame->OnFileSave();

    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, previous);
    QVERIFY(!saved);
    QCOMPARE(m_Boxes.size(), 1);
    // Only the beginning and the end are compared, so the test does not fix which file name the
    // report gives in between.
    QVERIFY2(m_Boxes[0].text.startsWith("Cannot write ") &&
                 m_Boxes[0].text.endsWith(": File too large."),
             qPrintable(m_Boxes[0].text));
    QVERIFY(IsReport(m_Boxes[0]));
    QVERIFY(Doc()->IsModified());
    QCOMPARE(m_Recent.GetCount(), 0);
    CBankArray back;
    LoadImageFile(Native(path), back);
    // The file still holds all of seed 1: a write that fails part of the way must not cost the
    // user the old image.
    QCOMPARE(BanksDiffer(back, 1), QString());
}

void TestDocument::newAfterOpenKeepsTheBanksUntitled() {
    QVERIFY(m_pFrame->OpenDocumentFile(MakeImage("bank.kx", 1)));
    CQORDoc* first = Doc();

    QVERIFY(m_pFrame->OpenDocumentFile(QString()));
    // The same document object is used again, so pointers and signal connections to it stay valid
    // across a new document.
    QCOMPARE(Doc(), first);

    // New takes away the name and keeps the banks. The view is still filled again, hence the count
    // of 2.
    QCOMPARE(BanksDiffer(Doc()->m_Banks, 1), QString());
    QCOMPARE(Doc()->GetTitle(), QString("Untitled"));
    QCOMPARE(Doc()->GetPathName(), QString());
    QVERIFY(!Doc()->IsModified());
    QCOMPARE(InitialUpdates(), 2);
    QCOMPARE(m_Boxes.size(), 0);
}

// The application's first open: a missing file ends the start without a
// window; the next start opens the image it is given.
void TestDocument::firstOpenOfAMissingFileLeavesNoFrame() {
    // The application gets its settings and data folders inside the temporary folder, so the run
    // neither reads nor changes those of the user.
    qortest::SealXdgFolders(m_Dir->path());
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_Dir->filePath("data")));
    const QString missing = Path("missing.kx");
    {
        // The block destroys the first application before the second one is made, as two starts of
        // the program would be.
        CQORApp app;
        app.SetArguments({"qor", missing});
        app.InitApplication();
        QVERIFY(!app.InitInstance());
        QCOMPARE(app.GetMainWnd(), nullptr);
        // The failed start shows in the exit code: 1 here, 0 after the good start below.
        QCOMPARE(app.ExitInstance(), 1);
    }
    QCOMPARE(m_Boxes.size(), 1);
    QCOMPARE(m_Boxes[0].text, "Cannot open " + missing + ": No such file or directory.");

    const QString path = MakeImage("bank.kx", 1);
    CQORApp app;
    app.SetArguments({"qor", path});
    app.InitApplication();
    QVERIFY(app.InitInstance());
    CMainFrame* frame = app.GetMainWnd();
    QVERIFY(frame);
    // This is the application's own frame, so its document is asked and not Doc(), which belongs
    // to the frame made in init.
    QCOMPARE(BanksDiffer(frame->GetDocument()->m_Banks, 1), QString());
    QCOMPARE(frame->GetDocument()->GetPathName(), path);
    QCOMPARE(frame->GetActiveView()->topLevelItemCount(), 2);
    QVERIFY(frame->isVisible());
    QCOMPARE(app.ExitInstance(), 0);
}

void TestDocument::modifiedDocumentOffersToSave_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("Yes saves, then opens") << int(QMessageBox::Yes);
    QTest::newRow("No opens without saving") << int(QMessageBox::No);
    QTest::newRow("Cancel keeps the document") << int(QMessageBox::Cancel);
}

void TestDocument::modifiedDocumentOffersToSave() {
    QFETCH(int, answer);
    const QString first = MakeImage("first.kx", 1);
    const QString second = MakeImage("second.kx", 3);
    QVERIFY(m_pFrame->OpenDocumentFile(first));
    // Three seeds keep the cases apart: 1 is first.kx on disk, 2 the unsaved banks, 3 second.kx.
    qortest::FillRandom(Doc()->m_Banks, 2, qortest::Names::Tagged);
    Doc()->SetModifiedFlag();
    m_Answers << QMessageBox::StandardButton(answer);

    // The result stands for the open, not for the save: No gives true as well, and only Cancel
    // gives false.
    const bool result = m_pFrame->OpenDocumentFile(second);

    QCOMPARE(m_Boxes.size(), 1);
    QCOMPARE(m_Boxes[0].text, QString("Save changes to first.kx?"));
    QCOMPARE(m_Boxes[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    QCOMPARE(m_Boxes[0].icon, QMessageBox::Warning);
    CBankArray onDisk;
    LoadImageFile(Native(first), onDisk);
    // Yes leaves seed 2 in first.kx. After No and Cancel the file must still hold seed 1.
    QCOMPARE(BanksDiffer(onDisk, answer == QMessageBox::Yes ? 2 : 1), QString());
    if (answer == QMessageBox::Cancel) {
        QVERIFY(!result);
        QCOMPARE(Doc()->GetPathName(), first);
        QVERIFY(Doc()->IsModified());
        QCOMPARE(BanksDiffer(Doc()->m_Banks, 2), QString());
    } else {
        QVERIFY(result);
        QCOMPARE(Doc()->GetPathName(), second);
        QVERIFY(!Doc()->IsModified());
        QCOMPARE(BanksDiffer(Doc()->m_Banks, 3), QString());
    }
}

void TestDocument::realMessageBoxShowsTheReport_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("icon");
    QTest::addColumn<bool>("permissions");
    QTest::newRow("missing path") << "missing.kx"
                                  << "Cannot open %1: No such file or directory."
                                  << int(QMessageBox::Warning) << false;
    QTest::newRow("read-only image") << "readonly.kx"
                                     << " File Open Failed " << int(QMessageBox::NoIcon) << true;
}

void TestDocument::realMessageBoxShowsTheReport() {
    QFETCH(QString, name);
    QFETCH(QString, message);
    QFETCH(int, icon);
    QFETCH(bool, permissions);
    if (permissions && IsRoot())
        QSKIP("root ignores file permissions; run the tests as an unprivileged user");
    MakeImage("readonly.kx", 2);
    QVERIFY(QFile::setPermissions(Path("readonly.kx"), QFile::ReadOwner));
    QVERIFY(m_pFrame->OpenDocumentFile(MakeImage("earlier.kx", 1)));
    // Without the hook the real message box is shown. It is cleared after earlier.kx is open, so
    // the box of the failed open is the one that appears.
    qortest::SetMessageBoxHook(nullptr);

    // Close every box that comes up, as a user would, noting what it said.
    QStringList seen;
    // A modal box runs its own event loop inside OpenDocumentFile, so nothing after that call runs
    // until the box is closed. The timer fires within that loop and does the closing.
    QTimer closer;
    closer.setInterval(20);
    connect(&closer, &QTimer::timeout, this, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The timer may fire before the box is up, or find another widget modal; it then simply
        // tries again 20 ms later.
        if (!box || !box->isVisible())
            return;
        QStringList buttons;
        for (QAbstractButton* button : box->buttons())
            buttons << button->text().remove('&');
        seen << box->windowTitle() + "|" + box->text() + "|" + QString::number(box->icon()) + "|" +
                    buttons.join(',');
        box->button(QMessageBox::Ok)->click();
    });
    closer.start();

    const QString path = Path(name);
    QVERIFY(!m_pFrame->OpenDocumentFile(path));
    closer.stop();

    // One string per box, as title, text, icon and buttons. Warning is 2 and NoIcon is 0, so the
    // missing file ends in "|2|OK" and the read-only one in "|0|OK". A second box would make the
    // list longer and fail the comparison.
    QCOMPARE(seen, QStringList{"QOR|" + (message.contains("%1") ? message.arg(path) : message) +
                               "|" + QString::number(icon) + "|OK"});
    QCOMPARE(BanksDiffer(Doc()->m_Banks, 1), QString());
    QCOMPARE(Doc()->GetTitle(), QString("earlier.kx"));
}

void TestDocument::titleAndFlagSignals() {
    QVERIFY(m_pFrame->OpenDocumentFile(QString()));
    // The spies start after the new document is made, so its signals are not counted.
    QSignalSpy titles(Doc(), &CQORDoc::titleChanged);
    QSignalSpy flags(Doc(), &CQORDoc::modifiedChanged);
    const QString path = MakeImage("bank.kx", 1);

    QVERIFY(m_pFrame->OpenDocumentFile(path));
    QCOMPARE(titles.count(), 1);
    QCOMPARE(titles.at(0).at(0).toString(), QString("bank.kx"));
    QCOMPARE(m_pFrame->windowTitle(), QString("bank.kx - QOR"));

    Doc()->SetModifiedFlag();
    Doc()->SetModifiedFlag();
    // Setting the flag twice gives one signal, since the second call changes nothing. The count
    // also shows that opening an unmodified document sent none.
    QCOMPARE(flags.count(), 1);
    QCOMPARE(flags.at(0).at(0).toBool(), true);
    QVERIFY(m_pFrame->OnFileSave());
    QCOMPARE(flags.count(), 2);
    QCOMPARE(flags.at(1).at(0).toBool(), false);
    // Saving to the same path does not announce the title again.
    QCOMPARE(titles.count(), 1);

    QVERIFY(m_pFrame->OpenDocumentFile(QString()));
    QCOMPARE(titles.last().at(0).toString(), QString("Untitled"));
    QCOMPARE(m_pFrame->windowTitle(), QString("Untitled - QOR"));
}

void TestDocument::saveAsksBeforeOverwritingAChangedFile_data() {
    QTest::addColumn<QString>("change"); // what another program does after the open
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("saved");

    const int yes = QMessageBox::Yes, no = QMessageBox::No;
    // Where no question is expected the queued answer is No: a question asked by mistake would
    // refuse the save and fail the row, besides adding a box.
    QTest::newRow("unchanged: no question") << "none" << no << false << true;
    QTest::newRow("only its mode changed: no question") << "mode" << no << false << true;
    QTest::newRow("rewritten where it is, overwrite") << "in place" << yes << true << true;
    QTest::newRow("rewritten where it is, keep theirs") << "in place" << no << true << false;
    QTest::newRow("replaced by a new file, overwrite") << "replaced" << yes << true << true;
    QTest::newRow("replaced by a new file, keep theirs") << "replaced" << no << true << false;
}

// Another program's save between open and save is not lost unasked.
void TestDocument::saveAsksBeforeOverwritingAChangedFile() {
    QFETCH(QString, change);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, saved);
    const QString path = MakeImage("bank.kx", 1);
    QVERIFY(m_pFrame->OpenDocumentFile(path));
    qortest::FillRandom(Doc()->m_Banks, 2, qortest::Names::Tagged);
    Doc()->SetModifiedFlag();
    const std::vector<std::uint8_t> theirs = qortest::FullImage(3);
    if (change == "mode") {
        // The change time moves on; no byte does.
        struct stat before {};
        // Changing the mode and back moves the file's change time while size, contents and
        // modification time stay. A check that went by the change time would ask here for nothing.
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), before.st_mode & 07777), 0);
    } else if (change == "in place") {
        // ReadWrite does not truncate, and the new image is as long as the old one, so file and
        // size stay the same and only the contents and times differ.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(reinterpret_cast<const char*>(theirs.data()), qint64(theirs.size())),
                 qint64(theirs.size()));
    } else if (change == "replaced") {
        qortest::WriteFileBytes(Native(Path("new.kx")), theirs);
        // Rename puts a different file under the same path, so what was noted of the opened file
        // no longer describes what the path leads to.
        QCOMPARE(::rename(QFile::encodeName(Path("new.kx")).constData(),
                          QFile::encodeName(path).constData()),
                 0);
    }
    m_Answers = {QMessageBox::StandardButton(answer)};

    QCOMPARE(m_pFrame->OnFileSave(), saved);

    QCOMPARE(m_Boxes.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(m_Boxes[0].text, path + " has been changed by another program since it was "
                                         "opened.\nOverwrite it?");
        QCOMPARE(m_Boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(m_Boxes[0].icon, QMessageBox::Warning);
    }
    QCOMPARE(Doc()->IsModified(), !saved);
    CBankArray back;
    LoadImageFile(Native(path), back);
    // Disk holds seed 2 after a save and the other program's seed 3 after a refusal. Seed 1, the
    // image as opened, would be wrong in both.
    QCOMPARE(BanksDiffer(back, saved ? 2 : 3), QString());
    // What is on disk now is what the document knows: the next save asks nothing.
    if (saved) {
        // The answers are used up, so another question would get OK; the box count is what shows
        // that none was asked.
        Doc()->SetModifiedFlag();
        QVERIFY(m_pFrame->OnFileSave());
        QCOMPARE(m_Boxes.size(), asked ? 1 : 0);
    }
}

// A failed open of another file changes nothing of the document, nor what
// it knows of its own file: a change another program made is still noticed.
void TestDocument::failedOpenKeepsTheCheckForChanges() {
    const QString path = MakeImage("bank.kx", 1);
    QVERIFY(m_pFrame->OpenDocumentFile(path));
    qortest::FillRandom(Doc()->m_Banks, 2, qortest::Names::Tagged);
    Doc()->SetModifiedFlag();
    qortest::WriteFileBytes(Native(Path("new.kx")), qortest::FullImage(3));
    QCOMPARE(::rename(QFile::encodeName(Path("new.kx")).constData(),
                      QFile::encodeName(path).constData()),
             0);
    // Not saved now; the report; not overwritten.
    m_Answers = {QMessageBox::No, QMessageBox::Ok, QMessageBox::No};
    QVERIFY(!m_pFrame->OpenDocumentFile(Path("missing.kx")));

    // The save must compare with what was noted when bank.kx was opened. Had the failed open of
    // missing.kx replaced or cleared that, seed 3 would be overwritten without a question.
    QVERIFY(!m_pFrame->OnFileSave());

    QCOMPARE(m_Boxes.size(), 3);
    QCOMPARE(m_Boxes[0].text, QString("Save changes to bank.kx?"));
    QCOMPARE(m_Boxes[1].text,
             "Cannot open " + Path("missing.kx") + ": No such file or directory.");
    QCOMPARE(m_Boxes[2].text, path + " has been changed by another program since it was "
                                     "opened.\nOverwrite it?");
    QVERIFY(Doc()->IsModified());
    CBankArray back;
    LoadImageFile(Native(path), back);
    QCOMPARE(BanksDiffer(back, 3), QString());
}

// The image is in place but its folder could not be flushed: the document
// says so, takes the path, and stays modified so that closing offers to save
// it again.
void TestDocument::folderNotFlushedLeavesTheDocumentModified() {
    if (IsRoot())
        QSKIP("root ignores file permissions; run the tests as an unprivileged user");
    QVERIFY(QDir(m_Dir->path()).mkdir("dropbox"));
    const QString path = Path("dropbox/bank.kx");
    MakeImage("dropbox/bank.kx", 1);
    QVERIFY(m_pFrame->OpenDocumentFile(path));
    qortest::FillRandom(Doc()->m_Banks, 2, qortest::Names::Tagged);
    Doc()->SetModifiedFlag();
    // Files may be made and renamed there, but the folder cannot be opened to flush it.
    QVERIFY(QFile::setPermissions(Path("dropbox"), QFile::WriteOwner | QFile::ExeOwner));
    m_Recent.Remove(0);

    // The save counts as done, since the image is in place, although the document stays modified.
    QVERIFY(m_pFrame->OnFileSave());

    QCOMPARE(m_Boxes.size(), 1);
    QCOMPARE(m_Boxes[0].text, path + " was written, but is not yet known to be on disk: "
                                     "Permission denied.\nSave again to be sure.");
    QVERIFY(Doc()->IsModified());
    QCOMPARE(Doc()->GetPathName(), path);
    QCOMPARE(m_Recent.Paths(), QStringList{path});
    QVERIFY(QFile::setPermissions(Path("dropbox"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    CBankArray back;
    LoadImageFile(Native(path), back);
    QCOMPARE(BanksDiffer(back, 2), QString());
}

// A crash cut short a save that wrote the image in place and left its
// journal: opening the image puts the old one back and says so.
void TestDocument::openPutsBackASaveCutShort() {
    const QString path = MakeImage("bank.kx", 1);
    const std::string native = Native(path);
    // The two seeds differ, so a file left half old and half new would match neither.
    const std::vector<std::uint8_t> old = qortest::FullImage(1), fresh = qortest::FullImage(4);
    {
        const int fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC);
        const int folder = ::open(Native(m_Dir->path()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(fd >= 0 && folder >= 0);
        struct stat st {};
        QCOMPARE(::fstat(fd, &st), 0);
        const std::size_t length = RamLayout::kImageMinSize;
        // The journal is given both images before any byte of the file is changed, which is the
        // order an in-place save needs: the old bytes have to be on record before they are
        // overwritten.
        CSaveJournal journal(folder, fd, st, {old.data(), length}, {fresh.data(), length}, native);
        // Half the new bytes are in when the program ends; its journal stays.
        QCOMPARE(::pwrite(fd, fresh.data(), length / 2, 0), ssize_t(length / 2));
        ::close(fd);
        ::close(folder);
    }

    // The open repairs the file first and then loads it, so it succeeds and the box is a notice,
    // not a failure.
    QVERIFY(m_pFrame->OpenDocumentFile(path));

    QCOMPARE(m_Boxes.size(), 1);
    QCOMPARE(m_Boxes[0].text,
             "A save of " + path + " was cut short; it is back as it was before that save.");
    QVERIFY(IsReport(m_Boxes[0]));
    QCOMPARE(BanksDiffer(Doc()->m_Banks, 1), QString());
    QVERIFY(qortest::ReadFileBytes(native) == old);
    // Hidden files are listed too, so this shows that the journal is removed after use. One left
    // behind could be applied again to a later, good image.
    QCOMPARE(QDir(m_Dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"bank.kx"});
}

void TestDocument::saveWaitsBrieflyForAnotherSaver_data() {
    QTest::addColumn<bool>("released"); // the other program finishes meanwhile
    QTest::newRow("the other save ends: this one follows") << true;
    QTest::newRow("the other never ends: this one gives up") << false;
}

// qor-tool holds the same lock while it saves: the window waits a little for
// it, never for ever, and never writes while the other program does.
void TestDocument::saveWaitsBrieflyForAnotherSaver() {
    QFETCH(bool, released);
    const QString path = MakeImage("bank.kx", 1);
    QVERIFY(m_pFrame->OpenDocumentFile(path));
    qortest::FillRandom(Doc()->m_Banks, 2, qortest::Names::Tagged);
    Doc()->SetModifiedFlag();
    // A flock lock belongs to the open file and not to the process, so this second open in the
    // same program conflicts with the save just as another program would. Reading rights are
    // enough to take it.
    const int other = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(other >= 0);
    QCOMPARE(::flock(other, LOCK_EX), 0);
    std::thread finisher;
    if (released)
        finisher = std::thread([other] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::close(other);
        });

    const bool saved = m_pFrame->OnFileSave();

    // The thread is joined before the first check. A failed QCOMPARE returns from the function,
    // and destroying a thread that was not joined ends the program.
    if (finisher.joinable())
        finisher.join();
    else
        ::close(other);
    QCOMPARE(saved, released);
    QCOMPARE(Doc()->IsModified(), !released);
    CBankArray back;
    LoadImageFile(Native(path), back);
    // When the save gives up, the file still holds seed 1: nothing was written while the other
    // held the lock.
    QCOMPARE(BanksDiffer(back, released ? 2 : 1), QString());
    if (released) {
        QCOMPARE(m_Boxes.size(), 0);
    } else {
        QCOMPARE(m_Boxes.size(), 1);
        QCOMPARE(m_Boxes[0].text,
                 "Cannot write " + path + ": another program is saving it; try again in a moment.");
    }
}

// Supplies main with a QApplication, which the frame's widgets need before any of them is made.
// The moc file comes after it because the class is defined in this source file and not in a
// header.
QTEST_MAIN(TestDocument)
#include "tst_document.moc"
