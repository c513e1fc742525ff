// SPDX-License-Identifier: GPL-3.0-or-later
// The file object on real files: open failures name the path and the
// system's reason, in both forms of Open and through the loader and writer;
// reads, writes and seeks behave as the image code needs.

#include "CoreTestSupport.h"

#include "base/File.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace coretest;

namespace {

// Each test here drives a CFile against a real file, folder, pipe or device below a TempDir, or
// against /dev/full, and compares the result or the thrown CFileException with fixed values. The
// BadPath tests run once per row of kBadPaths: SetUp builds the obstacle and takes a snapshot of
// the path, the body tries to open it, and TearDown takes a second snapshot to compare. The
// snapshot has to lift permissions to look and put them back before the open under test, or the
// obstacle would be gone. The plain File tests need no such setup and cover seeking, reading,
// truncation and failures after a successful open.
constexpr unsigned kReadFlags = CFile::modeRead | CFile::typeBinary;
// With modeNoTruncate a save overlays the existing file, so bytes it doesn't write survive;
// CreateTruncatesUnlessToldNotTo pins this down.
constexpr unsigned kSaveFlags =
    CFile::modeWrite | CFile::modeCreate | CFile::modeNoTruncate | CFile::typeBinary;

// One obstacle and the error it must give. prepare is a plain function pointer, so the lambdas in
// the table can't capture and get the folder as their argument.
struct BadPathRow {
    const char* label;
    unsigned flags;
    // Prepares the folder and returns the path to open.
    std::string (*prepare)(const TempDir&);
    int error;
    const char* reason;    // as the message words it
    bool needsPermissions; // root ignores permissions
};
void PrintTo(const BadPathRow& row, std::ostream* os) {
    *os << row.label;
}

const BadPathRow kBadPaths[] = {
    {"MissingFile", kReadFlags, [](const TempDir& d) { return d / "missing.kx"; }, ENOENT,
     "No such file or directory", false},
    {"MissingFolder", kSaveFlags, [](const TempDir& d) { return d / "no folder/image.kx"; }, ENOENT,
     "No such file or directory", false},
    {"EmptyPath", kReadFlags, [](const TempDir&) { return std::string(); }, ENOENT,
     "No such file or directory", false},
    {"DirectoryToRead", kReadFlags,
     [](const TempDir& d) {
         ::mkdir((d / "folder.kx").c_str(), 0755);
         // On Linux a plain read-only open of a directory succeeds, so EISDIR at the open needs a
         // check of its own beyond the system call.
         return d / "folder.kx";
     },
     EISDIR, "Is a directory", false},
    {"DirectoryToSave", kSaveFlags,
     [](const TempDir& d) {
         ::mkdir((d / "folder.kx").c_str(), 0755);
         return d / "folder.kx";
     },
     EISDIR, "Is a directory", false},
    {"FileAsFolder", kReadFlags,
     [](const TempDir& d) {
         WriteFileBytes(d / "plain", Bytes(10, 1));
         // A path that runs through a regular file gives ENOTDIR, not the ENOENT of a missing
         // folder.
         return d / "plain/image.kx";
     },
     ENOTDIR, "Not a directory", false},
    {"UnreadableFile", kReadFlags,
     [](const TempDir& d) {
         WriteFileBytes(d / "locked.kx", RandomBytes(262144, 1));
         ::chmod((d / "locked.kx").c_str(), 0);
         return d / "locked.kx";
     },
     EACCES, "Permission denied", true},
    {"UnwritableFile", kSaveFlags,
     [](const TempDir& d) {
         WriteFileBytes(d / "readonly.kx", RandomBytes(262144, 2));
         ::chmod((d / "readonly.kx").c_str(), 0444);
         return d / "readonly.kx";
     },
     EACCES, "Permission denied", true},
    {"UnwritableFolder", kSaveFlags,
     [](const TempDir& d) {
         ::mkdir((d / "readonly").c_str(), 0555);
         // The file doesn't exist: creating it needs write permission on the folder, which 0555
         // withholds.
         return d / "readonly/new.kx";
     },
     EACCES, "Permission denied", true},
    {"UnsearchableFolder", kReadFlags,
     [](const TempDir& d) {
         ::mkdir((d / "closed").c_str(), 0700);
         // The file has to be written while the folder is still open to its owner; after the chmod
         // to 0 nothing below it can be reached.
         WriteFileBytes(d / "closed/image.kx", RandomBytes(262144, 3));
         ::chmod((d / "closed").c_str(), 0);
         return d / "closed/image.kx";
     },
     EACCES, "Permission denied", true},
};

class BadPath : public ::testing::TestWithParam<BadPathRow> {
protected:
    void SetUp() override {
        // Skipping here leaves m_Path empty and m_Before unset. googletest still calls TearDown,
        // which therefore tests IsSkipped first.
        if (GetParam().needsPermissions && ::geteuid() == 0)
            GTEST_SKIP() << "root ignores file permissions; run as an unprivileged user";
        m_Path = GetParam().prepare(m_Dir);
        m_Before = Snapshot();
    }
    void TearDown() override {
        if (IsSkipped())
            return;
        // A failed open creates nothing and writes nothing.
        const auto after = Snapshot();
        EXPECT_EQ(after.exists, m_Before.exists);
        EXPECT_TRUE(SameBytes(after.content, m_Before.content)) << "file changed";
    }
    // Checks the parts and the whole message. For EmptyPath the path adds nothing, so the text is
    // "Cannot open : No such file or directory."
    void ExpectNamesPathAndReason(const CFileException& e) {
        EXPECT_EQ(e.GetOperation(), CFileException::Operation::Open);
        EXPECT_EQ(e.GetPath(), m_Path);
        EXPECT_EQ(e.GetError(), GetParam().error);
        EXPECT_EQ(e.GetReason(), GetParam().reason);
        EXPECT_EQ(std::string(e.what()), "Cannot open " + m_Path + ": " + GetParam().reason + ".");
    }

