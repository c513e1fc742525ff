// The real program as a child process: the command-line forms, a file that
// cannot be opened ending start-up without a window, the recent-file list
// kept between runs, and the desktop registration of each start.

#include "document/SafeSave.h"
#include "framework/ShellRegistration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const char kDocString[] = "QOR\n\nQOR\nQOR Files (*.kx)\n.KX\nQOR.Document\nQOR Document";

struct Run {
    int status = -1;
    bool finished = false;
    QString out, err, messages;
};

} // namespace

class TestAppProcess : public QObject {
    Q_OBJECT

private slots:
    void init();
    void commandLineForms_data();
    void commandLineForms();
    void recentFilesKeptBetweenRuns();
    void everyStartRegistersTheDocumentType();

private:
    // Runs the program with arguments in the sandbox. Started windows quit
    // once shown, so a window where there should be none ends with status 0.
    Run Start(const QStringList& arguments);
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

Run TestAppProcess::Start(const QStringList& arguments) {
    const QString log = m_pDir->filePath("messages.log");
    QFile::remove(log);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", m_pDir->filePath("config"));
    env.insert("XDG_DATA_HOME", m_Data.path());
    env.insert("QOR_MESSAGE_LOG", log);
    env.insert("QOR_BENCH_QUIT_AFTER_SHOW", "1");
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(m_pDir->path());
    process.start(QStringLiteral(QOR_PROGRAM), arguments);
    Run run;
    run.finished = process.waitForFinished(60000);
    if (!run.finished)
        process.kill();
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    QFile messages(log);
    if (messages.open(QIODevice::ReadOnly))
        run.messages = QString::fromUtf8(messages.readAll());
    return run;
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
    QTest::newRow("missing file") << QStringList{"missing.kx"} << 1 << ""
                                  << ""
                                  << "missing.kx";
    QTest::newRow("print a missing file") << QStringList{"--print", "missing.kx"} << 1 << ""
                                          << ""
                                          << "missing.kx";
    QTest::newRow("print to a printer that is not there")
        << QStringList{"--print-to", "No Such Printer 7", "@a.kx"} << 1 << ""
        << ""
        << "No Such Printer 7";
    QTest::newRow("two files") << QStringList{"@a.kx", "@b.kx"} << 2 << ""
                               << "only one file"
                               << "";
    QTest::newRow("print without a file") << QStringList{"--print"} << 2 << ""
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
    if (messages.isEmpty())
        QCOMPARE(run.messages, QString());
    else
        QVERIFY2(run.messages.contains(messages), qPrintable(run.messages));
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
