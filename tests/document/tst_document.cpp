// SPDX-License-Identifier: GPL-3.0-or-later
// The image document and the single-document template on real files: open,
// save, new and their failures, with the message boxes recorded by the hook
// (and once shown for real and closed by the test).

#include "document/core/ImageFile.h"
#include "document/core/RamImage.h"
#include "document/core/SaveJournal.h"
#include "document/QORDoc.h"
#include "framework/FileDialog.h"
#include "framework/core/FileException.h"
#include "framework/FrameWnd.h"
#include "framework/MessageBox.h"
#include "framework/SingleDocTemplate.h"
#include "framework/View.h"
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
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const char* const kDocString = "QOR\n\nQOR\nQOR Files (*.kx)\n.KX\nQOR.Document\nQOR Document";

// Stand-ins for the program's view and frame: they count what the template does.
class TestView : public QWidget, public CView {
public:
    explicit TestView(QWidget* parent) : QWidget(parent) {}
    void OnInitialUpdate() override { ++m_nInitialUpdates; }
    void OnDraw(QPainter*, CPrintInfo*) override {}
    QWidget* GetWidget() override { return this; }
    int m_nInitialUpdates = 0;
};

class TestFrame : public CFrameWnd {
public:
    TestFrame() { ++s_nAlive; }
    ~TestFrame() override { --s_nAlive; }
    static inline int s_nAlive = 0;
};

// A document whose save fails the way a full disk makes it fail.
class FullDiskDoc : public CQORDoc {
public:
    bool OnSaveDocument(const QString& path) override {
        throw CFileException(CFileException::Operation::Write,
                             QFile::encodeName(path).toStdString(), ENOSPC);
    }
};

struct Box {
    QString text;
    unsigned type;
};

using qortest::IsRoot;

std::string Native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

} // namespace

class TestDocument : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensACompleteImage();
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
    void folderNotFlushedLeavesTheDocumentModified();
    void openPutsBackASaveCutShort();
    void saveWaitsBrieflyForAnotherSaver_data();
    void saveWaitsBrieflyForAnotherSaver();

private:
    QString Path(const QString& name) const { return m_Dir->filePath(name); }
    // An image of seed's banks at name, 262,144 bytes.
    QString MakeImage(const QString& name, unsigned seed) {
        const QString path = Path(name);
        qortest::WriteFileBytes(Native(path), qortest::FullImage(seed));
        return path;
    }
    void MakeTemplate(CSingleDocTemplate::DocumentFactory factory = nullptr);
    CQORDoc* Doc() const { return static_cast<CQORDoc*>(m_Template->GetDocument()); }
    TestView* View() const { return static_cast<TestView*>(m_Template->GetView()); }
    QString BanksDiffer(const CBankArray& banks, unsigned seed) const {
        CBankArray want;
        qortest::FillRandom(want, seed, qortest::Names::Tagged);
        return QString::fromStdString(qortest::BanksDiffer(banks, want));
    }

    std::unique_ptr<QTemporaryDir> m_Dir;
    std::unique_ptr<CSingleDocTemplate> m_Template;
    QList<Box> m_Boxes;
    QList<int> m_Answers; // given in turn; IDOK once they run out
    QList<QString> m_Prompts;
    QString m_DialogAnswer;
    int m_nDocumentsCreated = 0;
};

void TestDocument::init() {
    m_Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_Dir->isValid());
    m_Boxes.clear();
    m_Answers.clear();
    m_Prompts.clear();
    m_DialogAnswer.clear();
    m_nDocumentsCreated = 0;
    AfxSetMessageBoxHook([this](const QString& text, unsigned type) {
        m_Boxes.append({text, type});
        return m_Answers.isEmpty() ? IDOK : m_Answers.takeFirst();
    });
    AfxSetFileDialogHook([this](bool open, const QString& initial) {
        m_Prompts.append(QString(open ? "open " : "save ") + initial);
        return m_DialogAnswer;
    });
    MakeTemplate();
}

