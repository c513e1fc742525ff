// The atomic save on real files: what lands on disk, links, permissions, and
// saves that fail or die part way (a child process whose system calls are
// failed by strace or whose file size is limited).

#include "ImageFixture.h"
#include "document/ImageFile.h"
#include "document/RamImage.h"
#include "document/SafeSave.h"
#include "framework/FileException.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using Bytes = std::vector<std::uint8_t>;
// Registers the vector type with Qt's meta-type system, so that addColumn() and QFETCH can carry
// whole file images as test data.
Q_DECLARE_METATYPE(Bytes)

namespace {

// The save and load functions are given paths as bytes in the file system's encoding, so test
// paths pass through here on their way from QString.
std::string Native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

Bytes ReadBytes(const QString& path) {
    return fixture::ReadFileBytes(Native(path));
}

// Removing the old name first means the bytes go into a new file, never through an existing link
// or into a file whose mode forbids writing. A failed check returns from this helper only; the
// calling test runs on, already marked as failed.
void WriteBytes(const QString& path, const Bytes& bytes) {
    QFile::remove(path);
    QVERIFY2(fixture::WriteFileBytes(Native(path), bytes), qPrintable(path));
}

// Where two byte strings first differ, for failure messages.
QByteArray Difference(const Bytes& got, const Bytes& want) {
    // The lengths are settled first because the loop below indexes both arrays by the size of one.
    // A 1,000-byte result against a 261,992-byte one reads "length 1000 instead of 261992".
    if (got.size() != want.size())
        return "length " + QByteArray::number(qulonglong(got.size())) + " instead of " +
               QByteArray::number(qulonglong(want.size()));
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return "first difference at offset 0x" + QByteArray::number(qulonglong(i), 16);
    // Callers build the message beside the comparison itself, so equal arrays need a text too.
    return "equal";
}

// Every name in a folder, hidden ones too, so a left-over temporary shows.
QStringList Entries(const QString& folder) {
    // Sorted by name, so a test can compare the result with a literal list whatever order the file
    // system returns.
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Every path below a folder.
QStringList Tree(const QString& folder) {
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    // QDirIterator promises no order. Sorting makes a listing taken before a save comparable with
    // one taken after it.
    paths.sort();
    return paths;
}

struct stat StatOf(const QString& path) {
    // Follows symbolic links, as stat() does. A path it can't reach gives an all-zero struct and
    // no error, so a caller must know that the file is there.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

bool IsRoot() {
    return ::geteuid() == 0;
}

// An access or default ACL as the kernel stores it: the owner, user 12345,
// the group, the mask and others.
QByteArray AclBlob() {
    // The result is 44 bytes: a 4-byte version, then five entries of 8 bytes each, holding a
    // 2-byte tag, 2-byte permissions and a 4-byte id. The kernel wants the entries in this tag
    // order, and 0xFFFFFFFF fills the id where an entry names no particular user.
    QByteArray blob;
    // Appends the low byte first, whatever the machine's own byte order: put(12345, 4) adds 39 30
    // 00 00 in hex.
    auto put = [&blob](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            blob.append(char((value >> (8 * i)) & 0xFF));
    };
    put(2, 4); // version
    const quint32 entries[][3] = {{0x01, 6, 0xFFFFFFFF},
                                  {0x02, 4, 12345},
                                  {0x04, 4, 0xFFFFFFFF},
                                  {0x10, 4, 0xFFFFFFFF},
                                  {0x20, 4, 0xFFFFFFFF}};
    for (const auto& entry : entries) {
        put(entry[0], 2);
        put(entry[1], 2);
        put(entry[2], 4);
    }
    return blob;
}

// The attribute's value, or a null array when the file has none.
QByteArray Attribute(const QString& path, const char* name) {
    char value[4096];
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), name, value, sizeof value);
    // An error, including a value too long for the buffer, comes back as a null array. QByteArray
    // counts null and empty as equal, so a test can expect "no attribute" by comparing with an
    // empty value.
    return n < 0 ? QByteArray() : QByteArray(value, int(n));
}

bool SetAttribute(const QString& path, const char* name, const QByteArray& value) {
    // Flags of 0 create the attribute or replace one already there. On failure errno is left for
    // the caller's skip message.
    return ::setxattr(QFile::encodeName(path).constData(), name, value.constData(),
                      std::size_t(value.size()), 0) == 0;
}

// Has to be a macro: QSKIP returns from the function it is expanded in, so inside a helper
// function it would end the helper and let the test go on. The do/while lets it stand as a single
// statement after an if.
#define SKIP_AS_ROOT()                                                                             \
    do {                                                                                           \
        if (IsRoot())                                                                              \
            QSKIP("root ignores file permissions; run the tests as an unprivileged user");         \
    } while (0)

} // namespace

