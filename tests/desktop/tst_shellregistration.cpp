// SPDX-License-Identifier: GPL-3.0-or-later
// File-type registration on the desktop: the files written under the data
// folder, what the desktop's own tools make of them, and that a second start
// leaves everything alone.
#include "shell/ShellRegistration.h"
#include "tests/common/XdgSandbox.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sixteen characters, leaving out the terminating null. The MIME test writes them over the first
// 16 bytes of its sample image, so a magic of another length needs that count changed too.
const char kMagic[] = "QOR SOUND RAM S0";

// One flat colour per icon lets a test tell icons apart by a single pixel. QPixmap needs a GUI
// application object, so this may be called only from code that runs under the test main, not from
// a static initialiser.
QPixmap Filled(int size, QColor colour) {
    QPixmap pixmap(size, size);
    pixmap.fill(colour);
    return pixmap;
}

// The four icons differ in colour, so an application icon stored as a document icon, or the two
// sizes swapped, shows in the pixel checks. The extension is given in capitals with its dot, while
// the tests expect the pattern *.kx. With refreshDatabases off no database tool is asked for; the
// tests about those tools turn it on.
CShellRegistration::Info MakeInfo(const QString& executable = QStringLiteral("/usr/bin/qor")) {
    CShellRegistration::Info info;
    info.typeId = QStringLiteral("QOR.Document");
    info.typeName = QStringLiteral("QOR Document");
    info.extension = QStringLiteral(".KX");
    info.magic = QString::fromLatin1(kMagic);
    info.appName = QStringLiteral("QOR");
    info.executable = executable;
    info.appIcons = {Filled(32, Qt::red), Filled(16, Qt::green)};
    info.docIcons = {Filled(32, Qt::blue), Filled(16, Qt::yellow)};
    info.refreshDatabases = false;
    return info;
}

// Paths below the data folder that follow from MakeInfo: the application name QOR gives the base
// name qor, the type id QOR.Document gives application-x-qor-document, and each icon size gives
// one file. A change to the names or icons in MakeInfo has to be matched here, as most tests loop
// over this list.
QStringList WrittenFiles() {
    return {QStringLiteral("mime/packages/qor.xml"),
            QStringLiteral("applications/qor.desktop"),
            QStringLiteral("icons/hicolor/32x32/apps/qor.png"),
            QStringLiteral("icons/hicolor/16x16/apps/qor.png"),
            QStringLiteral("icons/hicolor/32x32/mimetypes/application-x-qor-document.png"),
            QStringLiteral("icons/hicolor/16x16/mimetypes/application-x-qor-document.png")};
}

// A file that is missing or cannot be opened reads the same as an empty one. Tests where that
// matters check for existence or for non-empty bytes first, since two missing files would
// otherwise compare equal. A symbolic link is followed to its target.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a tool to its end; the exit code, or -1 when it could not run.
int Run(const QString& program, const QStringList& arguments, QString* output = nullptr) {
    // Error output is merged into the normal output, so a caller sees a tool's warnings in the one
    // string. A tool that is missing or still running after 60 seconds gives -1 and leaves the
    // output string as it was.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return -1;
    if (output)
        *output = QString::fromUtf8(process.readAll());
    // A tool that crashed also gives -1, so comparing the result with 0 covers a failed start, a
    // timeout, a crash and an error exit at once.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Groups of a desktop entry: group name -> key -> raw value.
QMap<QString, QMap<QString, QString>> ParseDesktopEntry(const QByteArray& bytes) {
    // Keys found before the first group header land under an empty group name, and a key given
    // twice keeps its last value. The marker line at the end of a written entry begins with a hash
    // and so adds no key.
    QMap<QString, QMap<QString, QString>> groups;
    QString group;
    for (const QString& line : QString::fromUtf8(bytes).split(u'\n')) {
        // The group test comes first, so a header that happens to hold an equals sign is not taken
        // for a key. Only the key is trimmed; the value keeps its spaces, because spaces at the
        // ends of a program path are part of what the tests compare.
        if (line.startsWith(u'[') && line.endsWith(u']'))
            group = line.mid(1, line.size() - 2);
        else if (const auto eq = line.indexOf(u'='); eq > 0 && !line.startsWith(u'#'))
            groups[group][line.left(eq).trimmed()] = line.mid(eq + 1);
    }
    return groups;
}

// The escapes of a desktop-entry string value.
QString UnescapeString(const QString& value) {
    // Undoes only the outer layer of escaping. A double quote in a path is written as two
    // backslashes and the quote; this turns the two backslashes into one, and SplitExec then reads
    // backslash and quote as a literal quote.
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // The backslash and the character after it are consumed together, so the second of two
        // backslashes cannot start a new escape. An unknown escape keeps its backslash for the
        // quoting step to judge, and a backslash at the very end is copied as it is.
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            if (next == u's')
                out += u' ';
            else if (next == u'n')
                out += u'\n';
            else if (next == u't')
                out += u'\t';
            else if (next == u'r')
                out += u'\r';
            else if (next == u'\\')
                out += u'\\';
            else
                out += QString(u'\\') + next;
        } else {
            out += value[i];
        }
    }
    return out;
}

// An Exec value back into its arguments, read the way a desktop reads it:
// string escapes first, then quoting (inside double quotes a backslash
// escapes " ` $ \), then %% as a literal %.
QStringList SplitExec(const QString& rawValue, bool* ok) {
    // The order of the steps matters. A dollar inside quotes is stored with two backslashes before
    // it: unescaping leaves one, and the quote rules below then turn that pair into a plain
    // dollar. Splitting the raw value would take the two backslashes as one escaped backslash and
    // then reject the bare dollar.
    const QString value = UnescapeString(rawValue);
    QStringList arguments;
    QString current;
    bool inQuotes = false;
    // Kept apart from whether current is empty, so that a quoted empty string counts as an
    // argument while several spaces in a row add none.
    bool started = false;
    *ok = true;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (inQuotes) {
            // This has to be tested before the lone backslash below, or each valid escape would be
            // reported as an error. The index moves on past the escaped character, so an escaped
            // quote does not close the string.
            if (c == u'\\' && i + 1 < value.size() &&
                QStringLiteral("\"`$\\").contains(value[i + 1])) {
                current += value[++i];
            } else if (c == u'\\') {
                *ok = false; // a lone backslash inside quotes is not allowed
            } else if (c == u'`' || c == u'$') {
                *ok = false; // must be escaped inside quotes
            } else if (c == u'"') {
                // The argument goes on after the closing quote; only a space outside quotes, or
                // the end of the value, finishes it.
                inQuotes = false;
            } else {
                current += c;
            }
        } else if (c == u' ') {
            if (started)
                arguments << current;
            current.clear();
            started = false;
        } else if (c == u'"') {
            inQuotes = started = true;
        } else {
            current += c;
            started = true;
        }
    }
    // A quote left open makes the value invalid, yet the arguments gathered so far are still
    // returned. Callers have to check ok before they trust the list.
    if (inQuotes)
        *ok = false;
    if (started)
        arguments << current;
    // Percent signs are handled last, on whole arguments. 100%%f becomes 100%f: the first percent
    // is copied, the second skipped, and the f copied. The single percent of %f has no partner and
    // stays, so the field code can still be compared as %f.
    for (QString& argument : arguments) {
        QString literal;
        for (qsizetype i = 0; i < argument.size(); ++i) {
            literal += argument[i];
            if (argument[i] == u'%' && i + 1 < argument.size() && argument[i + 1] == u'%')
                ++i;
        }
        argument = literal;
    }
    return arguments;
}