void TestDocument::cleanup() {
    m_Template.reset();
    QCOMPARE(TestFrame::s_nAlive, 0);
    AfxSetMessageBoxHook(nullptr);
    AfxSetFileDialogHook(nullptr);
    QDirIterator it(m_Dir->path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Through a link it would be the link's target that changed, even a device.
        const QString path = it.next();
        if (!it.fileInfo().isSymLink())
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    m_Dir.reset();
}

void TestDocument::MakeTemplate(CSingleDocTemplate::DocumentFactory factory) {
    if (!factory)
        factory = [] { return new CQORDoc; };
    m_Template = std::make_unique<CSingleDocTemplate>(
        128, kDocString,
        [this, factory] {
            ++m_nDocumentsCreated;
            return factory();
        },
        [] { return new TestFrame; }, [](QWidget* parent) { return new TestView(parent); });
}

void TestDocument::opensACompleteImage() {
    const QString path = MakeImage("bank one.kx", 1);
    QSignalSpy opened(m_Template.get(), &CSingleDocTemplate::documentOpened);

    CDocument* document = m_Template->OpenDocumentFile(path);

    QVERIFY(document);
    QCOMPARE(document, Doc());
    QCOMPARE(BanksDiffer(Doc()->m_Banks, 1), QString());
    QCOMPARE(Doc()->GetPathName(), path);
    QCOMPARE(Doc()->GetTitle(), QString("bank one.kx"));
    QVERIFY(!Doc()->IsModified());
    // Save As offers the template's files.
    QCOMPARE(Doc()->GetFileFilter().NameFilters(), m_Template->GetFilters());
    QCOMPARE(Doc()->GetFileFilter().suffix, QString("KX"));
    QCOMPARE(View()->GetDocument(), document);
    QCOMPARE(View()->m_nInitialUpdates, 1);
    QCOMPARE(m_Template->GetFrame()->GetActiveView(), View());
    QVERIFY(m_Template->GetFrame()->isVisible());
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened.at(0).at(0).toString(), path);
    QCOMPARE(m_Boxes.size(), 0);
}

void TestDocument::failedOpenChangesNothing_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message"); // %1: the path
    QTest::addColumn<unsigned>("type");
    QTest::addColumn<bool>("permissions"); // needs an unprivileged user

    const unsigned report = MB_OK | MB_ICONEXCLAMATION;
    QTest::newRow("read-only image") << "readonly.kx"
                                     << " File Open Failed " << unsigned(MB_OK) << true;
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
    QTest::newRow("one byte short")
        << "almost.kx"
        << "%1 is not a complete sound RAM image: 261,991 bytes, at least 261,992 expected."
        << report << false;
}

void TestDocument::failedOpenChangesNothing() {
    QFETCH(QString, name);
    QFETCH(QString, message);
    QFETCH(unsigned, type);
    QFETCH(bool, permissions);
    if (permissions && IsRoot())
        QSKIP("root ignores file permissions; run the tests as an unprivileged user");
    MakeImage("readonly.kx", 2);
    QVERIFY(QFile::setPermissions(Path("readonly.kx"), QFile::ReadOwner | QFile::ReadGroup));
    MakeImage("noaccess.kx", 2);
    QVERIFY(QFile::setPermissions(Path("noaccess.kx"), QFileDevice::Permissions()));
    QVERIFY(QDir(m_Dir->path()).mkdir("folder.kx"));
    QCOMPARE(::mkfifo(QFile::encodeName(Path("fifo.kx")).constData(), 0600), 0);
    QCOMPARE(::symlink("/dev/null", QFile::encodeName(Path("null.kx")).constData()), 0);
    const std::vector<std::uint8_t> image = qortest::FullImage(2);
    qortest::WriteFileBytes(Native(Path("short.kx")), {image.begin(), image.begin() + 1000});
    qortest::WriteFileBytes(Native(Path("empty.kx")), {});
    qortest::WriteFileBytes(Native(Path("almost.kx")), {image.begin(), image.begin() + 261991});
    const QString earlier = MakeImage("earlier.kx", 1);
    QVERIFY(m_Template->OpenDocumentFile(earlier));
    QSignalSpy opened(m_Template.get(), &CSingleDocTemplate::documentOpened);

    const QString path = Path(name);
    QCOMPARE(m_Template->OpenDocumentFile(path), nullptr);

    QCOMPARE(m_Boxes.size(), 1);
    QCOMPARE(m_Boxes[0].text, message.contains("%1") ? message.arg(path) : message);
    QCOMPARE(m_Boxes[0].type, type);
    QCOMPARE(BanksDiffer(Doc()->m_Banks, 1), QString());
    QCOMPARE(Doc()->GetPathName(), earlier);
    QCOMPARE(Doc()->GetTitle(), QString("earlier.kx"));
    QVERIFY(!Doc()->IsModified());
    QCOMPARE(View()->m_nInitialUpdates, 1);
    QCOMPARE(opened.count(), 0);
}