// Qt Test calls init() and cleanup() around each data row, so every row has a folder and banks of
// its own. The _data functions run before init(), when there is no folder yet; their rows
// therefore hold relative names that the tests resolve with Path(). Tests that need a save to die
// or meet a failing system call run it in a child process through RunChild(); the others call
// SaveImageFile() directly.
class TestSafeSave : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writesTheLayoutOverTheOldBytes_data();
    void writesTheLayoutOverTheOldBytes();
    void keepsPermissionBits_data();
    void keepsPermissionBits();
    void symbolicLinkStaysALink_data();
    void symbolicLinkStaysALink();
    void hardLinkedNamesSeeOneFile();
    void refusedBeforeAnythingIsWritten_data();
    void refusedBeforeAnythingIsWritten();
    void folderWithoutRoomForACopyIsWrittenInPlace();
    void writeOnlyFileIsWrittenInPlace();
    void fileSizeLimitPartWay_data();
    void fileSizeLimitPartWay();
    void failedSystemCallAtEveryStep_data();
    void failedSystemCallAtEveryStep();
    void keepsExtendedAttributes_data();
    void keepsExtendedAttributes();
    void attributesTheCopyCannotTakeMeanWritingInPlace();

private:
    QString Path(const QString& name) const { return m_Dir->filePath(name); }
    // Runs the child to save source over target; returns exit code or -1 for a crash.
    int RunChild(const QStringList& prefix, const QString& source, const QString& target,
                 const QStringList& options, QByteArray* errors);

    // Held by pointer so that cleanup() can delete the folder with its contents and init() can
    // make another for the next row.
    std::unique_ptr<QTemporaryDir> m_Dir;
    CBankArray m_Banks;
};

void TestSafeSave::init() {
    m_Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_Dir->isValid());
    fixture::FillBanks(m_Banks, 7);
}

