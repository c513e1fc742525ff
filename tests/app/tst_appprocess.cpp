// SPDX-License-Identifier: GPL-3.0-or-later
// The real program as a child process: the command-line forms, a file that
// cannot be opened ending start-up without a window, command lines refused
// where there is no display, the recent-file list kept between runs and
// merged between copies, a file name that is not UTF-8, and the desktop
// registration of each start.

#include "document/core/SafeSave.h"
#include "shell/ShellRegistration.h"
#include "tests/app/ProgramRun.h"
#include "tests/common/XdgSandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>
#include <vector>

namespace {

const char kDocString[] = "QOR\n\nQOR\nQOR Files (*.kx)\n.KX\nQOR.Document\nQOR Document";

struct Run : qortest::ProgramRun {
    QString messages;
};

} // namespace

class TestAppProcess : public QObject {
    Q_OBJECT

private slots:
    void init();
    void commandLineForms_data();
    void commandLineForms();
    void refusedWithoutADisplay_data();
    void refusedWithoutADisplay();
    void outputThatCannotBeWrittenIsAnError_data();
    void outputThatCannotBeWrittenIsAnError();
    void recentFilesKeptBetweenRuns();
    void copiesExitingTogetherKeepEveryRecentFile();
    void recentFileListLockedOnlyToChangeIt_data();
    void recentFileListLockedOnlyToChangeIt();
    void fileNameThatIsNotUtf8FromTheCommandLine();
    void openOpensTheImageOnce_data();
    void openOpensTheImageOnce();
    void everyStartRegistersTheDocumentType();

private:
    using Environment = std::function<void(QProcessEnvironment&)>;
    // Runs the program with arguments in the sandbox. Started windows quit
    // once shown, so a window where there should be none ends with status 0.
    // adjust changes the environment (offscreen, sandboxed) before the start.
    Run Start(const QStringList& arguments, const Environment& adjust = {});
    // The same through /bin/sh: script runs with the program as $0 and
    // arguments as $1...; it can make arguments of any bytes with printf.
    Run StartThroughShell(const QString& script, const QStringList& arguments);
    void Prepare(QProcess& process, const Environment& adjust);
    Run Finish(QProcess& process);
    QString RecentFileSettings() const { return m_pDir->filePath("config/QOR/QOR.conf"); }
    QString WriteImage(const QString& name);

    std::unique_ptr<QTemporaryDir> m_pDir;
    // One for the run: the desktop tools each start runs may still be
    // writing there when a test ends.
    QTemporaryDir m_Data;
};

void TestAppProcess::init() {
    m_pDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pDir->isValid());
    QDir(m_pDir->path()).mkpath("config");
}

QString TestAppProcess::WriteImage(const QString& name) {
    const QString path = m_pDir->filePath(name);
    auto banks = std::make_unique<CBankArray>();
    SaveImageFile(QFile::encodeName(path).toStdString(), *banks);
    return path;
}

void TestAppProcess::Prepare(QProcess& process, const Environment& adjust) {
    const QString log = m_pDir->filePath("messages.log");
    QFile::remove(log);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // A QOR installed on this machine would keep the start from registering.
    qortest::SealXdgFolders(env, m_pDir->path());
    env.insert("XDG_CONFIG_HOME", m_pDir->filePath("config"));
    env.insert("XDG_DATA_HOME", m_Data.path());
    env.insert("XDG_DATA_DIRS", m_pDir->filePath("system"));
    env.insert("QOR_MESSAGE_LOG", log);
    env.insert("QOR_BENCH_QUIT_AFTER_SHOW", "1");
    if (adjust)
        adjust(env);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(m_pDir->path());
}

Run TestAppProcess::Finish(QProcess& process) {
    Run run{qortest::FinishProgram(process), {}};
    QFile messages(m_pDir->filePath("messages.log"));
    if (messages.open(QIODevice::ReadOnly))
        run.messages = QString::fromUtf8(messages.readAll());
    return run;
}