void TestDocument::saveThenReopenGivesEverythingBack() {
    const QString path = MakeImage("bank.kx", 1);
    QVERIFY(m_Template->OpenDocumentFile(path));
    qortest::FillRandom(Doc()->m_Banks, 2, qortest::Names::Tagged);
    Doc()->SetModifiedFlag();
    QSignalSpy saved(m_Template.get(), &CSingleDocTemplate::documentSaved);

    QVERIFY(Doc()->DoFileSave());

    QCOMPARE(m_Boxes.size(), 0);
    QVERIFY(m_Prompts.isEmpty());
    QVERIFY(!Doc()->IsModified());
    QCOMPARE(Doc()->GetPathName(), path);
    QCOMPARE(saved.count(), 1);
    QCOMPARE(QFileInfo(path).size(), qint64(262144));

    qortest::FillRandom(Doc()->m_Banks, 3, qortest::Names::Tagged);
    QVERIFY(m_Template->OpenDocumentFile(path));
    QCOMPARE(BanksDiffer(Doc()->m_Banks, 2), QString());
    QVERIFY(!Doc()->IsModified());
}

void TestDocument::saveAsAddsTheDefaultExtension() {
    QVERIFY(m_Template->OpenDocumentFile(QString()));
    qortest::FillRandom(Doc()->m_Banks, 4, qortest::Names::Tagged);
    Doc()->SetModifiedFlag();
    m_DialogAnswer = Path("fresh");

    QVERIFY(Doc()->DoFileSave());

    QCOMPARE(m_Prompts, QStringList{"save Untitled"});
    const QString saved = Path("fresh.KX");
    QCOMPARE(Doc()->GetPathName(), saved);
    QCOMPARE(Doc()->GetTitle(), QString("fresh.KX"));
    QVERIFY(!Doc()->IsModified());
    CBankArray back;
    LoadImageFile(Native(saved), back);
    QCOMPARE(BanksDiffer(back, 4), QString());
    QVERIFY(!QFileInfo::exists(Path("fresh")));

    // Cancelling the dialog saves nothing and keeps the flag.
    Doc()->SetModifiedFlag();
    m_DialogAnswer.clear();
    QVERIFY(!Doc()->DoSave(QString()));
    QVERIFY(Doc()->IsModified());
    QCOMPARE(m_Prompts.last(), "save " + saved);
    QCOMPARE(m_Boxes.size(), 0);
}

void TestDocument::failedSaveChangesNothing_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("permissions");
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
    QVERIFY(m_Template->OpenDocumentFile(path));
    qortest::FillRandom(Doc()->m_Banks, 3, qortest::Names::Tagged);
    Doc()->SetModifiedFlag();
    const std::vector<std::string> before = qortest::Tree(Native(m_Dir->path()));
    QSignalSpy saved(m_Template.get(), &CSingleDocTemplate::documentSaved);

    const QString target = Path(name);
    QVERIFY(!Doc()->DoSave(target));

    QCOMPARE(m_Boxes.size(), 1);
    QCOMPARE(m_Boxes[0].text, "Cannot open " + target + ": " + reason + ".");
    QVERIFY(Doc()->IsModified());
    QCOMPARE(Doc()->GetPathName(), path);
    QCOMPARE(saved.count(), 0);
    QVERIFY(qortest::Tree(Native(m_Dir->path())) == before);
    QVERIFY(qortest::ReadFileBytes(Native(Path("readonly.kx"))) == readonlyBefore);
}