void TestSafeSave::cleanup() {
    // Permissions taken away by a test would keep the folder from going.
    QDirIterator it(m_Dir->path(), QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // The iterator returns only what lies below the folder, so the folder itself is dealt with
    // separately.
    QFile::setPermissions(m_Dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    while (it.hasNext()) {
        QString p = it.next();
        // A folder such as "locked" needs its write permission back before the entries in it can
        // be deleted.
        QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    m_Dir.reset();
}

void TestSafeSave::writesTheLayoutOverTheOldBytes_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<Bytes>("existing");

    QTest::newRow("absent target: a fresh image") << false << Bytes();
    QTest::newRow("empty file") << true << Bytes();
    QTest::newRow("full 262,144-byte image with noise outside the layout")
        << true << fixture::FullImage(1);
    // Cut to the smallest valid size, 152 bytes short of the full 262,144, to cover an image that
    // ends before the end of its last block.
    Bytes minimum = fixture::FullImage(2);
    minimum.resize(RamLayout::kImageMinSize);
    QTest::newRow("261,992-byte image") << true << minimum;
    QTest::newRow("short file of 1,000 bytes") << true << fixture::RandomBytes(1000, 3);
    QTest::newRow("file longer than an image (300,000 bytes)")
        << true << fixture::RandomBytes(300000, 4);
}

void TestSafeSave::writesTheLayoutOverTheOldBytes() {
    QFETCH(bool, exists);
    QFETCH(Bytes, existing);
    const QString target = Path("bank.kx");
    if (exists)
        WriteBytes(target, existing);

    SaveImageFile(Native(target), m_Banks);

    // Exactly what writing the layout over the old bytes in place gives.
    const Bytes got = ReadBytes(target);
    // The expected bytes come from composing the layout over the old contents in memory. The block
    // checks further down don't rely on ComposeImage(), so they would also notice if it touched
    // bytes outside the layout.
    const Bytes want = ComposeImage(existing, m_Banks);
    QVERIFY2(got == want, Difference(got, want).constData());
    // A save lengthens a short file but never cuts a long one: 1,000 bytes become 261,992, while
    // 300,000 stay 300,000.
    QCOMPARE(got.size(), std::max<std::size_t>(existing.size(), RamLayout::kImageMinSize));
    // Only an old file of at least full size has a complete tail in every block to compare with.
    if (existing.size() >= RamLayout::kImageFullSize) {
        for (std::size_t block = 0; block < RamLayout::kBlockCount; ++block) {
            // Each block uses its first kBlockUsed bytes; the rest, up to the next block, isn't
            // part of the layout and must keep what the old file had there.
            const std::size_t from = block * RamLayout::kBlockSize + RamLayout::kBlockUsed;
            const std::size_t to = (block + 1) * RamLayout::kBlockSize;
            QVERIFY2(std::equal(got.begin() + from, got.begin() + to, existing.begin() + from),
                     qPrintable(QString("tail of block %1 changed").arg(block)));
        }
    }
    if (!exists) {
        // The last block is left out because a fresh image is only kImageMinSize long, so its
        // final tail doesn't reach the end of a full block and the range would run past the data.
        for (std::size_t block = 0; block + 1 < RamLayout::kBlockCount; ++block) {
            const std::size_t from = block * RamLayout::kBlockSize + RamLayout::kBlockUsed;
            const std::size_t to = (block + 1) * RamLayout::kBlockSize;
            QVERIFY(std::all_of(got.begin() + from, got.begin() + to, [](auto b) { return !b; }));
        }
    }

    // Loading the file again shows that the banks survive the round trip, which comparing composed
    // bytes alone wouldn't.
    CBankArray back;
    LoadImageFile(Native(target), back);
    QCOMPARE(QString::fromStdString(fixture::CompareBanks(back, m_Banks)), QString());
    // The target must be the only entry: a temporary file left beside it would show up here.
    QCOMPARE(Entries(m_Dir->path()), QStringList{"bank.kx"});
}

void TestSafeSave::keepsPermissionBits_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("0600 owner only") << 0600;
    QTest::newRow("0640 group reads") << 0640;
    QTest::newRow("0604 others read") << 0604;
    // This mode can't come about by luck under a usual umask: creating a file with 0666 under
    // umask 022 gives 0644, so a replacement has to be given its mode explicitly.
    QTest::newRow("0666 everyone writes") << 0666;
    QTest::newRow("0755 executable") << 0755;
}

void TestSafeSave::keepsPermissionBits() {
    QFETCH(int, mode);
    const QString target = Path("bank.kx");
    WriteBytes(target, fixture::FullImage(1));
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(mode)), 0);
    const struct stat before = StatOf(target);

    SaveImageFile(Native(target), m_Banks);

    const struct stat after = StatOf(target);
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100640
    // becomes 0640.
    QCOMPARE(after.st_mode & 07777, mode_t(mode));
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(qint64(after.st_size), qint64(RamLayout::kImageFullSize));
}

void TestSafeSave::symbolicLinkStaysALink_data() {
    QTest::addColumn<QString>("linkTarget"); // as stored in the link
    QTest::addColumn<QString>("realFile");   // relative to the test folder
    QTest::addColumn<bool>("realExists");
    QTest::addColumn<QString>("via"); // a link to the link, or empty

    // A relative target is resolved from the folder that holds the link, here "links", so
    // "../real/bank.kx" leads to real/bank.kx in the test folder.
    QTest::newRow("relative link from another folder") << "../real/bank.kx"
                                                       << "real/bank.kx" << true << QString();
    QTest::newRow("absolute link") << "@real/bank.kx"
                                   << "real/bank.kx" << true << QString();
    QTest::newRow("link to a link") << "../real/bank.kx"
                                    << "real/bank.kx" << true << "links/outer.kx";
    // With a dangling link the save has to create the file the link points to, not put a regular
    // file in the link's place.
    QTest::newRow("link to a file not there yet") << "../real/new.kx"
                                                  << "real/new.kx" << false << QString();
}