Run TestAppProcess::Start(const QStringList& arguments, const Environment& adjust) {
    QProcess process;
    Prepare(process, adjust);
    process.start(QStringLiteral(QOR_PROGRAM), arguments);
    return Finish(process);
}

Run TestAppProcess::StartThroughShell(const QString& script, const QStringList& arguments) {
    QProcess process;
    Prepare(process, {});
    process.start("/bin/sh", QStringList{"-c", script, QStringLiteral(QOR_PROGRAM)} + arguments);
    return Finish(process);
}

void TestAppProcess::commandLineForms_data() {
    QTest::addColumn<QStringList>("arguments"); // "@name": an image written first
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");      // in standard output
    QTest::addColumn<QString>("err");      // in standard error
    QTest::addColumn<QString>("messages"); // in the message boxes shown

    QTest::newRow("no argument") << QStringList{} << 0 << ""
                                 << ""
                                 << "";
    QTest::newRow("one image") << QStringList{"@a.kx"} << 0 << ""
                               << ""
                               << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "QOR Version 0.0.2\n"
                               << ""
                               << "";
    QTest::newRow("-v") << QStringList{"-v"} << 0 << "QOR Version 0.0.2\n"
                        << ""
                        << "";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "--print-to <PRINTER>"
                            << ""
                            << "";
    // What a start that fails shows in its box goes to stderr too.
    QTest::newRow("missing file") << QStringList{"missing.kx"} << 1 << ""
                                  << "qor: Cannot open missing.kx"
                                  << "missing.kx";
    QTest::newRow("print a missing file") << QStringList{"--print", "missing.kx"} << 1 << ""
                                          << "qor: Cannot open missing.kx"
                                          << "missing.kx";
    QTest::newRow("a control character in the missing name")
        << QStringList{"m\x1b]0;x\x07.kx"} << 1 << ""
        << "qor: Cannot open m\\x1B]0;x\\x07.kx"
        << ".kx: No such file";
    // On stderr a backslash is escaped too, so the line reads back to the
    // name; the box shows the name as it is.
    QTest::newRow("a backslash in the missing name")
        << QStringList{"m\\x07.kx"} << 1 << ""
        << "qor: Cannot open m\\\\x07.kx"
        << "m\\x07.kx: No such file";
    QTest::newRow("empty file name") << QStringList{""} << 1 << ""
                                     << "qor: Cannot open a file with an empty name."
                                     << "empty name";
    QTest::newRow("print an empty file name")
        << QStringList{"-p", ""} << 1 << ""
        << "qor: Cannot open a file with an empty name."
        << "empty name";
    QTest::newRow("print to a printer that is not there")
        << QStringList{"--print-to", "No Such Printer 7", "@a.kx"} << 1 << ""
        << "No Such Printer 7"
        << "No Such Printer 7";
    QTest::newRow("two files") << QStringList{"@a.kx", "@b.kx"} << 2 << ""
                               << "only one file"
                               << "";
    QTest::newRow("print to a printer without a file")
        << QStringList{"--print-to", "Some Printer"} << 2 << ""
        << "needs the FILE"
        << "";
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << ""
                                    << "frobnicate"
                                    << "";
}

void TestAppProcess::commandLineForms() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QString, messages);
    for (QString& argument : arguments)
        if (argument.startsWith('@'))
            argument = WriteImage(argument.mid(1));

    const Run run = Start(arguments);
    QVERIFY2(run.finished, "the program did not end");
    QVERIFY2(run.status == status,
             qPrintable(QString("status %1, stderr: %2").arg(run.status).arg(run.err)));
    if (!out.isEmpty())
        QVERIFY2(run.out.contains(out), qPrintable(run.out));
    if (!err.isEmpty())
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
    // Nothing on stderr can steer a terminal, whatever the arguments hold.
    for (const QChar c : run.err)
        QVERIFY2(c == '\n' || (c >= ' ' && c != QChar(0x7F)), qPrintable(run.err.toUtf8().toHex()));
    if (messages.isEmpty())
        QCOMPARE(run.messages, QString());
    else
        QVERIFY2(run.messages.contains(messages), qPrintable(run.messages));
}