void TestDocument::saveExceptionIsReportedOnce() {
    MakeTemplate([] { return new FullDiskDoc; });
    const QString path = MakeImage("bank.kx", 1);
    QVERIFY(m_Template->OpenDocumentFile(path));
    Doc()->SetModifiedFlag();
    QSignalSpy saved(m_Template.get(), &CSingleDocTemplate::documentSaved);

    QVERIFY(!Doc()->DoFileSave());

    QCOMPARE(m_Boxes.size(), 1);
    QCOMPARE(m_Boxes[0].text, "Cannot write " + path + ": No space left on device.");
    QCOMPARE(m_Boxes[0].type, unsigned(MB_OK | MB_ICONEXCLAMATION));
    QVERIFY(Doc()->IsModified());
    QCOMPARE(saved.count(), 0);
}

void TestDocument::newAfterOpenKeepsTheBanksUntitled() {
    QVERIFY(m_Template->OpenDocumentFile(MakeImage("bank.kx", 1)));
    CDocument* first = Doc();

    QCOMPARE(m_Template->OpenDocumentFile(QString()), first);

    QCOMPARE(BanksDiffer(Doc()->m_Banks, 1), QString());
    QCOMPARE(Doc()->GetTitle(), QString("Untitled"));
    QCOMPARE(Doc()->GetPathName(), QString());
    QVERIFY(!Doc()->IsModified());
    QCOMPARE(View()->m_nInitialUpdates, 2);
    QCOMPARE(m_nDocumentsCreated, 1);
    QCOMPARE(TestFrame::s_nAlive, 1);
    QCOMPARE(m_Boxes.size(), 0);
}

void TestDocument::firstOpenOfAMissingFileLeavesNoFrame() {
    const QString missing = Path("missing.kx");

    QCOMPARE(m_Template->OpenDocumentFile(missing), nullptr);

    QCOMPARE(TestFrame::s_nAlive, 0);
    QCOMPARE(m_Template->GetFrame(), nullptr);
    QCOMPARE(m_Template->GetView(), nullptr);
    QCOMPARE(m_Template->GetDocument(), nullptr);
    QCOMPARE(m_Boxes.size(), 1);
    QCOMPARE(m_Boxes[0].text, "Cannot open " + missing + ": No such file or directory.");

    const QString path = MakeImage("bank.kx", 1);
    QVERIFY(m_Template->OpenDocumentFile(path));
    QCOMPARE(TestFrame::s_nAlive, 1);
    QCOMPARE(m_nDocumentsCreated, 2);
    QCOMPARE(BanksDiffer(Doc()->m_Banks, 1), QString());
    QCOMPARE(Doc()->GetPathName(), path);
    QCOMPARE(View()->m_nInitialUpdates, 1);
    QVERIFY(m_Template->GetFrame()->isVisible());
}

void TestDocument::modifiedDocumentOffersToSave_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("Yes saves, then opens") << int(IDYES);
    QTest::newRow("No opens without saving") << int(IDNO);
    QTest::newRow("Cancel keeps the document") << int(IDCANCEL);
}