void TestSafeSave::symbolicLinkStaysALink() {
    QFETCH(QString, linkTarget);
    QFETCH(QString, realFile);
    QFETCH(bool, realExists);
    QFETCH(QString, via);
    QVERIFY(QDir(m_Dir->path()).mkpath("real"));
    QVERIFY(QDir(m_Dir->path()).mkpath("links"));
    // A leading '@' marks an absolute target. The row can't hold the full path itself, since the
    // temporary folder doesn't exist when the rows are made.
    if (linkTarget.startsWith('@'))
        linkTarget = Path(linkTarget.mid(1));
    const QString real = Path(realFile);
    const Bytes old = fixture::FullImage(1);
    if (realExists)
        WriteBytes(real, old);
    const QString link = Path("links/bank.kx");
    QCOMPARE(
        ::symlink(QFile::encodeName(linkTarget).constData(), QFile::encodeName(link).constData()),
        0);
    QString saveTo = link;
    if (!via.isEmpty()) {
        saveTo = Path(via);
        // Stored as a bare name, which is resolved in "links" as well: outer.kx leads to bank.kx
        // there, and that one to the real file.
        QCOMPARE(::symlink("bank.kx", QFile::encodeName(saveTo).constData()), 0);
    }

    SaveImageFile(Native(saveTo), m_Banks);

    QCOMPARE(QFileInfo(link).symLinkTarget(), QFileInfo(real).absoluteFilePath());
    QCOMPARE(QFile::symLinkTarget(link), QFileInfo(real).canonicalFilePath());
    // lstat() looks at the link itself; stat() would follow it and report a regular file even
    // where the link is intact.
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(link).constData(), &st), 0);
    QVERIFY(S_ISLNK(st.st_mode));
    const Bytes got = ReadBytes(real);
    const Bytes want = ComposeImage(realExists ? old : Bytes(), m_Banks);
    QVERIFY2(got == want, Difference(got, want).constData());
    // Both folders are listed, so a temporary file would be found whether it was made beside the
    // real file or beside the link.
    QCOMPARE(Entries(Path("real")), QStringList{QFileInfo(real).fileName()});
    QStringList links{"bank.kx"};
    if (!via.isEmpty())
        links << "outer.kx";
    QCOMPARE(Entries(Path("links")), links);
}

// Renaming a new file over one name would leave the other name with the old bytes. The save must
// therefore write into the existing file, which the unchanged inode and the link count of 2 show.
void TestSafeSave::hardLinkedNamesSeeOneFile() {
    const QString first = Path("bank.kx");
    const QString second = Path("other name.kx");
    const Bytes old = fixture::FullImage(1);
    WriteBytes(first, old);
    QCOMPARE(::link(QFile::encodeName(first).constData(), QFile::encodeName(second).constData()),
             0);
    const ino_t inode = StatOf(first).st_ino;

    SaveImageFile(Native(first), m_Banks);

    const Bytes want = ComposeImage(old, m_Banks);
    QVERIFY2(ReadBytes(first) == want, Difference(ReadBytes(first), want).constData());
    QVERIFY2(ReadBytes(second) == want, Difference(ReadBytes(second), want).constData());
    QCOMPARE(StatOf(first).st_ino, inode);
    QCOMPARE(StatOf(second).st_ino, inode);
    QCOMPARE(StatOf(first).st_nlink, nlink_t(2));
    QCOMPARE(Entries(m_Dir->path()), (QStringList{"bank.kx", "other name.kx"}));
}

// The reasons are the system's own error texts as they appear in the exception message, so these
// rows expect untranslated messages.
void TestSafeSave::refusedBeforeAnythingIsWritten_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("permissions"); // needs an unprivileged user

    QTest::newRow("missing folder") << "missing/bank.kx"
                                    << "No such file or directory" << false;
    QTest::newRow("target is a folder") << "folder"
                                        << "Is a directory" << false;
    QTest::newRow("a folder on the path is a file") << "plain.kx/bank.kx"
                                                    << "Not a directory" << false;
    QTest::newRow("read-only file") << "readonly.kx"
                                    << "Permission denied" << true;
    QTest::newRow("absent file in a read-only folder") << "locked/bank.kx"
                                                       << "Permission denied" << true;
}

void TestSafeSave::refusedBeforeAnythingIsWritten() {
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QFETCH(bool, permissions);
    if (permissions)
        SKIP_AS_ROOT();
    QVERIFY(QDir(m_Dir->path()).mkpath("folder"));
    QVERIFY(QDir(m_Dir->path()).mkpath("locked"));
    WriteBytes(Path("plain.kx"), fixture::FullImage(1));
    WriteBytes(Path("readonly.kx"), fixture::FullImage(2));
    // Permissions are taken away only after the files are written, and the listing is taken after
    // that, so it records exactly the state the save meets.
    QVERIFY(QFile::setPermissions(Path("readonly.kx"), QFile::ReadOwner | QFile::ReadGroup));
    QVERIFY(QFile::setPermissions(Path("locked"), QFile::ReadOwner | QFile::ExeOwner));
    const QStringList treeBefore = Tree(m_Dir->path());
    const Bytes readonlyBefore = ReadBytes(Path("readonly.kx"));

    const QString path = Path(target);
    try {
        SaveImageFile(Native(path), m_Banks);
        // QFAIL records the failure and returns from the test; the handler below sees only what
        // the save throws.
        QFAIL("the save did not fail");
    } catch (const CFileException& e) {
        // The failure must come from opening, the step before any byte is written. For the folder
        // row the text ends in "/folder: Is a directory."
        QCOMPARE(e.GetOperation(), CFileException::Operation::Open);
        QCOMPARE(QString::fromLocal8Bit(e.what()), "Cannot open " + path + ": " + reason + ".");
    }
    // The listing compares names only, so the read-only file's contents are compared separately.
    QCOMPARE(Tree(m_Dir->path()), treeBefore);
    QVERIFY(ReadBytes(Path("readonly.kx")) == readonlyBefore);
}