void TestAppProcess::outputThatCannotBeWrittenIsAnError_data() {
    QTest::addColumn<QString>("option");
    QTest::newRow("--help") << "--help";
    QTest::newRow("-h") << "-h";
    QTest::newRow("--version") << "--version";
    QTest::newRow("-v") << "-v";
}

// Into a full device, as into a full disk: status 2 and the reason.
void TestAppProcess::outputThatCannotBeWrittenIsAnError() {
    QFETCH(QString, option);
    if (!QFileInfo::exists("/dev/full"))
        QSKIP("no /dev/full here");
    const Run run = StartThroughShell(R"sh(exec "$0" "$1" > /dev/full)sh", {option});
    QVERIFY2(run.finished, "the program did not end");
    QVERIFY2(run.status == 2, qPrintable(QString("status %1, stderr: %2").arg(run.status).arg(run.err)));
    QCOMPARE(run.err, QString("qor: cannot write the standard output: No space left on device\n"));
}

void TestAppProcess::refusedWithoutADisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM, or "unset"
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out"); // in standard output
    QTest::addColumn<QString>("err"); // in standard error

    QTest::newRow("unknown option, xcb")
        << QStringList{"--bogus"} << "xcb" << 2 << ""
        << "qor: Unknown option 'bogus'.\nTry 'qor --help' for more information.\n";
    QTest::newRow("two files, no platform named")
        << QStringList{"a.kx", "b.kx"} << "unset" << 2 << "" << "only one file";
    QTest::newRow("--print-to without a file, xcb")
        << QStringList{"--print-to", "Some Printer"} << "xcb" << 2 << "" << "needs the FILE";
    QTest::newRow("--print-to without a printer, xcb")
        << QStringList{"--print-to"} << "xcb" << 2 << "" << "Missing value after '--print-to'";
    QTest::newRow("--help names the program, not its path")
        << QStringList{"--help"} << "xcb" << 0 << "Usage: qor [options] [FILE]\n" << "";
    QTest::newRow("--version, no platform named")
        << QStringList{"--version"} << "unset" << 0 << "QOR Version 0.0.2\n" << "";
    // QApplication's own options are not the program's to refuse.
    QTest::newRow("Qt's option, then --version")
        << QStringList{"-style", "fusion", "--version"} << "xcb" << 0 << "QOR Version" << "";
    QTest::newRow("Qt's option, then an unknown one")
        << QStringList{"-style", "fusion", "--bogus"} << "xcb" << 2 << "" << "'bogus'";
    QTest::newRow("terminal controls in an unknown option")
        << QStringList{QString::fromUtf8("--x\x1b[2J\xc2\x9b")} << "unset" << 2 << "" << "'x\\x1B[2J\\xC2\\x9B'";
}

void TestAppProcess::refusedWithoutADisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const Run run = Start(arguments, [&platform](QProcessEnvironment& env) {
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        if (platform == "unset")
            env.remove("QT_QPA_PLATFORM");
        else
            env.insert("QT_QPA_PLATFORM", platform);
    });
    QVERIFY2(run.finished, "the program did not end");
    QVERIFY2(run.status == status,
             qPrintable(QString("status %1, stderr: %2").arg(run.status).arg(run.err)));
    if (out.isEmpty())
        QCOMPARE(run.out, QString());
    else
        QVERIFY2(run.out.contains(out), qPrintable(run.out));
    if (err.isEmpty())
        QCOMPARE(run.err, QString());
    else
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
    for (const QChar c : run.err)
        QVERIFY2(c == '\n' || (c >= ' ' && c != QChar(0x7F) && (c < QChar(0x80) || c > QChar(0x9F))),
                 qPrintable(run.err.toUtf8().toHex()));
    // Nothing was registered or stored: these only print.
    QVERIFY(!QFile::exists(RecentFileSettings()));
}