// Puts every written file's time far in the past, so that any rewrite shows.
void AgeFiles(const QString& root) {
    // A whole number of seconds, compared later in seconds, so file systems that store times more
    // coarsely or more finely give the same answer. Tests look for this same number to decide
    // whether a file was written again.
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1'000'000'000);
    for (const QString& relative : WrittenFiles()) {
        QFile file(root + u'/' + relative);
        // setFileTime needs an open file, and ReadWrite opens it without emptying it, which
        // WriteOnly would do. A failed check here leaves only this helper: the test is marked as
        // failed, but its caller carries on.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
}

// A new QFileInfo is made for each call, so the time comes from the disk and not from a cached
// earlier look.
QDateTime ModifiedTime(const QString& path) {
    return QFileInfo(path).lastModified();
}

} // namespace

// Makes Info known to Qt's meta-type system, so that filesAreAsEverWritten can carry a whole Info
// in a column of its data table.
Q_DECLARE_METATYPE(CShellRegistration::Info)

class TestShellRegistration : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this slot before the test functions. A slot whose name ends in _data fills the
    // table for the slot of the same name, which then runs once per row. The pairing is by name
    // alone, so both have to be renamed together.
    void initTestCase();
    void writesEveryFile();
    void mimePackageIsUnderstoodByTheDesktop_data();
    void mimePackageIsUnderstoodByTheDesktop();
    void desktopEntryQuotesTheProgramPath_data();
    void desktopEntryQuotesTheProgramPath();
    void secondStartChangesNothing();
    void rewritesOnlyWhatDiffers();
    void leavesWhatTheUserChanged_data();
    void leavesWhatTheUserChanged();
    void markerLineTellsOurFiles_data();
    void markerLineTellsOurFiles();
    void systemInstallationLeavesTheUserFoldersAlone_data();
    void systemInstallationLeavesTheUserFoldersAlone();
    void installedCopyRemovesOnlyOurFiles_data();
    void installedCopyRemovesOnlyOurFiles();
    void systemDataDirsFollowTheEnvironment_data();
    void systemDataDirsFollowTheEnvironment();
    void refreshesDatabasesOnlyWhenSomethingChanged();
    void goesOnWithoutTheDatabaseTools();
    void unwritableDataFolderIsNoFailure();
    void dataFolderFollowsTheEnvironment_data();
    void dataFolderFollowsTheEnvironment();
    void installedFilesAreTheRegisteredOnes();
    void filesAreAsEverWritten_data();
    void filesAreAsEverWritten();

private:
    // A member and not a local of initTestCase, because the folder is deleted together with its
    // QTemporaryDir and has to last until the final test is over.
    QTemporaryDir m_Sealed; // the XDG folders of the whole run
};

void TestShellRegistration::initTestCase() {
    // When a check fails in initTestCase, Qt Test skips the test functions, so none of them goes
    // on with a folder that was never made.
    QVERIFY(m_Sealed.isValid());
    qortest::SealXdgFolders(m_Sealed.path());
}

void TestShellRegistration::writesEveryFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Register returns true when it wrote at least one file, which it must do in an empty folder.
    // Later tests use the same result the other way round: false means that nothing was written.
    QVERIFY(CShellRegistration::Register(MakeInfo(), dir.path()));
    for (const QString& relative : WrittenFiles())
        QVERIFY2(QFileInfo::exists(dir.filePath(relative)), qPrintable(relative));

    const QString mime = QString::fromUtf8(ReadAll(dir.filePath("mime/packages/qor.xml")));
    // Shows how the names are derived: QOR.Document becomes x-qor-document, in lower case and with
    // a hyphen for the dot, and .KX becomes the pattern *.kx, marked as not case-sensitive.
    QVERIFY(mime.contains("<mime-type type=\"application/x-qor-document\">"));
    QVERIFY(mime.contains("<comment>QOR Document</comment>"));
    QVERIFY(mime.contains("<glob pattern=\"*.kx\" case-sensitive=\"false\"/>"));
    QVERIFY(mime.contains("<match type=\"string\" offset=\"0\" value=\"QOR SOUND RAM S0\"/>"));

    const auto entry = ParseDesktopEntry(ReadAll(dir.filePath("applications/qor.desktop")));
    const auto main = entry.value("Desktop Entry");
    QCOMPARE(main.value("Type"), QString("Application"));
    QCOMPARE(main.value("Name"), QString("QOR"));
    QCOMPARE(main.value("MimeType"), QString("application/x-qor-document;"));
    QCOMPARE(main.value("Icon"), QString("qor"));
    QCOMPARE(main.value("Actions"), QString("Print;"));
    QCOMPARE(main.value("Categories"), QString("AudioVideo;Audio;Qt;"));
    // Split into its items first, so that a longer keyword that merely contains the word does not
    // pass.
    QVERIFY(main.value("Keywords").split(u';').contains("sound"));
    QCOMPARE(entry.value("Desktop Action Print").value("Name"), QString("Print"));

    // The sizes and colours repeat those in MakeInfo, in the same order.
    const struct {
        const char* path;
        int size;
        QColor colour;
    } icons[] = {
        {"icons/hicolor/32x32/apps/qor.png", 32, Qt::red},
        {"icons/hicolor/16x16/apps/qor.png", 16, Qt::green},
        {"icons/hicolor/32x32/mimetypes/application-x-qor-document.png", 32, Qt::blue},
        {"icons/hicolor/16x16/mimetypes/application-x-qor-document.png", 16, Qt::yellow},
    };
    for (const auto& icon : icons) {
        // Naming the format makes the load fail for a file that is not a PNG. The image is then
        // empty, and the size check stops the test before a pixel is asked for.
        const QImage image(dir.filePath(icon.path), "PNG");
        QCOMPARE(image.size(), QSize(icon.size, icon.size));
        QCOMPARE(image.pixelColor(icon.size / 2, icon.size / 2), icon.colour);
    }

    // The outside tools come last, so on a machine without them the checks above have already been
    // made and only this part is skipped. Both have to be present for either to run.
    const QString xmllint = QStandardPaths::findExecutable("xmllint");
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (xmllint.isEmpty() || validator.isEmpty())
        QSKIP("xmllint or desktop-file-validate is not installed");
    QString output;
    QCOMPARE(Run(xmllint, {"--noout", dir.filePath("mime/packages/qor.xml")}, &output), 0);
    QVERIFY2(output.isEmpty(), qPrintable(output));
    // The validator may print hints and warnings and still exit with 0. Only the word error in its
    // output fails the test, while xmllint above must print nothing at all.
    QCOMPARE(Run(validator, {dir.filePath("applications/qor.desktop")}, &output), 0);
    QVERIFY2(!output.contains("error"), qPrintable(output));
}