// Without write permission on the folder no temporary can be created or renamed there, yet the
// file itself can still be written. The unchanged inode shows that the save took that way.
void TestSafeSave::folderWithoutRoomForACopyIsWrittenInPlace() {
    SKIP_AS_ROOT();
    const QString target = Path("locked/bank.kx");
    QVERIFY(QDir(m_Dir->path()).mkpath("locked"));
    const Bytes old = fixture::FullImage(1);
    WriteBytes(target, old);
    const ino_t inode = StatOf(target).st_ino;
    QVERIFY(QFile::setPermissions(Path("locked"), QFile::ReadOwner | QFile::ExeOwner));

    SaveImageFile(Native(target), m_Banks);

    const Bytes want = ComposeImage(old, m_Banks);
    QVERIFY2(ReadBytes(target) == want, Difference(ReadBytes(target), want).constData());
    QCOMPARE(StatOf(target).st_ino, inode);
    QCOMPARE(Entries(Path("locked")), QStringList{"bank.kx"});
}

// The old bytes can't be read to build a replacement, so the layout must be written straight into
// the file. The bytes outside it must still survive, as the comparison with the composed image
// checks.
void TestSafeSave::writeOnlyFileIsWrittenInPlace() {
    SKIP_AS_ROOT();
    const QString target = Path("bank.kx");
    const Bytes old = fixture::FullImage(1);
    WriteBytes(target, old);
    QVERIFY(QFile::setPermissions(target, QFile::WriteOwner));

    SaveImageFile(Native(target), m_Banks);

    // The mode is checked before the next line gives read permission back, which the test needs
    // for looking at the contents.
    QCOMPARE(StatOf(target).st_mode & 07777, mode_t(0200));
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
    const Bytes want = ComposeImage(old, m_Banks);
    QVERIFY2(ReadBytes(target) == want, Difference(ReadBytes(target), want).constData());
    QCOMPARE(Entries(m_Dir->path()), QStringList{"bank.kx"});
}

int TestSafeSave::RunChild(const QStringList& prefix, const QString& source, const QString& target,
                           const QStringList& options, QByteArray* errors) {
    QProcess child;
    QStringList arguments = prefix;
    QString program = SAVE_CHILD;
    // A prefix is a command that runs the child: its first word becomes the program and the
    // child's path moves into the arguments, as in "strace -f ... child source target".
    if (!prefix.isEmpty()) {
        program = arguments.takeFirst();
        arguments << SAVE_CHILD;
    }
    arguments << source << target << options;
    child.start(program, arguments);
    // A child that hangs for a minute is killed and reaped before the QProcess goes out of scope.
    // The -2 keeps this case apart from a crash, and the error text is then left unset.
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        return -2;
    }
    if (errors)
        *errors = child.readAllStandardError();
    // The exit code means nothing after a crash, so the exit status is asked first.
    return child.exitStatus() == QProcess::CrashExit ? -1 : child.exitCode();
}

void TestSafeSave::fileSizeLimitPartWay_data() {
    QTest::addColumn<bool>("ignoreSignal");
    QTest::addColumn<bool>("exists");
    QTest::newRow("killed by SIGXFSZ over an image") << false << true;
    QTest::newRow("EFBIG over an image") << true << true;
    QTest::newRow("EFBIG with no file before") << true << false;
}