void TestAppProcess::recentFilesKeptBetweenRuns() {
    QStringList paths;
    for (const char* name : {"1.kx", "2.kx", "3.kx", "4.kx", "5.kx"}) {
        paths << WriteImage(name);
        const Run run = Start({paths.last()});
        QVERIFY2(run.finished && run.status == 0, qPrintable(run.err));
    }
    // A plain start keeps the list as it is.
    const Run plain = Start({});
    QVERIFY(plain.finished && plain.status == 0);

    QSettings settings(m_pDir->filePath("config/QOR/QOR.conf"), QSettings::IniFormat);
    settings.beginGroup("Recent File List");
    QStringList list;
    for (const char* key : {"File1", "File2", "File3", "File4", "File5"})
        if (settings.contains(key))
            list << settings.value(key).toString();
    QCOMPARE(list, (QStringList{paths[4], paths[3], paths[2], paths[1]}));
}

void TestAppProcess::copiesExitingTogetherKeepEveryRecentFile() {
    // The desktop starts a copy for each file it opens; they end together
    // here, each storing its list at the same moment. Several rounds, since
    // a lost entry needs the stores to overlap.
    constexpr int kCopies = 4; // as many as the list keeps
    for (int round = 0; round < 6; ++round) {
        QFile::remove(RecentFileSettings());
        QStringList paths;
        std::vector<std::unique_ptr<QProcess>> copies;
        for (int copy = 0; copy < kCopies; ++copy) {
            paths << WriteImage(QString("round%1-copy%2.kx").arg(round).arg(copy));
            copies.push_back(std::make_unique<QProcess>());
            Prepare(*copies.back(), {});
        }
        for (int copy = 0; copy < kCopies; ++copy)
            copies[copy]->start(QStringLiteral(QOR_PROGRAM), {paths[copy]});
        for (auto& process : copies) {
            const Run run = Finish(*process);
            QVERIFY2(run.finished && run.status == 0, qPrintable(run.err));
        }

        QSettings settings(RecentFileSettings(), QSettings::IniFormat);
        settings.beginGroup("Recent File List");
        QStringList stored;
        for (const QString& key : settings.childKeys())
            stored << settings.value(key).toString();
        stored.sort();
        paths.sort();
        QCOMPARE(stored, paths);
    }
}

void TestAppProcess::recentFileListLockedOnlyToChangeIt_data() {
    QTest::addColumn<bool>("again");
    QTest::newRow("the newest file opened again") << true;
    QTest::newRow("another file") << false;
}

// Taking the list's lock flushes a file to disk: a list that stays as it is
// takes none, one that changes still does.
void TestAppProcess::recentFileListLockedOnlyToChangeIt() {
    QFETCH(bool, again);
    const QString strace = QStandardPaths::findExecutable("strace");
    if (strace.isEmpty())
        QSKIP("strace is not installed");
    const QString first = WriteImage("first.kx");
    const Run opened = Start({first});
    QVERIFY2(opened.finished && opened.status == 0, qPrintable(opened.err));
    const QString second = again ? first : WriteImage("second.kx");

    const QString log = m_pDir->filePath("strace.log");
    QProcess process;
    Prepare(process, {});
    process.start(strace, {"-f", "-e", "trace=openat,open,creat", "-o", log,
                           QStringLiteral(QOR_PROGRAM), second});
    const Run run = Finish(process);
    if (run.status != 0 && run.err.contains("ptrace"))
        QSKIP("strace cannot trace here (ptrace not permitted)");
    QVERIFY2(run.finished && run.status == 0, qPrintable(run.err));
    QFile trace(log);
    QVERIFY(trace.open(QIODevice::ReadOnly));
    QCOMPARE(trace.readAll().contains(".recent-lock"), !again);

    QSettings settings(RecentFileSettings(), QSettings::IniFormat);
    settings.beginGroup("Recent File List");
    QCOMPARE(settings.value("File1").toString(), second);
    QCOMPARE(settings.value("File2").toString(), again ? QString() : first);
}

void TestAppProcess::openOpensTheImageOnce_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("message");
    QTest::newRow("an image") << true << QString();
    QTest::newRow("a missing file") << false << "Cannot open %1: No such file or directory.";
}