void TestShellRegistration::mimePackageIsUnderstoodByTheDesktop_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ours");

    // The sample is 64 bytes: the magic in the first 16 and zeros after it. Rows with this content
    // and no extension can be recognised only by the magic, and rows with hello only by the file
    // name. The shifted row puts a zero in front, so the magic starts at offset 1 while the rule
    // asks for offset 0.
    QByteArray image(64, '\0');
    image.replace(0, 16, kMagic);
    QTest::newRow("lower-case extension") << "a.kx" << QByteArray("hello\n") << true;
    QTest::newRow("upper-case extension") << "B.KX" << QByteArray("hello\n") << true;
    QTest::newRow("mixed-case extension") << "c.kX" << QByteArray("hello\n") << true;
    QTest::newRow("no extension, image header") << "image" << image << true;
    QTest::newRow("no extension, header one byte late") << "shifted" << ('\0' + image) << false;
    QTest::newRow("other extension") << "notes.txt" << QByteArray("hello\n") << false;
}

// The registered type as a file manager sees it, after the same database
// refresh a desktop runs.
void TestShellRegistration::mimePackageIsUnderstoodByTheDesktop() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, ours);
    const QString updater = QStandardPaths::findExecutable("update-mime-database");
    if (updater.isEmpty())
        QSKIP("update-mime-database is not installed");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(CShellRegistration::Register(MakeInfo(), dir.path()));
    QString output;
    // The updater reads the package file under mime/packages and builds the database that lookups
    // use. Without this step the probe would find no trace of the new type.
    QCOMPARE(Run(updater, {dir.filePath("mime")}, &output), 0);
    // The first letters are left off so that both Warning and warning, and both Error and error,
    // are caught.
    QVERIFY2(!output.contains("arning") && !output.contains("rror"), qPrintable(output));

    QTemporaryDir files;
    QFile file(files.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closed here so that the bytes are on disk before another process reads the file.
    file.close();

    // The lookup runs in a program of its own, which gets the temporary folder as its
    // XDG_DATA_HOME. The environment of this process, and what its own Qt may already have loaded,
    // stay out of it.
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", dir.path());
    probe.setProcessEnvironment(env);
    probe.start(QOR_MIME_PROBE, {file.fileName()});
    QVERIFY(probe.waitForFinished(30000));
    // The probe answers with the type name, a tab and the description. Reading by value() gives an
    // empty string for a missing part, so a short answer fails a comparison instead of crashing
    // the test.
    const QStringList answer =
        QString::fromUtf8(probe.readAllStandardOutput()).trimmed().split('\t');
    QCOMPARE(answer.value(0) == "application/x-qor-document", ours);
    if (ours)
        QCOMPARE(answer.value(1), QString("QOR Document"));
}

void TestShellRegistration::desktopEntryQuotesTheProgramPath_data() {
    QTest::addColumn<QString>("program");
    // Each row is a path that must come back from the Exec line unchanged. The plain and bare-name
    // rows hold only characters that need no quotes, so they also go through the exact comparison
    // of the raw value.
    QTest::newRow("plain") << "/usr/bin/qor";
    QTest::newRow("bare name, found on the PATH") << "qor";
    QTest::newRow("spaces") << "/opt/My Apps/QOR Editor/qor";
    QTest::newRow("double quote and dollar") << "/home/a\"b/$HOME/qor";
    QTest::newRow("backslash and backtick") << "/tmp/back\\slash/`tick`/qor";
    QTest::newRow("percent, as no field code") << "/tmp/100%f/qor";
    QTest::newRow("apostrophe, semicolon, hash") << "/tmp/it's;#(x)&/qor";
    // An unquoted space ends an argument, so these spaces survive only inside quotes. They also
    // rely on the parser not trimming values.
    QTest::newRow("leading and trailing spaces") << "/tmp/ dir /qor ";
    QTest::newRow("tab") << "/tmp/a\tb/qor";
    QTest::newRow("non-ASCII") << QString::fromUtf8("/home/José/Café/qor");
}

void TestShellRegistration::desktopEntryQuotesTheProgramPath() {
    QFETCH(QString, program);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(CShellRegistration::Register(MakeInfo(program), dir.path()));
    const QString path = dir.filePath("applications/qor.desktop");
    const auto entry = ParseDesktopEntry(ReadAll(path));

    bool ok = false;
    // A round trip: whatever form the quoting takes, reading it back must give exactly two
    // arguments, the program and %f. A path split at a space would give more, and a field code
    // pulled into the quoted path would give fewer.
    const QStringList open = SplitExec(entry.value("Desktop Entry").value("Exec"), &ok);
    QVERIFY(ok);
    QCOMPARE(open, QStringList({program, "%f"}));
    // A path that needs no quotes gets none: "Exec=qor %f" as desktops write it.
    if (!program.contains(QRegularExpression("[^A-Za-z0-9/._+-]")))
        QCOMPARE(entry.value("Desktop Entry").value("Exec"), program + " %f");
    // ok can be reused because SplitExec sets it to true at its start, so the result for the print
    // action does not depend on the earlier one.
    const QStringList print = SplitExec(entry.value("Desktop Action Print").value("Exec"), &ok);
    QVERIFY(ok);
    QCOMPARE(print, QStringList({program, "--print", "%f"}));

    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed");
    QString output;
    QCOMPARE(Run(validator, {path}, &output), 0);
    QVERIFY2(!output.contains("error"), qPrintable(output));
}