void TestSafeSave::fileSizeLimitPartWay() {
    QFETCH(bool, ignoreSignal);
    QFETCH(bool, exists);
    QVERIFY(QDir(m_Dir->path()).mkpath("work"));
    // Kept outside "work", so that listings of that folder show only the target and whatever the
    // save leaves there.
    const QString source = Path("source.kx");
    WriteBytes(source, fixture::FullImage(2));
    const QString target = Path("work/bank.kx");
    const Bytes old = fixture::FullImage(1);
    if (exists)
        WriteBytes(target, old);
    // Repeats the child's own steps, loading the source and applying the same edit, to know which
    // bytes a completed save would have written.
    CBankArray edited;
    LoadImageFile(Native(source), edited);
    fixture::ApplyChildEdit(edited);
    const Bytes complete = ComposeImage(exists ? old : Bytes(), edited);

    // 100,000 bytes is less than the smallest image of 261,992, so the limit is met part way
    // through writing. Crossing it raises SIGXFSZ, which kills the process by default; with the
    // signal ignored, the write fails with EFBIG instead.
    QStringList options{"--fsize", "100000"};
    if (ignoreSignal)
        options << "--ignore-xfsz";
    QByteArray errors;
    const int status = RunChild({}, source, target, options, &errors);

    const bool present = QFileInfo::exists(target);
    const Bytes got = present ? ReadBytes(target) : Bytes();
    if (ignoreSignal) {
        // The save sees the failure: reported, nothing changed, nothing left.
        QCOMPARE(status, 2);
        QVERIFY2(errors.contains("Cannot write " + QFile::encodeName(target) + ": File too large."),
                 errors.constData());
        QCOMPARE(present, exists);
        QVERIFY2(!exists || got == old, Difference(got, old).constData());
        QCOMPARE(Entries(Path("work")), exists ? QStringList{"bank.kx"} : QStringList());
    } else {
        // Killed part way: the old file or the new one, never a mix.
        QCOMPARE(status, -1);
        // The folder isn't listed here, because a killed process has no chance to remove its
        // temporary file.
        QVERIFY2(got == old || got == complete, Difference(got, old).constData());
    }
}

void TestSafeSave::failedSystemCallAtEveryStep_data() {
    QTest::addColumn<QString>("syscall");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("hardLinked"); // written in place
    QTest::addColumn<bool>("fallsBack");  // the first failure is met by writing in place

    // These are the kernel's names for the calls, as strace wants them: a pwrite() in the program
    // is traced as pwrite64.
    for (const char* call : {"openat", "read", "pwrite64", "ftruncate", "fsync", "close"}) {
        QTest::addRow("%s EIO over an image", call) << call << "EIO" << true << false << false;
        QTest::addRow("%s EIO, no file before", call) << call << "EIO" << false << false << false;
    }
    // Calls expected only with an old file present get no "no file before" row, because the test
    // fails a row whose call is never made.
    for (const char* call : {"pread64", "lseek", "rename"})
        QTest::addRow("%s EIO over an image", call) << call << "EIO" << true << false << false;
    QTest::newRow("renameat2 EIO, no file before") << "renameat2"
                                                   << "EIO" << false << false << false;
    for (const char* call : {"openat", "fallocate", "pwrite64", "fsync", "close"})
        QTest::addRow("%s EIO over a hard-linked image", call)
            << call << "EIO" << true << true << false;
    // Written in place only once the blocks are reserved: no reservation, no write.
    QTest::newRow("fallocate ENOSPC over a hard-linked image") << "fallocate"
                                                               << "ENOSPC" << true << true << false;
    QTest::newRow("fallocate EOPNOTSUPP over a hard-linked image")
        << "fallocate"
        << "EOPNOTSUPP" << true << true << false;
    QTest::newRow("openat ENOSPC over an image") << "openat"
                                                 << "ENOSPC" << true << false << false;
    QTest::newRow("openat EACCES over an image") << "openat"
                                                 << "EACCES" << true << false << false;
    // Running out of space while writing the copy needn't end the save: the old file already has
    // its blocks, so writing in place can still succeed.
    QTest::newRow("pwrite64 ENOSPC over an image") << "pwrite64"
                                                   << "ENOSPC" << true << false << true;
    QTest::newRow("pwrite64 EDQUOT over an image") << "pwrite64"
                                                   << "EDQUOT" << true << false << true;
    QTest::newRow("rename EPERM over an image") << "rename"
                                                << "EPERM" << true << false << true;
}