// The file named is opened once, for reading and writing, and read through
// that one open; a failure is the report of that same open.
void TestAppProcess::openOpensTheImageOnce() {
    QFETCH(bool, exists);
    QFETCH(QString, message);
    const QString strace = QStandardPaths::findExecutable("strace");
    if (strace.isEmpty())
        QSKIP("strace is not installed");
    const QString image = exists ? WriteImage("once.kx") : m_pDir->filePath("once.kx");

    const QString log = m_pDir->filePath("strace.log");
    QProcess process;
    Prepare(process, {});
    process.start(strace, {"-f", "-e", "trace=openat,open,creat", "-o", log,
                           QStringLiteral(QOR_PROGRAM), image});
    const Run run = Finish(process);
    if (run.status != 0 && run.err.contains("ptrace"))
        QSKIP("strace cannot trace here (ptrace not permitted)");
    QVERIFY2(run.finished, qPrintable(run.err));
    QFile trace(log);
    QVERIFY(trace.open(QIODevice::ReadOnly));
    QStringList opens;
    for (const QByteArray& line : trace.readAll().split('\n'))
        if (line.contains('"' + QFile::encodeName(image) + '"'))
            opens << QString::fromLocal8Bit(line);
    QCOMPARE(opens.size(), 1);
    QVERIFY2(opens.at(0).contains("O_RDWR"), qPrintable(opens.at(0)));
    if (message.isEmpty())
        QCOMPARE(run.messages, QString());
    else
        QVERIFY2(run.messages.contains(message.arg(image)), qPrintable(run.messages));
}

void TestAppProcess::fileNameThatIsNotUtf8FromTheCommandLine() {
    // caf\xe9.kx (Latin-1) beside caf\xef\xbf\xbd.kx, the name a lossy
    // decoding would make of it: only the first may be opened and listed.
    const QByteArray dir = QFile::encodeName(m_pDir->path());
    auto banks = std::make_unique<CBankArray>();
    SaveImageFile((dir + "/caf\xe9.kx").toStdString(), *banks);
    (*banks)[0].m_Groups[0].m_Name = "Decoded";
    SaveImageFile((dir + "/caf\xef\xbf\xbd.kx").toStdString(), *banks);

    // The shell makes the argument's bytes; QProcess would re-encode them.
    const Run run = StartThroughShell(R"sh(exec "$0" "$(printf "$1")")sh", {"caf\\351.kx"});
    QVERIFY2(run.finished && run.status == 0, qPrintable(run.err + run.messages));
    QCOMPARE(run.messages, QString());

    QSettings settings(RecentFileSettings(), QSettings::IniFormat);
    QCOMPARE(settings.value("Recent File List/File1").toByteArray(), dir + "/caf\xe9.kx");
    QVERIFY(!settings.contains("Recent File List/File2"));
}

void TestAppProcess::everyStartRegistersTheDocumentType() {
    CShellRegistration::Info info = CShellRegistration::FromDocString(kDocString);
    const QString data = m_Data.path() + "/";
    for (int start = 0; start < 2; ++start) {
        // Removed in between: registered again whatever is there already.
        QFile::remove(data + CShellRegistration::DesktopEntryPath(info));
        const Run run = Start({});
        QVERIFY(run.finished && run.status == 0);
        QFile entry(data + CShellRegistration::DesktopEntryPath(info));
        QVERIFY2(entry.open(QIODevice::ReadOnly), qPrintable(entry.fileName()));
        const QString text = QString::fromUtf8(entry.readAll());
        QVERIFY2(text.contains(QFileInfo(QOR_PROGRAM).fileName()), qPrintable(text));
        QFile mime(data + CShellRegistration::MimePackagePath(info));
        QVERIFY(mime.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(mime.readAll()).contains("QOR SOUND RAM S0"));
        for (int size : {16, 32}) {
            QVERIFY2(QFile::exists(data + CShellRegistration::AppIconPath(info, size)),
                     qPrintable(CShellRegistration::AppIconPath(info, size)));
            QVERIFY(QFile::exists(data + CShellRegistration::DocIconPath(info, size)));
        }
    }
}

QTEST_GUILESS_MAIN(TestAppProcess)
#include "tst_appprocess.moc"