void TestShellRegistration::secondStartChangesNothing() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(CShellRegistration::Register(MakeInfo(), dir.path()));
    // Without this the second start could rewrite a file within the same second as the first and
    // the times would look alike.
    AgeFiles(dir.path());
    QMap<QString, QByteArray> before;
    for (const QString& relative : WrittenFiles())
        before[relative] = ReadAll(dir.filePath(relative));

    // The result, the time and the bytes are all checked, because rewriting a file with the same
    // content would change only the time.
    QVERIFY(!CShellRegistration::Register(MakeInfo(), dir.path()));
    for (const QString& relative : WrittenFiles()) {
        QCOMPARE(ModifiedTime(dir.filePath(relative)).toSecsSinceEpoch(), 1'000'000'000);
        QCOMPARE(ReadAll(dir.filePath(relative)), before[relative]);
    }
}

void TestShellRegistration::rewritesOnlyWhatDiffers() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(CShellRegistration::Register(MakeInfo(), dir.path()));
    // Kept to show that an entry written anew after its removal has the same bytes as before.
    const QByteArray desktop = ReadAll(dir.filePath("applications/qor.desktop"));

    // A removed entry comes back, and nothing else is touched.
    QVERIFY(QFile::remove(dir.filePath("applications/qor.desktop")));
    QVERIFY(CShellRegistration::Register(MakeInfo(), dir.path()));
    QCOMPARE(ReadAll(dir.filePath("applications/qor.desktop")), desktop);
    AgeFiles(dir.path());

    // The program moved: only the entry that starts it changes.
    QVERIFY(CShellRegistration::Register(MakeInfo("/opt/qor/bin/qor"), dir.path()));
    // The line break on each side ties the match to a complete Exec line, so neither a longer key
    // ending in Exec nor further arguments would pass.
    QVERIFY(ReadAll(dir.filePath("applications/qor.desktop")).contains("\nExec=/opt/qor/bin/qor %f\n"));
    for (const QString& relative : WrittenFiles()) {
        const bool rewritten =
            ModifiedTime(dir.filePath(relative)).toSecsSinceEpoch() != 1'000'000'000;
        // Only the desktop entry holds the program path, so this has to be true for that one file
        // and false for the other five.
        QCOMPARE(rewritten, relative == "applications/qor.desktop");
    }

    // New artwork: only the icon that changed.
    AgeFiles(dir.path());
    // The program path stays the moved one from the step before. With the first path the desktop
    // entry would differ as well and be rewritten, and the icon would no longer be the only
    // change.
    CShellRegistration::Info info = MakeInfo("/opt/qor/bin/qor");
    // Index 1 of docIcons is the 16-pixel icon, so the only file expected to change is the one
    // below 16x16/mimetypes.
    info.docIcons[1] = Filled(16, Qt::black);
    QVERIFY(CShellRegistration::Register(info, dir.path()));
    for (const QString& relative : WrittenFiles()) {
        const bool rewritten =
            ModifiedTime(dir.filePath(relative)).toSecsSinceEpoch() != 1'000'000'000;
        QCOMPARE(rewritten, relative.startsWith("icons/hicolor/16x16/mimetypes/"));
    }
}

void TestShellRegistration::leavesWhatTheUserChanged_data() {
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("change"); // append, replace, icon, folder, pipe, link
    QTest::newRow("entry hidden by the user")
        << "applications/qor.desktop"
        << "append";
    QTest::newRow("entry rewritten by the user") << "applications/qor.desktop"
                                                 << "replace";
    QTest::newRow("MIME package edited") << "mime/packages/qor.xml"
                                         << "append";
    QTest::newRow("icon redrawn") << "icons/hicolor/32x32/apps/qor.png"
                                  << "icon";
    QTest::newRow("a folder in its place") << "applications/qor.desktop"
                                           << "folder";
    QTest::newRow("a pipe in its place, never opened") << "mime/packages/qor.xml"
                                                       << "pipe";
    QTest::newRow("a link to the user's own file") << "applications/qor.desktop"
                                                   << "link";
}

