// SPDX-License-Identifier: GPL-3.0-or-later
// The real program against the environment it starts in: a start that only
// prints or is refused touches no file, nothing is said about a missing
// runtime folder, a system-wide installation keeps the user's folders as
// they are, and a shipped build has no test hooks at all.

#include "tests/app/ProgramRun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Run = qortest::ProgramRun;

// Every file below folder, relative to it.
QStringList FilesBelow(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

const char kRuntimeNotice[] = "XDG_RUNTIME_DIR";

} // namespace

class TestAppEnvironment : public QObject {
    Q_OBJECT

private slots:
    void init();
    void startsThatOnlyPrintTouchNothing_data();
    void startsThatOnlyPrintTouchNothing();
#ifdef QOR_TEST_HOOKS
    void windowStartWithoutRuntimeFolderIsQuiet();
    void systemInstallationKeepsTheUserFoldersAlone();
    void installedCopyRemovesABuildTreeRegistration_data();
    void installedCopyRemovesABuildTreeRegistration();
#else
    void shippedProgramHasNoTestHooks();
#endif

private:
    // The program with a fresh home and nothing of the caller's XDG folders:
    // as on a first login over ssh, where XDG_RUNTIME_DIR is unset.
    Run Start(const QStringList& arguments, const QString& systemData = QString());
    QString Home() const { return m_pDir->filePath("home"); }
    // A system data folder holding the package's desktop entry; empty on failure.
    QString InstalledSystemFolder() const;

    std::unique_ptr<QTemporaryDir> m_pDir;
};

QString TestAppEnvironment::InstalledSystemFolder() const {
    const QString system = m_pDir->filePath("usr/share");
    QDir().mkpath(system + "/applications");
    QFile entry(system + "/applications/qor.desktop");
    if (!entry.open(QIODevice::WriteOnly) ||
        entry.write("[Desktop Entry]\nType=Application\nName=QOR\nExec=qor %f\n") < 0)
        return QString();
    return system;
}

void TestAppEnvironment::init() {
    m_pDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pDir->isValid());
    QVERIFY(QDir().mkpath(Home()));
    QVERIFY(QDir().mkpath(m_pDir->filePath("system")));
}

Run TestAppEnvironment::Start(const QStringList& arguments, const QString& systemData) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                             "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        env.remove(name);
    env.insert("HOME", Home());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // An installed package elsewhere on this machine must not count.
    env.insert("XDG_DATA_DIRS",
               systemData.isEmpty() ? m_pDir->filePath("system") : systemData);
    env.insert("XDG_CONFIG_DIRS", m_pDir->filePath("system-config"));
#ifdef QOR_TEST_HOOKS
    env.insert("QOR_BENCH_QUIT_AFTER_SHOW", "1");
    env.insert("QOR_MESSAGE_LOG", m_pDir->filePath("messages.log"));
#endif
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(m_pDir->path());
    process.start(QStringLiteral(QOR_PROGRAM), arguments);
    return qortest::FinishProgram(process);
}

void TestAppEnvironment::startsThatOnlyPrintTouchNothing_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::newRow("--version") << QStringList{"--version"} << 0;
    QTest::newRow("-v") << QStringList{"-v"} << 0;
    QTest::newRow("--help") << QStringList{"--help"} << 0;
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2;
    QTest::newRow("two files") << QStringList{"a.kx", "b.kx"} << 2;
    QTest::newRow("printing without a file") << QStringList{"--print"} << 2;
    QTest::newRow("--unregister with a file") << QStringList{"--unregister", "a.kx"} << 2;
    QTest::newRow("--unregister, nothing registered") << QStringList{"--unregister"} << 0;
}

void TestAppEnvironment::startsThatOnlyPrintTouchNothing() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    const Run run = Start(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.status, status);
    QCOMPARE(FilesBelow(Home()), QStringList());
    QVERIFY2(!run.err.contains(kRuntimeNotice), qPrintable(run.err));
}

#ifdef QOR_TEST_HOOKS
void TestAppEnvironment::windowStartWithoutRuntimeFolderIsQuiet() {
    const Run run = Start({});
    QVERIFY(run.finished);
    QCOMPARE(run.status, 0);
    QVERIFY2(!run.err.contains(kRuntimeNotice), qPrintable(run.err));
    // The start did register, under the fresh home.
    QVERIFY(QFile::exists(Home() + "/.local/share/applications/qor.desktop"));
}