    TempDir m_Dir;
    std::string m_Path;

private:
    struct State {
        bool exists = false;
        Bytes content;
    };
    // What is at the path, looked at through the locks the test put on it.
    State Snapshot() {
        // For the empty path rfind finds no slash, substr returns the empty string, and both the
        // folder and the file look-up are skipped.
        const std::string parent = m_Path.substr(0, m_Path.rfind('/'));
        struct stat dirStat {};
        // For FileAsFolder the parent is the regular file "plain": it's found and its mode is
        // restored below, but the look-up through it fails, so exists stays false.
        const bool parentExists = !parent.empty() && ::stat(parent.c_str(), &dirStat) == 0;
        if (parentExists)
            ::chmod(parent.c_str(), 0700);
        State state;
        struct stat st {};
        state.exists = !m_Path.empty() && ::lstat(m_Path.c_str(), &st) == 0;
        // Only regular files are read; a directory counts as existing with empty content.
        if (state.exists && S_ISREG(st.st_mode)) {
            ::chmod(m_Path.c_str(), 0600);
            state.content = ReadFileBytes(m_Path);
            ::chmod(m_Path.c_str(), st.st_mode & 07777);
        }
        // The mask drops the file type bits of st_mode and keeps the permission bits, so the
        // folder gets back exactly the mode it had, such as 0 for UnsearchableFolder.
        if (parentExists)
            ::chmod(parent.c_str(), dirStat.st_mode & 07777);
        return state;
    }
    State m_Before;
};

TEST_P(BadPath, ThrowingOpenNamesPathAndReason) {
    try {
        CFile file(m_Path, GetParam().flags);
        FAIL() << "opened";
    } catch (const CFileException& e) {
        ExpectNamesPathAndReason(e);
    }
}

TEST_P(BadPath, ReportingOpenReturnsFalseAndFillsTheException) {
    CFile file;
    // Filled with values no row expects, so a field that Open leaves alone fails the checks.
    CFileException error(CFileException::Operation::Read, "unset", 0);
    EXPECT_FALSE(file.Open(m_Path, GetParam().flags, &error));
    EXPECT_FALSE(file.IsOpen());
    ExpectNamesPathAndReason(error);
    // Without an exception to fill it only reports.
    EXPECT_FALSE(file.Open(m_Path, GetParam().flags));
    EXPECT_FALSE(file.IsOpen());
}

// Loading from, or writing an image to, the path fails the same way, with the
// banks left as they were.
TEST_P(BadPath, LoadOrSaveNamesPathAndLeavesBanks) {
    auto banks = NewBanks();
    FillRandom(*banks, 4);
    // The banks are compared as the layout stores them, so a change to the part of a name beyond
    // its field's width wouldn't show.
    const Bytes before = WriteToMemory(*banks);
    try {
        // WriteRamImage takes an open stream, so the save rows fail in the constructor before it's
        // reached; LoadImageFile takes the path and opens it itself.
        if (GetParam().flags & CFile::modeWrite) {
            CFile file(m_Path, GetParam().flags);
            WriteRamImage(file, *banks);
        } else {
            LoadImageFile(m_Path, *banks);
        }
        FAIL() << "succeeded";
    } catch (const CFileException& e) {
        ExpectNamesPathAndReason(e);
    }
    EXPECT_TRUE(SameBytes(WriteToMemory(*banks), before)) << "banks changed";
}

// The labels become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(File, BadPath, ::testing::ValuesIn(kBadPaths),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(File, SeekPastEndThenWriteLeavesZeroGap) {
    TempDir dir;
    const std::string path = dir / "gap";
    {
        CFile file(path, CFile::modeWrite | CFile::modeCreate);
        file.Write("ab", 2);
        // Seek counts from the start of the file: two bytes written at 1000 make a length of 1002,
        // and bytes 2 to 999 read as zero.
        file.Seek(1000);
        file.Write("cd", 2);
        EXPECT_EQ(file.GetLength(), 1002u);
    }
    Bytes expected(1002, 0);
    expected[0] = 'a';
    expected[1] = 'b';
    expected[1000] = 'c';
    expected[1001] = 'd';
    EXPECT_TRUE(SameBytes(ReadFileBytes(path), expected));
}