// Whatever the user did to a file is kept through later starts, also when the
// program moved and so would write something new; the other files still
// follow the program.
void TestShellRegistration::leavesWhatTheUserChanged() {
    QFETCH(QString, relative);
    QFETCH(QString, change);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(CShellRegistration::Register(MakeInfo(), dir.path()));
    const QString path = dir.filePath(relative);
    // Stays empty for a folder and a pipe, which are checked by their kind and not by their
    // content.
    QByteArray userBytes;
    // These three changes edit the written file where it stands; the others remove it and put
    // something else in its place. Text that is appended follows the marker line, so the last line
    // of the file is no longer the marker.
    if (change == "append" || change == "replace" || change == "icon") {
        if (change == "append")
            userBytes = ReadAll(path) + (relative.endsWith(".xml") ? "<!-- mine -->\n"
                                                                   : "NoDisplay=true\n");
        else if (change == "replace")
            userBytes = "[Desktop Entry]\nType=Application\nName=My QOR\nExec=qor %f\n";
        else {
            // An editor that keeps the PNG's text, checksum included.
            QImage image = QImage::fromData(ReadAll(path));
            QVERIFY(!image.isNull());
            // One changed pixel is enough: the checksum text saved with the image was made for the
            // old pixels and no longer fits.
            image.setPixel(0, 0, qRgb(1, 2, 3));
            QVERIFY(image.save(path, "PNG"));
        }
        // Empty bytes mean that the icon branch has already saved its file, so the result is read
        // back for the later comparison. In the other two cases the prepared text is written out,
        // and the file is closed at the end of this block, before Register runs.
        if (!userBytes.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(userBytes);
        } else {
            userBytes = ReadAll(path);
        }
    } else {
        QVERIFY(QFile::remove(path));
        if (change == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (change == "pipe") {
            // Opening a pipe for reading waits until someone opens the other end, so a start that
            // tried to read it would hang the test. For the same reason this test never reads the
            // path itself in this row.
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            // The link points at a file outside the set that Register writes. If a start wrote
            // through the link, the bytes of this target would change; if it replaced the link,
            // isSymLink below would be false.
            QFile mine(dir.filePath("mine.desktop"));
            QVERIFY(mine.open(QIODevice::WriteOnly));
            mine.write("[Desktop Entry]\nType=Application\nName=Mine\nExec=qor %f\n");
            mine.close();
            QVERIFY(QFile::link(mine.fileName(), path));
            userBytes = ReadAll(mine.fileName());
        }
    }

    // The first pass repeats the program path already registered; the second gives a new one, so
    // there is something new to write for the entry.
    for (const QString& program : {QStringLiteral("/usr/bin/qor"), QStringLiteral("/opt/x/qor")}) {
        // The result is not checked, because it depends on the row: with the moved program the
        // entry is rewritten, unless the entry is the very file the user changed.
        CShellRegistration::Register(MakeInfo(program), dir.path());
        const QFileInfo info(path);
        if (change == "folder")
            QVERIFY(info.isDir());
        else if (change == "pipe")
            QVERIFY(!info.isFile() && info.exists());
        else
            QCOMPARE(ReadAll(path), userBytes);
        if (change == "link")
            QVERIFY(info.isSymLink());
    }
    // Where the user changed some other file, the entry must still have followed the program to
    // its new place.
    if (relative != "applications/qor.desktop")
        QVERIFY(ReadAll(dir.filePath("applications/qor.desktop")).contains("Exec=/opt/x/qor %f"));
    // Each remaining file must still carry a valid checksum, so later starts go on treating it as
    // one of the program's own.
    for (const QString& other : WrittenFiles())
        if (other != relative)
            QVERIFY2(CShellRegistration::IsOurOwn(ReadAll(dir.filePath(other))), qPrintable(other));
}

void TestShellRegistration::markerLineTellsOurFiles_data() {
    // The body ends with a line break, so the marker added by each row starts a line of its own.
    // The digest covers the body alone and not the marker, which could not contain its own
    // checksum.
    const QByteArray body = "[Desktop Entry]\nName=QOR\n";
    const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    // A digest of the right length and form but of other bytes. Its row shows that the value is
    // really compared and not just its shape.
    const QByteArray other = QCryptographicHash::hash("x", QCryptographicHash::Sha256).toHex();
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ours");
    QTest::newRow("entry") << body + "# Written by QOR, sha256 " + digest + "\n" << true;
    QTest::newRow("XML comment") << body + "<!-- Written by QOR 1.0, sha256 " + digest + " -->\n"
                                 << true;
    QTest::newRow("no name of the writer") << body + "# Written by , sha256 " + digest + "\n"
                                           << true;
    QTest::newRow("checksum of other bytes") << body + "# Written by QOR, sha256 " + other + "\n"
                                             << false;
    QTest::newRow("uppercase digest")
        << body + "# Written by QOR, sha256 " + digest.toUpper() + "\n"
        << false;
    // A SHA-256 digest has 64 hex digits and this row leaves 63. The rows around it each break one
    // detail of the form: letter case, text after the digest, the last line break, the comment
    // mark or the opening words.
    QTest::newRow("digest cut short")
        << body + "# Written by QOR, sha256 " + digest.chopped(1) + "\n"
        << false;
    QTest::newRow("text after the digest") << body + "# Written by QOR, sha256 " + digest + " \n"
                                           << false;
    QTest::newRow("no last newline") << body + "# Written by QOR, sha256 " + digest << false;
    QTest::newRow("other comment mark") << body + "; Written by QOR, sha256 " + digest + "\n"
                                        << false;
    QTest::newRow("no Written by") << body + "# by QOR, sha256 " + digest + "\n" << false;
    QTest::newRow("marker alone")
        << "# Written by QOR, sha256 " +
               QCryptographicHash::hash("", QCryptographicHash::Sha256).toHex() + "\n"
        << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("a lone newline") << QByteArray("\n") << false;
}

// The last line says whether a file is the one we wrote: its checksum must
// be of every byte before it, in the one form we write.
void TestShellRegistration::markerLineTellsOurFiles() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ours);
    QCOMPARE(CShellRegistration::IsOurOwn(bytes), ours);
}

void TestShellRegistration::systemInstallationLeavesTheUserFoldersAlone_data() {
    QTest::addColumn<QStringList>("systemFiles"); // below the first of two system folders
    QTest::addColumn<bool>("dataHomeListed");     // the user's folder among the system's
    QTest::addColumn<bool>("registered");
    QTest::newRow("installed: its entry in a system folder")
        << QStringList{"applications/qor.desktop"} << false << false;
    QTest::newRow("only the MIME package of another program")
        << QStringList{"mime/packages/other.xml", "applications/other.desktop"} << false << true;
    QTest::newRow("no system folder holds anything") << QStringList{} << false << true;
    QTest::newRow("the user's own folder listed as a system one")
        << QStringList{} << true << true;
}