// The package's own entry in a system folder: the user's data folder stays
// untouched, whichever program starts.
void TestAppEnvironment::systemInstallationKeepsTheUserFoldersAlone() {
    const QString system = InstalledSystemFolder();
    QVERIFY(!system.isEmpty());

    const Run run = Start({}, m_pDir->filePath("nothing") + ":" + system);
    QVERIFY(run.finished);
    QCOMPARE(run.status, 0);
    const QStringList files = FilesBelow(Home());
    for (const QString& file : files)
        QVERIFY2(!file.startsWith(".local/share/"), qPrintable(file));
}

void TestAppEnvironment::installedCopyRemovesABuildTreeRegistration_data() {
    QTest::addColumn<QString>("edited"); // below the user's data folder; empty: none
    QTest::addColumn<bool>("installed"); // false: qor --unregister instead
    QTest::newRow("installed, nothing edited") << QString() << true;
    QTest::newRow("installed, the entry edited") << "applications/qor.desktop" << true;
    QTest::newRow("installed, the MIME package edited") << "mime/packages/qor.xml" << true;
    QTest::newRow("--unregister, nothing edited") << QString() << false;
    QTest::newRow("--unregister, the entry edited") << "applications/qor.desktop" << false;
}

// A start of this program (from the build tree) registers for the user;
// the first start of an installed copy, or qor --unregister, removes it
// again, all but the file the user edited.
void TestAppEnvironment::installedCopyRemovesABuildTreeRegistration() {
    QFETCH(QString, edited);
    QFETCH(bool, installed);
    const QString data = Home() + "/.local/share/";
    QVERIFY(Start({}).finished);
    const QStringList ours = {"applications/qor.desktop", "mime/packages/qor.xml",
                              "icons/hicolor/16x16/apps/qor.png",
                              "icons/hicolor/32x32/mimetypes/application-x-qor-document.png"};
    for (const QString& file : ours)
        QVERIFY2(QFile::exists(data + file), qPrintable(file));
    QByteArray userBytes;
    if (!edited.isEmpty()) {
        QFile file(data + edited);
        QVERIFY(file.open(QIODevice::Append));
        file.write(edited.endsWith(".xml") ? "<!-- mine -->\n" : "NoDisplay=true\n");
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        userBytes = file.readAll();
    }

    Run run;
    if (installed) {
        const QString system = InstalledSystemFolder();
        QVERIFY(!system.isEmpty());
        run = Start({}, system);
    } else {
        run = Start({"--unregister"});
        // What went, one line each.
        QVERIFY2(run.out.contains("removed " + data + "icons/hicolor/16x16/apps/qor.png\n"),
                 qPrintable(run.out));
    }
    QVERIFY(run.finished);
    QCOMPARE(run.status, 0);
    for (const QString& file : FilesBelow(data)) {
        const QString name = QFileInfo(file).fileName();
        if (file == edited) {
            QFile kept(data + file);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), userBytes);
        } else {
            QVERIFY2(name != "qor.desktop" && name != "qor.xml" && name != "qor.png" &&
                         name != "application-x-qor-document.png",
                     qPrintable(file));
        }
    }
    if (!edited.isEmpty())
        QVERIFY(QFile::exists(data + edited));
}
#else
// The names of the test switches are nowhere in the program: its
// environment cannot make it answer message boxes or quit by itself.
void TestAppEnvironment::shippedProgramHasNoTestHooks() {
    QFile program(QStringLiteral(QOR_PROGRAM));
    QVERIFY(program.open(QIODevice::ReadOnly));
    const QByteArray bytes = program.readAll();
    QVERIFY(!bytes.isEmpty());
    for (const char* name : {"QOR_MESSAGE_LOG", "QOR_BENCH_QUIT_AFTER_SHOW"})
        QVERIFY2(!bytes.contains(name), name);
    // The check itself can see: a string the program does carry is found.
    QVERIFY(bytes.contains("XDG_RUNTIME_DIR not set"));
}
#endif

QTEST_GUILESS_MAIN(TestAppEnvironment)
#include "tst_appenvironment.moc"