// Runs the same save again and again, failing the first call of the given kind, then the second,
// and so on, until a run finishes with nothing left to fail. After each run the target must hold
// the complete old or the complete new image.
void TestSafeSave::failedSystemCallAtEveryStep() {
    QFETCH(QString, syscall);
    QFETCH(QString, error);
    QFETCH(bool, exists);
    QFETCH(bool, hardLinked);
    QFETCH(bool, fallsBack);
    const QString strace = QStandardPaths::findExecutable("strace");
    if (strace.isEmpty())
        QSKIP("strace is not installed");
    {
        // strace may be installed and still be forbidden to trace, as in some containers, so it is
        // first tried on a trivial command.
        QProcess probe;
        probe.start(strace, {"-f", "-o", "/dev/null", "true"});
        if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
            QSKIP("strace cannot trace here (ptrace not permitted)");
    }

    QVERIFY(QDir(m_Dir->path()).mkpath("work"));
    const QString source = Path("source.kx");
    WriteBytes(source, fixture::FullImage(2));
    const QString target = Path("work/bank.kx");
    const QString other = Path("work/other.kx");
    const QString log = Path("strace.log");
    const Bytes old = fixture::FullImage(1);
    CBankArray edited;
    LoadImageFile(Native(source), edited);
    fixture::ApplyChildEdit(edited);
    const Bytes complete = ComposeImage(exists ? old : Bytes(), edited);
    QStringList names;
    if (exists)
        names << "bank.kx";
    if (hardLinked)
        names << "other.kx";

    int n = 1;
    for (;; ++n) {
        // A bound for a save that keeps making the call, which would otherwise never reach a run
        // without an injected failure.
        QVERIFY2(n < 500, "the save never got past the failures");
        QDir work(Path("work"));
        // Each round starts from an empty folder. A leftover of the previous round would be blamed
        // on this one, and link() fails when its new name already exists.
        for (const QString& name : Entries(work.path()))
            QVERIFY(work.remove(name));
        if (exists)
            WriteBytes(target, old);
        if (hardLinked)
            QCOMPARE(
                ::link(QFile::encodeName(target).constData(), QFile::encodeName(other).constData()),
                0);

        // With openat, EIO and n = 3 the rule is "openat:error=EIO:when=3": only the third openat
        // fails, and the calls before and after it go through.
        const QString rule = QString("%1:error=%2:when=%3").arg(syscall, error).arg(n);
        QByteArray errors;
        // The trace goes to a file, so the error stream holds the child's own message, which is
        // checked below.
        const int status =
            RunChild({strace, "-f", "-o", log, "-e", "trace=" + syscall, "-e", "inject=" + rule},
                     source, target, {}, &errors);
        QFile logFile(log);
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        // strace marks a call it made fail with this word. Once n is greater than the number of
        // calls the save makes, the mark is absent.
        const bool injected = logFile.readAll().contains("INJECTED");
        const QByteArray where =
            (rule + ": exit " + QString::number(status)).toUtf8() + ", " + errors.trimmed();

        const bool present = QFileInfo::exists(target);
        const Bytes got = present ? ReadBytes(target) : Bytes();
        const bool isNew = present && got == complete;
        // With no file before, the old state is the absence of the target; an empty or partial
        // file counts as neither old nor new.
        const bool isOld = exists ? (present && got == old) : !present;
        // A sanitizer build's runtime makes calls of its own and may give up
        // on an injected failure, ending the child like a kill: then only an
        // image that was there must be the old or the new one.
        if (errors.contains("SanitizerTool: CHECK failed")) {
            QVERIFY2(!exists || isNew || isOld, where.constData());
            continue;
        }
        QVERIFY2(isNew || isOld,
                 (where + ": target is a mix, " + Difference(got, complete)).constData());
        // Where the new image didn't arrive, the child must say so by exit code and message. The
        // reverse isn't required: an error reported although the new image is in place is
        // accepted.
        if (!isNew) {
            QVERIFY2(status != 0, where.constData());
            QVERIFY2(!errors.trimmed().isEmpty(), where.constData());
        }
        QStringList expected = names;
        // With no file before, the target may or may not have appeared, so it is expected only
        // when present. Any other extra name is a leftover.
        if (present && !exists)
            expected << "bank.kx";
        QCOMPARE(Entries(work.path()), expected);
        // Both names must still show the same bytes, whichever image that is.
        if (hardLinked)
            QVERIFY2(ReadBytes(other) == got, where.constData());
        // Only the first failure must be overcome entirely, with success reported; for later ones
        // an old or new image is enough.
        if (fallsBack && n == 1)
            QVERIFY2(injected && status == 0 && isNew, where.constData());
        // The count has gone past the last such call, so this run was undisturbed and must
        // succeed, which ends the search.
        if (!injected) {
            QVERIFY2(status == 0 && isNew, where.constData());
            break;
        }
    }
    // Leaving the loop at n = 1 means that nothing was ever injected, and the row would have
    // tested nothing.
    QVERIFY2(n > 1, "the save never made this call");
}