void TestShellRegistration::systemInstallationLeavesTheUserFoldersAlone() {
    QFETCH(QStringList, systemFiles);
    QFETCH(bool, dataHomeListed);
    QFETCH(bool, registered);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString home = dir.filePath("home");
    CShellRegistration::Info info = MakeInfo();
    // The row's files are put under usr, the second folder here, and local is never created. The
    // search therefore has to go on past a system folder that does not exist.
    info.systemDataDirs = {dir.filePath("local"), dir.filePath("usr")};
    for (const QString& relative : systemFiles) {
        QVERIFY(QDir().mkpath(QFileInfo(dir.filePath("usr/" + relative)).absolutePath()));
        QFile file(dir.filePath("usr/" + relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\n");
    }
    if (dataHomeListed) {
        // Registered once; the next start finds the entry in a "system" folder.
        QVERIFY(CShellRegistration::Register(info, home));
        // The trailing slash makes this a different spelling of the same folder, so comparing the
        // plain strings would miss that it is the user's own. The new program path gives the
        // second start something to write, without which it would return false in any case.
        info.systemDataDirs.prepend(home + "/");
        info.executable = "/opt/x/qor";
    }
    QCOMPARE(CShellRegistration::Register(info, home), registered);
    // Nothing but Register creates this folder in these rows, so its absence shows that an
    // installed copy does not even make an empty data folder for the user.
    QCOMPARE(QFileInfo::exists(home), registered);
    if (registered)
        for (const QString& relative : WrittenFiles())
            QVERIFY2(QFileInfo::exists(home + "/" + relative), qPrintable(relative));
}

void TestShellRegistration::installedCopyRemovesOnlyOurFiles_data() {
    QTest::addColumn<QString>("relative"); // the file the user changed; empty: none
    QTest::addColumn<QString>("change");   // append, replace, icon, link, folder
    QTest::addColumn<bool>("installed");   // false: Unregister called instead
    QTest::newRow("installed, all ours") << QString() << QString() << true;
    QTest::newRow("installed, entry hidden by the user")
        << "applications/qor.desktop" << "append" << true;
    QTest::newRow("installed, MIME package rewritten")
        << "mime/packages/qor.xml" << "replace" << true;
    QTest::newRow("installed, a 48px icon redrawn")
        << "icons/hicolor/48x48/apps/qor.png" << "icon" << true;
    QTest::newRow("installed, a link to an icon of ours")
        << "icons/hicolor/32x32/apps/qor.png" << "link" << true;
    QTest::newRow("installed, a folder in the entry's place")
        << "applications/qor.desktop" << "folder" << true;
    QTest::newRow("unregistered, all ours") << QString() << QString() << false;
    QTest::newRow("unregistered, entry hidden by the user")
        << "applications/qor.desktop" << "append" << false;
}

// What a run from a build tree registered (its own path in the entry, an
// extra icon size) goes when an installed copy starts, or on request; what
// the user changed, and what is not a plain file, stays.
void TestShellRegistration::installedCopyRemovesOnlyOurFiles() {
    QFETCH(QString, relative);
    QFETCH(QString, change);
    QFETCH(bool, installed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString home = dir.filePath("home");
    CShellRegistration::Info built = MakeInfo("/home/u/clone/build/release/qor");
    // The 48-pixel icon is not part of the Info used later for removal, which lists only 32 and
    // 16. It has to be found on disk and cannot be derived from that Info.
    built.appIcons << Filled(48, Qt::cyan);
    QVERIFY(CShellRegistration::Register(built, home));
    QStringList files = WrittenFiles() << "icons/hicolor/48x48/apps/qor.png";
    for (const QString& file : files)
        QVERIFY2(QFileInfo::exists(home + "/" + file), qPrintable(file));

    // With no changed file relative is empty and path is just the data folder. None of the
    // branches below applies then, the bytes read are empty, and they are never compared, because
    // no file in the list has an empty name.
    const QString path = home + "/" + relative;
    if (change == "append" || change == "replace") {
        const QByteArray bytes = change == "append" ? ReadAll(path) + "NoDisplay=true\n"
                                                    : QByteArray("<mime-info/>\n");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    } else if (change == "icon") {
        QImage image = QImage::fromData(ReadAll(path));
        image.setPixel(0, 0, qRgb(1, 2, 3));
        QVERIFY(image.save(path, "PNG"));
    } else if (change == "link") {
        // Pointing at an icon file that is ours, elsewhere: the link is the user's.
        QVERIFY(QFile::rename(path, dir.filePath("mine.png")));
        QVERIFY(QFile::link(dir.filePath("mine.png"), path));
    } else if (change == "folder") {
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path));
    }
    const QByteArray userBytes = change == "folder" ? QByteArray() : ReadAll(path);

    QStringList removed;
    if (installed) {
        // The Info of an installed copy: a bare program name and a system folder that holds a
        // desktop entry. The presence of that entry is what makes Register remove files and write
        // none.
        CShellRegistration::Info package = MakeInfo("qor");
        package.systemDataDirs = {dir.filePath("usr")};
        QVERIFY(QDir().mkpath(dir.filePath("usr/applications")));
        // In the folder row the source is a directory and cannot be copied. An empty file is made
        // in the system folder instead, and the same outcome is expected, so it is enough that the
        // entry exists there.
        QVERIFY(QFile::copy(home + "/applications/qor.desktop",
                            dir.filePath("usr/applications/qor.desktop")) ||
                change == "folder");
        if (change == "folder")
            QVERIFY(QFile(dir.filePath("usr/applications/qor.desktop")).open(QIODevice::WriteOnly));
        // The result is false although files are removed here, as it speaks only of files written.
        QVERIFY(!CShellRegistration::Register(package, home));
    } else {
        removed = CShellRegistration::Unregister(MakeInfo("qor"), home);
    }
    for (const QString& file : files) {
        const QFileInfo info(home + "/" + file);
        if (file != relative) {
            // exists() follows links and is false for a link whose target is gone, so a leftover
            // link has to be looked for separately.
            QVERIFY2(!info.exists() && !info.isSymLink(), qPrintable(file));
            if (!installed)
                QVERIFY2(removed.contains(home + "/" + file), qPrintable(file));
        } else if (change == "folder") {
            QVERIFY(info.isDir());
        } else {
            // Only the link row may show a link here, and in each row the bytes must be the ones
            // the user left behind.
            QCOMPARE(info.isSymLink(), change == "link");
            QCOMPARE(ReadAll(info.filePath()), userBytes);
        }
    }
    // Unregister must name exactly the files it removed, as full paths. With seven files
    // registered that makes seven when all are unchanged and six when the user changed one.
    if (!installed)
        QCOMPARE(removed.size(), files.size() - (relative.isEmpty() ? 0 : 1));
    // Once more: nothing left to remove, nothing new written.
    QCOMPARE(CShellRegistration::Unregister(MakeInfo("qor"), home).size(), 0);
}

void TestShellRegistration::systemDataDirsFollowTheEnvironment_data() {
    QTest::addColumn<QString>("xdgDataDirs"); // null: unset
    QTest::addColumn<QStringList>("expected");
    const QStringList standard{"/usr/local/share", "/usr/share"};
    // A null string stands for an unset variable and an empty one for a variable set to nothing.
    // Both are expected to give the standard folders.
    QTest::newRow("unset") << QString() << standard;
    QTest::newRow("empty") << "" << standard;
    QTest::newRow("set, cleaned") << "/opt/share/:/usr/share"
                                  << QStringList{"/opt/share", "/usr/share"};
    // The colons split this into share, an empty part and /x//y/. The first two are dropped and
    // the third is cleaned to /x/y. When no part is left, as in the next row, the standard folders
    // are used.
    QTest::newRow("relative and empty parts ignored") << "share::/x//y/"
                                                      << QStringList{"/x/y"};
    QTest::newRow("only relative parts") << "a:b" << standard;
}

void TestShellRegistration::systemDataDirsFollowTheEnvironment() {
    QFETCH(QString, xdgDataDirs);
    QFETCH(QStringList, expected);
    const QByteArray saved = qgetenv("XDG_DATA_DIRS");
    // qgetenv gives empty bytes both for an unset variable and for one set to nothing, so this
    // flag is needed to restore the right one of the two.
    const bool wasSet = qEnvironmentVariableIsSet("XDG_DATA_DIRS");
    if (xdgDataDirs.isNull())
        qunsetenv("XDG_DATA_DIRS");
    else
        qputenv("XDG_DATA_DIRS", xdgDataDirs.toLocal8Bit());
    // The environment is put back before the comparison, because a failing QCOMPARE returns at
    // once and the changed variable would leak into the tests that follow.
    const QStringList dirs = CShellRegistration::SystemDataDirs();
    if (wasSet)
        qputenv("XDG_DATA_DIRS", saved);
    else
        qunsetenv("XDG_DATA_DIRS");
    QCOMPARE(dirs, expected);
}

// The refresh runs in the background through whatever tools are on the path:
// stand-ins that only log their calls show when it happens.
void TestShellRegistration::refreshesDatabasesOnlyWhenSomethingChanged() {
    QTemporaryDir dir, bin;
    QVERIFY(dir.isValid() && bin.isValid());
    const QString log = bin.filePath("calls.log");
    for (const char* tool : {"update-mime-database", "update-desktop-database"}) {
        QFile script(bin.filePath(tool));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Each call adds one line to the log with the tool's name and its arguments. The quotes
        // around the log path keep it in one piece for the shell.
        script.write(QStringLiteral("#!/bin/sh\necho \"%1 $*\" >> '%2'\n").arg(tool, log).toUtf8());
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner));
    }
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", bin.path().toLocal8Bit() + ":/usr/bin:/bin");
    // The tools run in the background and may log in either order. Sorting gives one fixed order,
    // with update-desktop-database ahead of update-mime-database.
    const auto calls = [&log] {
        QStringList lines = QString::fromUtf8(ReadAll(log)).split('\n', Qt::SkipEmptyParts);
        lines.sort();
        return lines;
    };

    CShellRegistration::Info info = MakeInfo();
    info.refreshDatabases = true;
    QVERIFY(CShellRegistration::Register(info, dir.path()));
    const QString mimeCall = "update-mime-database " + dir.filePath("mime");
    const QString desktopCall = "update-desktop-database " + dir.filePath("applications");
    // Register returns before the tools are done, so the log is read again and again for up to 20
    // seconds until both calls are there.
    QTRY_COMPARE_WITH_TIMEOUT(calls(), QStringList({desktopCall, mimeCall}), 20000);

    // Nothing changed, so this start must add no call. The moved program below touches only the
    // desktop entry and adds one call to update-desktop-database, which makes three in all, with
    // update-mime-database still called once.
    QVERIFY(!CShellRegistration::Register(info, dir.path()));
    info.executable = "/opt/qor/bin/qor";
    QVERIFY(CShellRegistration::Register(info, dir.path()));
    QTRY_COMPARE_WITH_TIMEOUT(calls().size(), 3, 20000);
    QCOMPARE(calls(), QStringList({desktopCall, desktopCall, mimeCall}));
    qputenv("PATH", savedPath);
}