TEST(File, ReadDeliversWhatIsThereAndNothingAtTheEnd) {
    TempDir dir;
    const std::string path = dir / "ten";
    WriteFileBytes(path, Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    CFile file(path, kReadFlags);
    unsigned char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, 4), 4u);
    // Six of the ten bytes are left after the first four, so a request for 16 returns 6 and
    // buffer[5] holds the last value, 9.
    EXPECT_EQ(file.Read(buffer, 16), 6u);
    EXPECT_EQ(buffer[5], 9);
    EXPECT_EQ(file.Read(buffer, 16), 0u);
    // Seeking past the end is no error; the read there returns 0, and a later seek back works as
    // usual.
    file.Seek(5000);
    EXPECT_EQ(file.Read(buffer, 16), 0u);
    file.Seek(8);
    EXPECT_EQ(file.Read(buffer, 16), 2u);
    EXPECT_EQ(buffer[0], 8);
}

// A pipe delivers what has arrived so far; Read must wait for the rest.
TEST(File, ReadCollectsPartialDeliveries) {
    TempDir dir;
    const std::string path = dir / "pipe";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opened for both directions, the file is itself a writer of the pipe, so no end of file can
    // arrive: Read returns only once all six bytes are there.
    CFile file(path, CFile::modeReadWrite);
    const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "abc", 3), 3);
    // The first three bytes are already in the pipe; the delay makes it likely that Read has taken
    // them and is waiting when the rest comes.
    std::thread later([writer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)!::write(writer, "def", 3);
    });
    char buffer[6] = {};
    const std::size_t got = file.Read(buffer, 6);
    // Joined before the descriptor is closed, since the thread still writes to it.
    later.join();
    ::close(writer);
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
}

TEST(File, CreateTruncatesUnlessToldNotTo) {
    TempDir dir;
    const std::string path = dir / "image.kx";
    WriteFileBytes(path, Bytes(100, 7));
    {
        CFile file(path, kSaveFlags);
        file.Write("x", 1);
    }
    // One byte written over a hundred: the other 99 keep their old value.
    Bytes kept(100, 7);
    kept[0] = 'x';
    EXPECT_TRUE(SameBytes(ReadFileBytes(path), kept));
    {
        CFile file(path, CFile::modeWrite | CFile::modeCreate);
        file.Write("y", 1);
    }
    EXPECT_TRUE(SameBytes(ReadFileBytes(path), Bytes{'y'}));
}

// Failures after a successful open: each raises CFileException with the path.
TEST(File, WriteOnFullDeviceThrows) {
    // On Linux this device opens normally and fails writes with ENOSPC, so the error comes from
    // Write and not from Open.
    CFile file("/dev/full", CFile::modeWrite);
    try {
        WriteRamImage(file, *NewBanks());
        FAIL() << "wrote";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.GetOperation(), CFileException::Operation::Write);
        EXPECT_EQ(e.GetError(), ENOSPC);
        EXPECT_EQ(std::string(e.what()), "Cannot write /dev/full: No space left on device.");
    }
}

TEST(File, ReadOnWriteOnlyFileThrowsAndLeavesBanks) {
    TempDir dir;
    const std::string path = dir / "image.kx";
    WriteFileBytes(path, RandomBytes(262144, 5));
    auto banks = NewBanks();
    FillRandom(*banks, 6);
    const Bytes before = WriteToMemory(*banks);
    // Opening succeeds, as the file exists and is writable; the first read then fails with EBADF.
    CFile file(path, CFile::modeWrite);
    try {
        LoadImageFile(file, *banks);
        FAIL() << "loaded";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.GetOperation(), CFileException::Operation::Read);
        EXPECT_EQ(e.GetError(), EBADF);
        EXPECT_EQ(e.GetPath(), path);
    }
    EXPECT_TRUE(SameBytes(WriteToMemory(*banks), before));
}

TEST(File, SeekOnPipeThrows) {
    TempDir dir;
    const std::string path = dir / "pipe";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Read-write so the open does not wait for a writer.
    CFile file(path, CFile::modeReadWrite);
    try {
        // A pipe has no position, so the system refuses with ESPIPE whatever the offset.
        file.Seek(0x10000);
        FAIL() << "seeked";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.GetOperation(), CFileException::Operation::Seek);
        EXPECT_EQ(e.GetError(), ESPIPE);
        EXPECT_EQ(std::string(e.what()), "Cannot seek in " + path + ": Illegal seek.");
    }
}

} // namespace