void TestDocument::modifiedDocumentOffersToSave() {
    QFETCH(int, answer);
    const QString first = MakeImage("first.kx", 1);
    const QString second = MakeImage("second.kx", 3);
    QVERIFY(m_Template->OpenDocumentFile(first));
    qortest::FillRandom(Doc()->m_Banks, 2, qortest::Names::Tagged);
    Doc()->SetModifiedFlag();
    m_Answers << answer;

    CDocument* result = m_Template->OpenDocumentFile(second);

    QCOMPARE(m_Boxes.size(), 1);
    QCOMPARE(m_Boxes[0].text, QString("Save changes to first.kx?"));
    QCOMPARE(m_Boxes[0].type, unsigned(MB_YESNOCANCEL | MB_ICONEXCLAMATION));
    CBankArray onDisk;
    LoadImageFile(Native(first), onDisk);
    QCOMPARE(BanksDiffer(onDisk, answer == IDYES ? 2 : 1), QString());
    if (answer == IDCANCEL) {
        QCOMPARE(result, nullptr);
        QCOMPARE(Doc()->GetPathName(), first);
        QVERIFY(Doc()->IsModified());
        QCOMPARE(BanksDiffer(Doc()->m_Banks, 2), QString());
    } else {
        QCOMPARE(result, Doc());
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
    QVERIFY(m_Template->OpenDocumentFile(MakeImage("earlier.kx", 1)));
    AfxSetMessageBoxHook(nullptr);

    // Close every box that comes up, as a user would, noting what it said.
    QStringList seen;
    QTimer closer;
    closer.setInterval(20);
    connect(&closer, &QTimer::timeout, this, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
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
    QCOMPARE(m_Template->OpenDocumentFile(path), nullptr);
    closer.stop();

    QCOMPARE(seen, QStringList{"QOR|" + (message.contains("%1") ? message.arg(path) : message) +
                               "|" + QString::number(icon) + "|OK"});
    QCOMPARE(BanksDiffer(Doc()->m_Banks, 1), QString());
    QCOMPARE(Doc()->GetTitle(), QString("earlier.kx"));
}

void TestDocument::titleAndFlagSignals() {
    QVERIFY(m_Template->OpenDocumentFile(QString()));
    QSignalSpy titles(Doc(), &CDocument::titleChanged);
    QSignalSpy flags(Doc(), &CDocument::modifiedChanged);
    const QString path = MakeImage("bank.kx", 1);

    QVERIFY(m_Template->OpenDocumentFile(path));
    QCOMPARE(titles.count(), 1);
    QCOMPARE(titles.at(0).at(0).toString(), QString("bank.kx"));
    QCOMPARE(m_Template->GetFrame()->windowTitle(), QString("bank.kx - QOR"));

    Doc()->SetModifiedFlag();
    Doc()->SetModifiedFlag();
    QCOMPARE(flags.count(), 1);
    QCOMPARE(flags.at(0).at(0).toBool(), true);
    QVERIFY(Doc()->DoFileSave());
    QCOMPARE(flags.count(), 2);
    QCOMPARE(flags.at(1).at(0).toBool(), false);
    QCOMPARE(titles.count(), 1);

    QVERIFY(m_Template->OpenDocumentFile(QString()));
    QCOMPARE(titles.last().at(0).toString(), QString("Untitled"));
    QCOMPARE(m_Template->GetFrame()->windowTitle(), QString("Untitled - QOR"));
}

void TestDocument::saveAsksBeforeOverwritingAChangedFile_data() {
    QTest::addColumn<QString>("change"); // what another program does after the open
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("saved");

    QTest::newRow("unchanged: no question") << "none" << int(IDNO) << false << true;
    QTest::newRow("only its mode changed: no question") << "mode" << int(IDNO) << false << true;
    QTest::newRow("rewritten where it is, overwrite") << "in place" << int(IDYES) << true << true;
    QTest::newRow("rewritten where it is, keep theirs") << "in place" << int(IDNO) << true << false;
    QTest::newRow("replaced by a new file, overwrite") << "replaced" << int(IDYES) << true << true;
    QTest::newRow("replaced by a new file, keep theirs")
        << "replaced" << int(IDNO) << true << false;
}

// Another program's save between open and save is not lost unasked.
void TestDocument::saveAsksBeforeOverwritingAChangedFile() {
    QFETCH(QString, change);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, saved);
    const QString path = MakeImage("bank.kx", 1);
    QVERIFY(m_Template->OpenDocumentFile(path));
    qortest::FillRandom(Doc()->m_Banks, 2, qortest::Names::Tagged);
    Doc()->SetModifiedFlag();
    const std::vector<std::uint8_t> theirs = qortest::FullImage(3);
    if (change == "mode") {
        // The change time moves on; no byte does.
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), before.st_mode & 07777), 0);
    } else if (change == "in place") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(reinterpret_cast<const char*>(theirs.data()), qint64(theirs.size())),
                 qint64(theirs.size()));
    } else if (change == "replaced") {
        qortest::WriteFileBytes(Native(Path("new.kx")), theirs);
        QCOMPARE(::rename(QFile::encodeName(Path("new.kx")).constData(),
                          QFile::encodeName(path).constData()),
                 0);
    }
    m_Answers = {answer};

    QCOMPARE(Doc()->DoFileSave(), saved);

    QCOMPARE(m_Boxes.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(m_Boxes[0].text, path + " has been changed by another program since it was "
                                         "opened.\nOverwrite it?");
        QCOMPARE(m_Boxes[0].type, unsigned(MB_YESNO | MB_ICONEXCLAMATION));
    }
    QCOMPARE(Doc()->IsModified(), !saved);
    CBankArray back;
    LoadImageFile(Native(path), back);
    QCOMPARE(BanksDiffer(back, saved ? 2 : 3), QString());
    // What is on disk now is what the document knows: the next save asks nothing.
    if (saved) {
        Doc()->SetModifiedFlag();
        QVERIFY(Doc()->DoFileSave());
        QCOMPARE(m_Boxes.size(), asked ? 1 : 0);
    }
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
    QVERIFY(m_Template->OpenDocumentFile(path));
    qortest::FillRandom(Doc()->m_Banks, 2, qortest::Names::Tagged);
    Doc()->SetModifiedFlag();
    // Files may be made and renamed there, but the folder cannot be opened to flush it.
    QVERIFY(QFile::setPermissions(Path("dropbox"), QFile::WriteOwner | QFile::ExeOwner));
    QSignalSpy savedSignal(m_Template.get(), &CSingleDocTemplate::documentSaved);

    QVERIFY(Doc()->DoFileSave());

    QCOMPARE(m_Boxes.size(), 1);
    QCOMPARE(m_Boxes[0].text, path + " was written, but is not yet known to be on disk: "
                                     "Permission denied.\nSave again to be sure.");
    QVERIFY(Doc()->IsModified());
    QCOMPARE(Doc()->GetPathName(), path);
    QCOMPARE(savedSignal.count(), 1);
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
    const std::vector<std::uint8_t> old = qortest::FullImage(1), fresh = qortest::FullImage(4);
    {
        const int fd = ::open(native.c_str(), O_RDWR | O_CLOEXEC);
        const int folder = ::open(Native(m_Dir->path()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(fd >= 0 && folder >= 0);
        struct stat st {};
        QCOMPARE(::fstat(fd, &st), 0);
        const std::size_t length = RamLayout::kImageMinSize;
        CSaveJournal journal(folder, fd, st, {old.data(), length}, {fresh.data(), length}, native);
        // Half the new bytes are in when the program ends; its journal stays.
        QCOMPARE(::pwrite(fd, fresh.data(), length / 2, 0), ssize_t(length / 2));
        ::close(fd);
        ::close(folder);
    }

    QVERIFY(m_Template->OpenDocumentFile(path));

    QCOMPARE(m_Boxes.size(), 1);
    QCOMPARE(m_Boxes[0].text,
             "A save of " + path + " was cut short; it is back as it was before that save.");
    QCOMPARE(m_Boxes[0].type, unsigned(MB_OK | MB_ICONEXCLAMATION));
    QCOMPARE(BanksDiffer(Doc()->m_Banks, 1), QString());
    QVERIFY(qortest::ReadFileBytes(native) == old);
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
    QVERIFY(m_Template->OpenDocumentFile(path));
    qortest::FillRandom(Doc()->m_Banks, 2, qortest::Names::Tagged);
    Doc()->SetModifiedFlag();
    const int other = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(other >= 0);
    QCOMPARE(::flock(other, LOCK_EX), 0);
    std::thread finisher;
    if (released)
        finisher = std::thread([other] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::close(other);
        });

    const bool saved = Doc()->DoFileSave();

    if (finisher.joinable())
        finisher.join();
    else
        ::close(other);
    QCOMPARE(saved, released);
    QCOMPARE(Doc()->IsModified(), !released);
    CBankArray back;
    LoadImageFile(Native(path), back);
    QCOMPARE(BanksDiffer(back, released ? 2 : 1), QString());
    if (released) {
        QCOMPARE(m_Boxes.size(), 0);
    } else {
        QCOMPARE(m_Boxes.size(), 1);
        QCOMPARE(m_Boxes[0].text,
                 "Cannot write " + path + ": another program is saving it; try again in a moment.");
    }
}

QTEST_MAIN(TestDocument)
#include "tst_document.moc"