void TestSafeSave::keepsExtendedAttributes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("value");   // empty: the file has none
    QTest::addColumn<bool>("folderDefault"); // the folder gives new files an ACL

    QTest::newRow("user attribute") << "user.origin" << QByteArray("archive 7") << false;
    QTest::newRow("access ACL") << "system.posix_acl_access" << AclBlob() << false;
    QTest::newRow("no ACL in a folder whose default gives one")
        << "system.posix_acl_access" << QByteArray() << true;
}

// The replacement is the same file to everyone who looks: its attributes and
// ACL are the old one's, and none the folder would give a new file is added.
void TestSafeSave::keepsExtendedAttributes() {
    QFETCH(QString, name);
    QFETCH(QByteArray, value);
    QFETCH(bool, folderDefault);
    const QByteArray key = name.toLatin1();
    const QString folder = Path("work");
    QVERIFY(QDir(m_Dir->path()).mkpath("work"));
    // Set before the target is written, because a folder's default ACL is applied to a file at the
    // moment it is created. The target's inherited ACL is then removed, so that only a replacement
    // made during the save could bring one back.
    if (folderDefault && !SetAttribute(folder, "system.posix_acl_default", AclBlob()))
        QSKIP(qPrintable("no ACLs here: " + QString::fromLocal8Bit(std::strerror(errno))));
    const QString target = folder + "/bank.kx";
    const Bytes old = fixture::FullImage(1);
    WriteBytes(target, old);
    ::removexattr(QFile::encodeName(target).constData(), key.constData());
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    if (!value.isEmpty() && !SetAttribute(target, key.constData(), value))
        QSKIP(qPrintable("no " + name + " here: " + QString::fromLocal8Bit(std::strerror(errno))));
    // Taken after the attribute is set, since an access ACL also changes the mode bits: with the
    // mask entry from AclBlob(), 0640 becomes 0644.
    const struct stat before = StatOf(target);

    SaveImageFile(Native(target), m_Banks);

    const struct stat after = StatOf(target);
    // Writing in place would keep the attributes without any copying, so a new inode is needed for
    // the checks below to prove anything.
    QVERIFY2(after.st_ino != before.st_ino, "not replaced, so nothing was copied");
    QCOMPARE(Attribute(target, key.constData()), value);
    QCOMPARE(after.st_mode & 07777, before.st_mode & 07777);
    const Bytes want = ComposeImage(old, m_Banks);
    QVERIFY2(ReadBytes(target) == want, Difference(ReadBytes(target), want).constData());
    QCOMPARE(Entries(folder), QStringList{"bank.kx"});
}

// A copy that would lose an attribute (setting it is refused) is no
// replacement: the file is written where it is, attribute and all.
void TestSafeSave::attributesTheCopyCannotTakeMeanWritingInPlace() {
    const QString strace = QStandardPaths::findExecutable("strace");
    if (strace.isEmpty())
        QSKIP("strace is not installed");
    QVERIFY(QDir(m_Dir->path()).mkpath("work"));
    const QString source = Path("source.kx");
    WriteBytes(source, fixture::FullImage(2));
    const QString target = Path("work/bank.kx");
    const Bytes old = fixture::FullImage(1);
    WriteBytes(target, old);
    if (!SetAttribute(target, "user.origin", "kept"))
        QSKIP("no user attributes here");
    const ino_t inode = StatOf(target).st_ino;
    CBankArray edited;
    LoadImageFile(Native(source), edited);
    fixture::ApplyChildEdit(edited);

    QByteArray errors;
    // Without a "when" part the rule fails every fsetxattr, so no attempt to set an attribute on
    // the copy can succeed.
    const int status = RunChild({strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsetxattr",
                                 "-e", "inject=fsetxattr:error=EPERM"},
                                source, target, {}, &errors);
    // There is no trial run here: a strace that isn't allowed to trace is recognised by the word
    // in its own error message.
    if (status != 0 && errors.contains("ptrace"))
        QSKIP("strace cannot trace here");

    QCOMPARE(status, 0);
    // The same inode shows that the copy was given up and the old file written instead; a renamed
    // copy would have another.
    QCOMPARE(StatOf(target).st_ino, inode);
    QCOMPARE(Attribute(target, "user.origin"), QByteArray("kept"));
    const Bytes want = ComposeImage(old, edited);
    QVERIFY2(ReadBytes(target) == want, Difference(ReadBytes(target), want).constData());
    QCOMPARE(Entries(Path("work")), QStringList{"bank.kx"});
}

// Runs with a QCoreApplication only, so these tests need no display.
QTEST_GUILESS_MAIN(TestSafeSave)
#include "tst_safesave.moc"