void TestShellRegistration::goesOnWithoutTheDatabaseTools() {
    QTemporaryDir dir, emptyBin;
    QVERIFY(dir.isValid() && emptyBin.isValid());
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", emptyBin.path().toLocal8Bit());
    CShellRegistration::Info info = MakeInfo();
    info.refreshDatabases = true;
    // The path holds one empty folder, so neither tool can be found. The files must be written all
    // the same and the result must still say so.
    const bool written = CShellRegistration::Register(info, dir.path());
    qputenv("PATH", savedPath);
    QVERIFY(written);
    for (const QString& relative : WrittenFiles())
        QVERIFY2(QFileInfo::exists(dir.filePath(relative)), qPrintable(relative));
    // The real update-mime-database would have left this file behind, so its absence shows that no
    // such tool was run.
    QVERIFY(!QFileInfo::exists(dir.filePath("mime/mime.cache")));
}

void TestShellRegistration::unwritableDataFolderIsNoFailure() {
    // Root is not held back by folder permissions, so the write would succeed and the test would
    // mean nothing.
    if (geteuid() == 0)
        QSKIP("root writes into read-only folders; run as an unprivileged user");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString data = dir.filePath("share");
    QVERIFY(QDir().mkpath(data));
    // The folder can be listed and entered, but nothing can be created in it. The permission to
    // write is given back before the checks, since a failing check leaves the function at once.
    QVERIFY(QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const bool written = CShellRegistration::Register(MakeInfo(), data);
    QFile::setPermissions(data,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A failure to write gives the same result as having nothing to write: false, with nothing
    // left behind.
    QVERIFY(!written);
    QVERIFY(QDir(data).isEmpty());
}

void TestShellRegistration::dataFolderFollowsTheEnvironment_data() {
    QTest::addColumn<QString>("xdgDataHome"); // "<tmp>" is the temporary folder
    QTest::addColumn<QString>("expected");    // relative to the temporary folder
    QTest::newRow("XDG_DATA_HOME set") << "<tmp>/data"
                                       << "data";
    QTest::newRow("XDG_DATA_HOME unset") << QString() << "home/.local/share";
    QTest::newRow("XDG_DATA_HOME relative, so ignored") << "relative/data"
                                                        << "home/.local/share";
}

void TestShellRegistration::dataFolderFollowsTheEnvironment() {
    QFETCH(QString, xdgDataHome);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray savedHome = qgetenv("HOME");
    // An unset variable reads as null bytes, which is how the restore step below knows whether to
    // unset it again or to set the old value.
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", dir.filePath("home").toLocal8Bit());
    if (xdgDataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", xdgDataHome.replace("<tmp>", dir.path()).toLocal8Bit());

    // Both calls have to run while the changed variables are in force. Register gets no folder
    // here, so it must pick the same one that DefaultDataHome reports; the last check looks for
    // the entry there.
    const QString home = CShellRegistration::DefaultDataHome();
    const bool written = CShellRegistration::Register(MakeInfo());
    qputenv("HOME", savedHome);
    if (savedData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", savedData);

    QCOMPARE(home, dir.filePath(expected));
    QVERIFY(written);
    QVERIFY(QFileInfo::exists(dir.filePath(expected + "/applications/qor.desktop")));
}

// What an installation puts under share/ is what a start registers for the
// same program path, icons included.
void TestShellRegistration::installedFilesAreTheRegisteredOnes() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const CShellRegistration::Info info = MakeInfo("/usr/bin/qor");
    // The table refers to the pixmaps inside info instead of holding its own, so info has to
    // outlive it.
    const struct {
        const QPixmap& pixmap;
        const char* name;
    } icons[] = {{info.appIcons[0], "app32.png"},
                 {info.appIcons[1], "app16.png"},
                 {info.docIcons[0], "doc32.png"},
                 {info.docIcons[1], "doc16.png"}};
    // The tool takes the target folder, the program path and then the icon files, application
    // icons before document icons, in the order of the table above.
    QStringList arguments = {dir.filePath("installed"), "/usr/bin/qor"};
    for (const auto& icon : icons) {
        QVERIFY(icon.pixmap.save(dir.filePath(icon.name), "PNG"));
        arguments << dir.filePath(icon.name);
    }
    QString output;
    QCOMPARE(Run(QOR_DESKTOP_FILES, arguments, &output), 0);
    QVERIFY(CShellRegistration::Register(info, dir.filePath("registered")));
    for (const QString& relative : WrittenFiles()) {
        const QByteArray installed = ReadAll(dir.filePath("installed/" + relative));
        // ReadAll gives empty bytes for a missing file, so without this check a text file missing
        // on both sides would pass as equal.
        QVERIFY2(!installed.isEmpty(), qPrintable(relative));
        // Icons are compared as decoded images, because the same pixels may be encoded as
        // different bytes. Text files must agree byte for byte.
        if (relative.endsWith(".png"))
            QCOMPARE(QImage::fromData(installed), QImage(dir.filePath("registered/" + relative)));
        else
            QCOMPARE(installed, ReadAll(dir.filePath("registered/" + relative)));
    }
}

void TestShellRegistration::filesAreAsEverWritten_data() {
    QTest::addColumn<CShellRegistration::Info>("info");
    QTest::addColumn<QStringList>("written"); // below the data folder, sorted
    QTest::addColumn<QStringList>("golden");  // for each, its file below tests/desktop/golden

    CShellRegistration::Info installed = MakeInfo("qor");
    installed.appIcons << Filled(48, Qt::cyan);
    installed.docIcons << Filled(64, Qt::magenta);
    QStringList files = WrittenFiles()
                        << "icons/hicolor/48x48/apps/qor.png"
                        << "icons/hicolor/64x64/mimetypes/application-x-qor-document.png";
    // Sorted because the test sorts what it finds on disk. The golden list is built from the
    // sorted one, which keeps the two lists in step, item by item.
    files.sort();
    QStringList golden;
    for (const QString& file : files)
        golden << "installed/" + file;
    QTest::newRow("installed, more icon sizes") << installed << files << golden;

    // Every character that some file escapes in its own way.
    CShellRegistration::Info odd = MakeInfo(
        QString::fromUtf8(" /opt/a\"b/$HOME/`x`/back\\slash/100%f/t\tn\nr\r/Jos\xc3\xa9 "));
    // These characters have a meaning in XML, and they also end up in the icon's file name, where
    // they stand unescaped, as the expected paths below show.
    odd.typeId = "QOR.Doc<&>\"'";
    odd.typeName = " Sounds & <kits> \"x\" 'y' \\";
    odd.extension = ".K&X<";
    odd.magic = "QOR\\RAM <&> \"S0\"";
    // The name is turned to lower case for the file names but keeps its leading space, its inner
    // space and its backslash.
    odd.appName = " Q\\O R";
    // Only the 32-pixel document icon is left, so this row expects five files and not six. The
    // icons have the same pixels as in the first row and can share its golden files.
    odd.docIcons.removeLast(); // none: none written
    QTest::newRow("names to escape")
        << odd
        << QStringList{"applications/ q\\o r.desktop", "icons/hicolor/16x16/apps/ q\\o r.png",
                       "icons/hicolor/32x32/apps/ q\\o r.png",
                       "icons/hicolor/32x32/mimetypes/application-x-qor-doc<&>\"'.png",
                       "mime/packages/ q\\o r.xml"}
        << QStringList{"escaped.desktop", "installed/icons/hicolor/16x16/apps/qor.png",
                       "installed/icons/hicolor/32x32/apps/qor.png",
                       "installed/icons/hicolor/32x32/mimetypes/application-x-qor-document.png",
                       "escaped.xml"};
}

// The bytes of every text file and the pixels and checksum of every icon, as
// the program has always written them: a user's files stay ours only while
// they are.
void TestShellRegistration::filesAreAsEverWritten() {
    QFETCH(CShellRegistration::Info, info);
    QFETCH(QStringList, written);
    QFETCH(QStringList, golden);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(CShellRegistration::Register(info, dir.path()));
    QStringList tree;
    // Hidden files are listed too, so a leftover temporary file or an unexpected extra one makes
    // the comparison of the whole tree fail.
    QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        tree << it.next().mid(dir.path().size() + 1);
    tree.sort();
    QCOMPARE(tree, written);
    // Item i of golden belongs to item i of written, so both lists must have the same length and
    // order.
    for (qsizetype i = 0; i < written.size(); ++i) {
        const QByteArray bytes = ReadAll(dir.filePath(written[i]));
        const QByteArray before = ReadAll(QStringLiteral(QOR_GOLDEN_DIR "/") + golden[i]);
        // A golden file that is missing or misnamed reads as empty, and this reports it by name
        // before the contents are compared.
        QVERIFY2(!before.isEmpty(), qPrintable(golden[i]));
        if (!written[i].endsWith(".png")) {
            QCOMPARE(bytes, before);
            continue;
        }
        // The encoder's bytes are the image library's; ours are the pixels
        // and the checksum they carry.
        const QImage image = QImage::fromData(bytes, "PNG");
        const QImage old = QImage::fromData(before, "PNG");
        QCOMPARE(image, old);
        // The names of the text entries are compared as well as the value of Checksum, so an icon
        // that gained or lost an entry is noticed even when its pixels are right.
        QCOMPARE(image.textKeys(), old.textKeys());
        QCOMPARE(image.text("Checksum"), old.text("Checksum"));
    }
}

// Creates the application object before the tests run, which the pixmaps made by Filled depend on.
// The generated moc file is included after it because the class with Q_OBJECT is declared in this
// source file and not in a header.
QTEST_MAIN(TestShellRegistration)
#include "tst_shellregistration.moc"
