// SPDX-License-Identifier: GPL-3.0-or-later
// qor-archive as it is installed and as it is built: the program, free of Qt,
// that starts the reading and loads the window from its module, and what it
// says when the module is missing or is not the window.

#include "QorVersion.h"
#include "common/TestFiles.h"

#include <QProcess>
#include <QtTest>
#include <filesystem>

using namespace qortest;

namespace {

struct Run {
    int status;
    QString out, err;
};

// The program copied into dir/bin, run with its own settings and cache and
// the hooks' variables given.
Run Launch(const TempDir& dir, const QStringList& arguments, bool quitAfterRead = false,
           const QStringList& hooks = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(dir / "config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString(dir / "cache"));
    if (quitAfterRead)
        env.insert(QStringLiteral("QOR_BENCH_QUIT_AFTER_READ"), QStringLiteral("1"));
    for (const QString& hook : hooks)
        env.insert(hook.section(QLatin1Char('='), 0, 0), hook.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    process.start(QString::fromStdString(dir / "bin/qor-archive"), arguments);
    if (!process.waitForFinished(60000))
        process.kill();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

void Copy(const std::string& from, const std::string& to) {
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(from, to);
}

// New images at these paths below dir, made by qor-tool.
void MakeImages(const TempDir& dir, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
        QProcess tool;
        tool.start(QStringLiteral(QOR_TOOL), {QStringLiteral("new"), QString::fromStdString(dir / name)});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 0);
    }
}

// Where the module goes: installed, in the package's module folder; in the
// build tree, beside the program.
std::string ModulePath(const TempDir& dir, bool installed) {
    return installed ? dir / "bin/" QOR_MODULE_RELATIVE "/qor-archive-window.so"
                     : dir / "bin/qor-archive-window.so";
}

} // namespace

class TestArchiveLauncher : public QObject {
    Q_OBJECT
private slots:
    void opensTheFoldersNamedInTheWindowOfItsModule_data();
    void opensTheFoldersNamedInTheWindowOfItsModule();
    void aModuleMissingOrNotTheWindowIsAnError_data();
    void aModuleMissingOrNotTheWindowIsAnError();
    void helpAndVersionNeedNoModule();
    void aReadThatDoesNotEndStillShowsItsWindow();
};

void TestArchiveLauncher::opensTheFoldersNamedInTheWindowOfItsModule_data() {
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QStringList>("options");
    QTest::newRow("installed") << true << QStringList();
    QTest::newRow("beside the program") << false << QStringList();
    // Qt's own option and its value: the folders are read once Qt has
    // taken them out.
    QTest::newRow("with an option of Qt's")
        << true << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen")};
}

void TestArchiveLauncher::opensTheFoldersNamedInTheWindowOfItsModule() {
    QFETCH(bool, installed);
    QFETCH(QStringList, options);
    TempDir dir;
    Copy(QOR_ARCHIVE, dir / "bin/qor-archive");
    Copy(QOR_ARCHIVE_WINDOW, ModulePath(dir, installed));
    MakeImages(dir, {"images/a.kx", "images/b.kx", "images/sub/c.kx"});
    const Run run = Launch(dir, options << QString::fromStdString(dir / "images"), true);
    QCOMPARE(run.status, 0);
    // The read's end, the paint of its result, the images read.
    const QStringList figures = run.out.split(QLatin1Char(' '));
    QCOMPARE(figures.size(), 3);
    const qint64 read = figures[0].toLongLong(), shown = figures[1].toLongLong();
    QVERIFY2(read > 0 && read <= shown, qPrintable(run.out));
    QCOMPARE(figures[2].trimmed(), QStringLiteral("3"));
}

void TestArchiveLauncher::aModuleMissingOrNotTheWindowIsAnError_data() {
    QTest::addColumn<QString>("module"); // what lies where the module goes
    QTest::addColumn<QString>("error");
    QTest::newRow("missing") << QString() << QStringLiteral("the window's module is missing: ");
    QTest::newRow("not a library") << QStringLiteral("text")
                                   << QStringLiteral("cannot load the window's module: ");
    // A module, but not the window's: qor-tool's spreadsheets.
    QTest::newRow("another module") << QStringLiteral(QOR_SHEETS_MODULE)
                                    << QStringLiteral("is not the window's module of qor-archive");
}

void TestArchiveLauncher::aModuleMissingOrNotTheWindowIsAnError() {
    QFETCH(QString, module);
    QFETCH(QString, error);
    TempDir dir;
    Copy(QOR_ARCHIVE, dir / "bin/qor-archive");
    if (module == QLatin1String("text"))
        WriteFileBytes(ModulePath(dir, true), Bytes{'n', 'o', 't', '\n'});
    else if (!module.isEmpty())
        Copy(module.toStdString(), ModulePath(dir, true));
    std::filesystem::create_directories(dir / "images");
    const Run run = Launch(dir, {QString::fromStdString(dir / "images")}, true);
    QCOMPARE(run.status, 1);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.startsWith(QLatin1String("qor-archive: ")) && run.err.contains(error) &&
                 run.err.count(QLatin1Char('\n')) == 1,
             qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("qor-archive-window.so")), qPrintable(run.err));
}

void TestArchiveLauncher::helpAndVersionNeedNoModule() {
    TempDir dir;
    Copy(QOR_ARCHIVE, dir / "bin/qor-archive");
    Run run = Launch(dir, {QStringLiteral("--version")});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QStringLiteral("qor-archive " QOR_VERSION "\n"));
    run = Launch(dir, {QStringLiteral("--help")});
    QCOMPARE(run.status, 0);
    QVERIFY(run.out.startsWith(QLatin1String("Usage: qor-archive [DIR...]\n")));
}

void TestArchiveLauncher::aReadThatDoesNotEndStillShowsItsWindow() {
    // The window waits for a read to end only so long: one held after its
    // first image, until a cancel that never comes, is shown reading.
    TempDir dir;
    Copy(QOR_ARCHIVE, dir / "bin/qor-archive");
    Copy(QOR_ARCHIVE_WINDOW, ModulePath(dir, true));
    MakeImages(dir, {"images/a.kx", "images/b.kx", "images/c.kx"});
    const Run run = Launch(dir, {QString::fromStdString(dir / "images")}, false,
                           {QStringLiteral("QOR_ARCHIVE_HOLD_AFTER=1"),
                            QStringLiteral("QOR_TEST_QUIT_WHEN_SHOWN=1")});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QStringLiteral("reading 1 progress 1\n"));
}

QTEST_GUILESS_MAIN(TestArchiveLauncher)
#include "tst_archivelauncher.moc"
