// SPDX-License-Identifier: GPL-3.0-or-later
// The atomic save on real files: what lands on disk, links, permissions, and
// saves that fail or die part way (a child process whose system calls are
// failed by strace or whose file size is limited).

#include "document/core/SafeSave.h"
#include "SaveChild.h"
#include "document/core/ImageFile.h"
#include "document/core/RamImage.h"
#include "base/FileException.h"
#include "tests/common/GTestChecks.h"
#include "tests/common/TestBanks.h"
#include "tests/common/TestFiles.h"
#include "tests/common/TestProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace qortest;
namespace fs = std::filesystem;
using Listing = std::vector<std::string>;

const std::string kSaveChild = SAVE_CHILD;

struct stat StatOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
}

// An access or default ACL as the kernel stores it: the owner, user 12345,
// the group, the mask and others.
std::string AclBlob() {
    std::string blob;
    auto put = [&blob](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            blob += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(2, 4); // version
    const std::uint32_t entries[][3] = {{0x01, 6, 0xFFFFFFFF},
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

// The attribute's value, or "" when the file has none.
std::string Attribute(const std::string& path, const char* name) {
    char value[4096];
    const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? std::string() : std::string(value, static_cast<std::size_t>(n));
}

bool SetAttribute(const std::string& path, const char* name, const std::string& value) {
    return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// A case shows as its label, in names and in failure reports.
template <typename Case> auto operator<<(std::ostream& os, const Case& c) -> decltype(c.label, os) {
    return os << c.label;
}

// A case's label as a gtest name: letters and digits, the rest '_'.
template <typename Case> std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.label;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

#define SKIP_AS_ROOT()                                                                             \
    do {                                                                                           \
        if (IsRoot())                                                                              \
            GTEST_SKIP()                                                                           \
                << "root ignores file permissions; run the tests as an unprivileged user";         \
    } while (0)

class SafeSave : public ::testing::Test {
protected:
    void SetUp() override { FillRandom(*m_Banks, 7, qortest::Names::Tagged); }

    std::string Path(const std::string& name) const { return m_Dir / name; }
    void MakeFolder(const std::string& name) const { fs::create_directories(Path(name)); }

    // The banks the save child writes: source's, with the child's edit.
    std::unique_ptr<CBankArray> ChildBanks(const std::string& source) const {
        auto edited = NewBanks();
        LoadImageFile(source, *edited);
        ApplyChildEdit(*edited);
        return edited;
    }

    // Runs the child to save source over target (under prefix when given).
    static Result RunChild(const std::vector<std::string>& prefix, const std::string& source,
                           const std::string& target, const Listing& options = {}) {
        std::vector<std::string> argv{kSaveChild, source, target};
        argv.insert(argv.end(), options.begin(), options.end());
        RunOptions run;
        run.prefix = prefix;
        return qortest::Run(argv, run);
    }

    TempDir m_Dir;
    std::unique_ptr<CBankArray> m_Banks = NewBanks();
};

// --- What lands on disk --------------------------------------------------------------------------

struct OverCase {
    const char* label;
    bool exists;
    Bytes existing;
};

class SafeSaveOver : public SafeSave, public ::testing::WithParamInterface<OverCase> {};

TEST_P(SafeSaveOver, WritesTheLayoutOverTheOldBytes) {
    const OverCase& c = GetParam();
    const std::string target = Path("bank.kx");
    if (c.exists)
        WriteFileBytes(target, c.existing);

    SaveImageFile(target, *m_Banks);

    // Exactly what writing the layout over the old bytes in place gives.
    const Bytes got = ReadFileBytes(target);
    ASSERT_TRUE(SameBytes(got, ComposeImage(c.existing, *m_Banks)));
    EXPECT_EQ(got.size(), std::max<std::size_t>(c.existing.size(), RamLayout::kImageMinSize));
    if (c.existing.size() >= RamLayout::kImageFullSize) {
        for (std::size_t block = 0; block < RamLayout::kBlockCount; ++block) {
            const std::size_t from = block * RamLayout::kBlockSize + RamLayout::kBlockUsed;
            const std::size_t to = (block + 1) * RamLayout::kBlockSize;
            EXPECT_TRUE(std::equal(got.begin() + from, got.begin() + to, c.existing.begin() + from))
                << "tail of block " << block << " changed";
        }
    }
    if (!c.exists) {
        for (std::size_t block = 0; block + 1 < RamLayout::kBlockCount; ++block) {
            const std::size_t from = block * RamLayout::kBlockSize + RamLayout::kBlockUsed;
            const std::size_t to = (block + 1) * RamLayout::kBlockSize;
            EXPECT_TRUE(
                std::all_of(got.begin() + from, got.begin() + to, [](auto b) { return !b; }))
                << "tail of block " << block << " not zero";
        }
    }

    auto back = NewBanks();
    LoadImageFile(target, *back);
    EXPECT_TRUE(SameModel(*back, *m_Banks));
    EXPECT_EQ(Entries(m_Dir.Path()), Listing{"bank.kx"});
}

// A save under a lock composes in the lock's buffer, which still holds
// whatever was there (the load's bytes, another image's): the result must not
// depend on it, so bytes the file lacks come out zero, not stale.
TEST_P(SafeSaveOver, LockBufferContentNeverLeaksIn) {
    const OverCase& c = GetParam();
    const std::string target = Path("bank.kx");
    if (c.exists)
        WriteFileBytes(target, c.existing);

    CImageLock lock(target, CImageLock::Wait::UntilFree);
    lock.Buffer().Reserve(RamLayout::kImageFullSize);
    std::memset(lock.Buffer().Get(), 0xA5, lock.Buffer().GetSize());
    SaveImageFile(target, *m_Banks, &lock);

    ASSERT_TRUE(SameBytes(ReadFileBytes(target), ComposeImage(c.existing, *m_Banks)));
}

Bytes Cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Images, SafeSaveOver,
    ::testing::Values(
        OverCase{"absent target: a fresh image", false, {}}, OverCase{"empty file", true, {}},
        OverCase{"full 262,144-byte image with noise outside the layout", true, FullImage(1)},
        OverCase{"261,992-byte image", true, Cut(FullImage(2), RamLayout::kImageMinSize)},
        OverCase{"short file of 1,000 bytes", true, RandomBytes(1000, 3)},
        OverCase{"file ending inside the first block's tail", true,
                 RandomBytes(RamLayout::kBlockUsed + 50, 5)},
        OverCase{"file longer than an image (300,000 bytes)", true, RandomBytes(300000, 4)}),
    CaseName<OverCase>);

// Bytes past the layout: pieces of data at offsets from the layout's end,
// holes everywhere else up to the size.
struct TailCase {
    const char* label;
    std::size_t size; // of the whole file
    std::vector<std::pair<std::size_t, std::size_t>> data; // (offset past the layout, length)
};

class SafeSaveTail : public SafeSave, public ::testing::WithParamInterface<TailCase> {};

// The copy has the old bytes past the layout, its size, and where the old
// file had a hole of whole pages, so does the copy: a sparse file does not
// grow on disk with every save.
TEST_P(SafeSaveTail, KeepsTheTailAndItsHoles) {
    const TailCase& c = GetParam();
    const std::string target = Path("bank.kx");
    Bytes old = Cut(FullImage(3), RamLayout::kImageMinSize);
    old.resize(c.size, 0);
    {
        WriteFileBytes(target, Cut(old, RamLayout::kImageMinSize));
        const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (std::uint32_t n = 0; const auto& [at, length] : c.data) {
            const Bytes piece = RandomBytes(length, 20 + n++, 0);
            std::copy(piece.begin(), piece.end(), old.begin() + RamLayout::kImageMinSize + at);
            ASSERT_EQ(::pwrite(fd, piece.data(), length, RamLayout::kImageMinSize + at),
                      static_cast<ssize_t>(length));
        }
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.size)), 0);
        ::close(fd);
    }
    // The whole pages no data touches, as the file system reports them.
    auto holes = [](const std::string& path) {
        std::vector<std::pair<off_t, off_t>> found;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const off_t end = ::lseek(fd, 0, SEEK_END);
        for (off_t at = 0; at < end;) {
            const off_t hole = ::lseek(fd, at, SEEK_HOLE);
            if (hole < 0 || hole >= end)
                break;
            off_t data = ::lseek(fd, hole, SEEK_DATA);
            if (data < 0)
                data = end;
            found.emplace_back(hole, data);
            at = data;
        }
        ::close(fd);
        return found;
    };
    const auto before = holes(target);

    CImageLock lock(target, CImageLock::Wait::UntilFree);
    auto loaded = NewBanks();
    LoadImageFile(lock.File(), *loaded, &lock.Buffer());
    SaveImageFile(target, *m_Banks, &lock);

    const Bytes got = ReadFileBytes(target);
    ASSERT_EQ(got.size(), c.size);
    ASSERT_TRUE(SameBytes(got, ComposeImage(old, *m_Banks)));
    EXPECT_EQ(StatOf(target).st_nlink, 1u);
    for (const auto& [from, to] : before) {
        bool kept = false;
        for (const auto& [hole, data] : holes(target))
            kept = kept || (hole <= from && data >= to);
        EXPECT_TRUE(kept) << "the hole " << from << "-" << to << " was filled";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tails, SafeSaveTail,
    ::testing::Values(
        TailCase{"full image, the tail written with the layout", RamLayout::kImageFullSize,
                 {{0, RamLayout::kImageFullSize - RamLayout::kImageMinSize}}},
        TailCase{"full image whose tail is zeros", RamLayout::kImageFullSize, {}},
        TailCase{"pages of hole after the image", RamLayout::kImageFullSize + 5 * 4096,
                 {{0, RamLayout::kImageFullSize - RamLayout::kImageMinSize}}},
        TailCase{"data, a hole, data", RamLayout::kImageFullSize + 9 * 4096 + 10,
                 {{152, 4096}, {152 + 7 * 4096, 2 * 4096 + 10}}}),
    CaseName<TailCase>);

class SafeSaveMode : public SafeSave, public ::testing::WithParamInterface<mode_t> {};

TEST_P(SafeSaveMode, KeepsPermissionBits) {
    const mode_t mode = GetParam();
    const std::string target = Path("bank.kx");
    WriteFileBytes(target, FullImage(1));
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    const struct stat before = StatOf(target);

    SaveImageFile(target, *m_Banks);

    const struct stat after = StatOf(target);
    EXPECT_EQ(after.st_mode & 07777, mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(static_cast<std::size_t>(after.st_size), RamLayout::kImageFullSize);
}

// Owner only, group reads, others read, everyone writes, executable.
INSTANTIATE_TEST_SUITE_P(Modes, SafeSaveMode, ::testing::Values(0600, 0640, 0604, 0666, 0755),
                         [](const auto& info) {
                             char name[8];
                             std::snprintf(name, sizeof name, "m%04o", unsigned(info.param));
                             return std::string(name);
                         });

// --- Links ---------------------------------------------------------------------------------------

struct LinkCase {
    const char* label;
    std::string linkTarget; // as stored in the link; '@' is the test folder
    std::string realFile;   // relative to the test folder
    bool realExists;
    std::string via; // a link to the link, or empty
};

class SafeSaveLink : public SafeSave, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(SafeSaveLink, SymbolicLinkStaysALink) {
    const LinkCase& c = GetParam();
    MakeFolder("real");
    MakeFolder("links");
    const std::string linkTarget =
        c.linkTarget[0] == '@' ? Path(c.linkTarget.substr(1)) : c.linkTarget;
    const std::string real = Path(c.realFile);
    const Bytes old = FullImage(1);
    if (c.realExists)
        WriteFileBytes(real, old);
    const std::string link = Path("links/bank.kx");
    ASSERT_EQ(::symlink(linkTarget.c_str(), link.c_str()), 0);
    std::string saveTo = link;
    if (!c.via.empty()) {
        saveTo = Path(c.via);
        ASSERT_EQ(::symlink("bank.kx", saveTo.c_str()), 0);
    }

    SaveImageFile(saveTo, *m_Banks);

    EXPECT_EQ(fs::canonical(link), fs::canonical(real));
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(
        SameBytes(ReadFileBytes(real), ComposeImage(c.realExists ? old : Bytes(), *m_Banks)));
    EXPECT_EQ(Entries(Path("real")), Listing{fs::path(real).filename().string()});
    Listing links{"bank.kx"};
    if (!c.via.empty())
        links.push_back("outer.kx");
    EXPECT_EQ(Entries(Path("links")), links);
}

INSTANTIATE_TEST_SUITE_P(
    Links, SafeSaveLink,
    ::testing::Values(
        LinkCase{"relative link from another folder", "../real/bank.kx", "real/bank.kx", true, ""},
        LinkCase{"absolute link", "@real/bank.kx", "real/bank.kx", true, ""},
        LinkCase{"link to a link", "../real/bank.kx", "real/bank.kx", true, "links/outer.kx"},
        LinkCase{"link to a file not there yet", "../real/new.kx", "real/new.kx", false, ""}),
    CaseName<LinkCase>);

TEST_F(SafeSave, HardLinkedNamesSeeOneFile) {
    const std::string first = Path("bank.kx");
    const std::string second = Path("other name.kx");
    const Bytes old = FullImage(1);
    WriteFileBytes(first, old);
    ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);
    const ino_t inode = StatOf(first).st_ino;

    SaveImageFile(first, *m_Banks);

    const Bytes want = ComposeImage(old, *m_Banks);
    EXPECT_TRUE(SameBytes(ReadFileBytes(first), want));
    EXPECT_TRUE(SameBytes(ReadFileBytes(second), want));
    EXPECT_EQ(StatOf(first).st_ino, inode);
    EXPECT_EQ(StatOf(second).st_ino, inode);
    EXPECT_EQ(StatOf(first).st_nlink, nlink_t(2));
    EXPECT_EQ(Entries(m_Dir.Path()), (Listing{"bank.kx", "other name.kx"}));
}

// --- Refused, or written in place ----------------------------------------------------------------

struct RefusedCase {
    const char* label;
    std::string target;
    std::string reason;
    bool permissions; // needs an unprivileged user
};

class SafeSaveRefused : public SafeSave, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SafeSaveRefused, RefusedBeforeAnythingIsWritten) {
    const RefusedCase& c = GetParam();
    if (c.permissions)
        SKIP_AS_ROOT();
    MakeFolder("folder");
    MakeFolder("locked");
    WriteFileBytes(Path("plain.kx"), FullImage(1));
    WriteFileBytes(Path("readonly.kx"), FullImage(2));
    ASSERT_EQ(::chmod(Path("readonly.kx").c_str(), 0440), 0);
    ASSERT_EQ(::chmod(Path("locked").c_str(), 0500), 0);
    const Listing treeBefore = Tree(m_Dir.Path());
    const Bytes readonlyBefore = ReadFileBytes(Path("readonly.kx"));

    const std::string path = Path(c.target);
    try {
        SaveImageFile(path, *m_Banks);
        ADD_FAILURE() << "the save did not fail";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.GetOperation(), CFileException::Operation::Open);
        EXPECT_EQ(std::string(e.what()), "Cannot open " + path + ": " + c.reason + ".");
    }
    EXPECT_EQ(Tree(m_Dir.Path()), treeBefore);
    EXPECT_TRUE(SameBytes(ReadFileBytes(Path("readonly.kx")), readonlyBefore));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, SafeSaveRefused,
    ::testing::Values(
        RefusedCase{"missing folder", "missing/bank.kx", "No such file or directory", false},
        RefusedCase{"target is a folder", "folder", "Is a directory", false},
        RefusedCase{"a folder on the path is a file", "plain.kx/bank.kx", "Not a directory", false},
        RefusedCase{"read-only file", "readonly.kx", "Permission denied", true},
        RefusedCase{"absent file in a read-only folder", "locked/bank.kx", "Permission denied",
                    true}),
    CaseName<RefusedCase>);

TEST_F(SafeSave, FolderWithoutRoomForACopyIsWrittenInPlace) {
    SKIP_AS_ROOT();
    const std::string target = Path("locked/bank.kx");
    MakeFolder("locked");
    const Bytes old = FullImage(1);
    WriteFileBytes(target, old);
    const ino_t inode = StatOf(target).st_ino;
    ASSERT_EQ(::chmod(Path("locked").c_str(), 0500), 0);

    SaveImageFile(target, *m_Banks);

    EXPECT_TRUE(SameBytes(ReadFileBytes(target), ComposeImage(old, *m_Banks)));
    EXPECT_EQ(StatOf(target).st_ino, inode);
    EXPECT_EQ(Entries(Path("locked")), Listing{"bank.kx"});
}

TEST_F(SafeSave, WriteOnlyFileIsWrittenInPlace) {
    SKIP_AS_ROOT();
    const std::string target = Path("bank.kx");
    const Bytes old = FullImage(1);
    WriteFileBytes(target, old);
    ASSERT_EQ(::chmod(target.c_str(), 0200), 0);

    SaveImageFile(target, *m_Banks);

    EXPECT_EQ(StatOf(target).st_mode & 07777, mode_t(0200));
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    EXPECT_TRUE(SameBytes(ReadFileBytes(target), ComposeImage(old, *m_Banks)));
    EXPECT_EQ(Entries(m_Dir.Path()), Listing{"bank.kx"});
}

// --- A file size limit part way ------------------------------------------------------------------

struct SizeLimitCase {
    const char* label;
    bool ignoreSignal;
    bool exists;
};

class SafeSaveSizeLimit : public SafeSave, public ::testing::WithParamInterface<SizeLimitCase> {};

TEST_P(SafeSaveSizeLimit, FileSizeLimitPartWay) {
    const SizeLimitCase& c = GetParam();
    MakeFolder("work");
    const std::string source = Path("source.kx");
    WriteFileBytes(source, FullImage(2));
    const std::string target = Path("work/bank.kx");
    const Bytes old = FullImage(1);
    if (c.exists)
        WriteFileBytes(target, old);
    const Bytes complete = ComposeImage(c.exists ? old : Bytes(), *ChildBanks(source));

    Listing options{"--fsize", "100000"};
    if (c.ignoreSignal)
        options.push_back("--ignore-xfsz");
    const Result r = RunChild({}, source, target, options);

    const bool present = Exists(target);
    const Bytes got = present ? ReadFileBytes(target) : Bytes();
    if (c.ignoreSignal) {
        // The save sees the failure: reported, nothing changed, nothing left.
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("Cannot write " + target + ": File too large."), std::string::npos)
            << r.err;
        EXPECT_EQ(present, c.exists);
        if (c.exists) {
            EXPECT_TRUE(SameBytes(got, old));
        }
        EXPECT_EQ(Entries(Path("work")), c.exists ? Listing{"bank.kx"} : Listing{});
    } else {
        // Killed part way: the old file or the new one, never a mix.
        EXPECT_EQ(r.status, -1) << r.err;
        EXPECT_TRUE(got == old || got == complete) << BytesDiffer(got, old);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, SafeSaveSizeLimit,
                         ::testing::Values(SizeLimitCase{"killed by SIGXFSZ over an image", false,
                                                         true},
                                           SizeLimitCase{"EFBIG over an image", true, true},
                                           SizeLimitCase{"EFBIG with no file before", true, false}),
                         CaseName<SizeLimitCase>);

// --- A failed system call at every step ----------------------------------------------------------

// Whether strace runs here: it needs ptrace, which a container may refuse.
bool StraceWorks() {
    static const bool works = [] {
        const Result probe = Run({"strace", "-f", "-o", "/dev/null", "true"});
        return probe.status == 0;
    }();
    return works;
}

struct SyscallCase {
    std::string label;
    std::string syscall;
    std::string error;
    bool exists;
    bool hardLinked; // written in place
    bool fallsBack;  // the first failure is met by writing in place
    bool longTail = false; // bytes past the layout copied in pieces, the size set after
};

// A full image followed by pages of data and then of zeros: more than goes
// out with the layout in one write, so it is copied with its holes and the
// copy's size set at the end.
Bytes LongTailImage(std::uint32_t seed) {
    Bytes image = FullImage(seed);
    const Bytes data = RandomBytes(3 * 4096 + 100, seed + 1);
    image.insert(image.end(), data.begin(), data.end());
    image.resize(image.size() + 2 * 4096, 0);
    return image;
}

std::vector<SyscallCase> SyscallCases() {
    std::vector<SyscallCase> cases;
    auto add = [&cases](const std::string& call, const std::string& error, const char* over,
                        bool exists, bool hardLinked, bool fallsBack) {
        cases.push_back(
            {call + " " + error + " " + over, call, error, exists, hardLinked, fallsBack});
    };
    for (const char* call : {"openat", "read", "pwrite64", "fsync", "close"}) {
        add(call, "EIO", "over an image", true, false, false);
        add(call, "EIO", "no file before", false, false, false);
    }
    add("ftruncate", "EIO", "no file before", false, false, false);
    for (const char* call : {"pread64", "lseek", "linkat", "renameat"})
        add(call, "EIO", "over an image", true, false, false);
    // The few bytes of a full image past the layout go out with it; longer
    // tails are copied piece by piece (lseek for the holes) and sized after.
    for (const char* call : {"ftruncate", "lseek", "pread64", "pwrite64"}) {
        add(call, "EIO", "over an image with a long tail", true, false, false);
        cases.back().longTail = true;
    }
    add("linkat", "EIO", "no file before", false, false, false);
    for (const char* call : {"openat", "fallocate", "pwrite64", "fsync", "close"})
        add(call, "EIO", "over a hard-linked image", true, true, false);
    // Written in place only once the blocks are reserved: no reservation, no write.
    add("fallocate", "ENOSPC", "over a hard-linked image", true, true, false);
    add("fallocate", "EOPNOTSUPP", "over a hard-linked image", true, true, false);
    // A file system without unnamed files: named temporaries and journals.
    add("openat", "EOPNOTSUPP", "over an image", true, false, false);
    add("openat", "EOPNOTSUPP", "no file before", false, false, false);
    add("openat", "EOPNOTSUPP", "over a hard-linked image", true, true, false);
    add("openat", "ENOSPC", "over an image", true, false, false);
    add("openat", "EACCES", "over an image", true, false, false);
    add("pwrite64", "ENOSPC", "over an image", true, false, true);
    add("pwrite64", "EDQUOT", "over an image", true, false, true);
    add("renameat", "EPERM", "over an image", true, false, true);
    // A file bind-mounted over its name cannot be renamed over.
    add("renameat", "EBUSY", "over an image", true, false, true);
    return cases;
}

class SafeSaveSyscall : public SafeSave, public ::testing::WithParamInterface<SyscallCase> {};

// The n-th call fails, for n = 1, 2, ... until the save no longer makes the
// call n times: after each, the target is the old image or the new one.
TEST_P(SafeSaveSyscall, FailedSystemCallAtEveryStep) {
    const SyscallCase& c = GetParam();
    if (!StraceWorks()) {
        GTEST_SKIP() << "strace is not installed or cannot trace here (ptrace not permitted)";
    }

    MakeFolder("work");
    const std::string source = Path("source.kx");
    WriteFileBytes(source, FullImage(2));
    const std::string work = Path("work");
    const std::string target = Path("work/bank.kx");
    const std::string other = Path("work/other.kx");
    const std::string log = Path("strace.log");
    const Bytes old = c.longTail ? LongTailImage(1) : FullImage(1);
    const Bytes complete = ComposeImage(c.exists ? old : Bytes(), *ChildBanks(source));
    Listing names;
    if (c.exists)
        names.push_back("bank.kx");
    if (c.hardLinked)
        names.push_back("other.kx");

    int n = 1;
    for (;; ++n) {
        ASSERT_LT(n, 500) << "the save never got past the failures";
        for (const std::string& name : Entries(work))
            ASSERT_EQ(::unlink((work + "/" + name).c_str()), 0) << name;
        if (c.exists)
            WriteFileBytes(target, old);
        if (c.hardLinked) {
            ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
        }

        const std::string rule = c.syscall + ":error=" + c.error + ":when=" + std::to_string(n);
        const Result r = RunChild(
            {"strace", "-f", "-o", log, "-e", "trace=" + c.syscall, "-e", "inject=" + rule}, source,
            target);
        const Bytes trace = ReadFileBytes(log);
        const bool injected =
            std::string(trace.begin(), trace.end()).find("INJECTED") != std::string::npos;
        const std::string where = rule + ": exit " + std::to_string(r.status) + ", " + r.err;

        const bool present = Exists(target);
        const Bytes got = present ? ReadFileBytes(target) : Bytes();
        const bool isNew = present && got == complete;
        const bool isOld = c.exists ? (present && got == old) : !present;
        // A sanitizer build's runtime makes calls of its own and may give up
        // on an injected failure, ending the child like a kill: then only an
        // image that was there must be the old or the new one.
        if (r.err.find("SanitizerTool: CHECK failed") != std::string::npos) {
            ASSERT_TRUE(!c.exists || isNew || isOld) << where;
            continue;
        }
        ASSERT_TRUE(isNew || isOld) << where << ": target is a mix, " << BytesDiffer(got, complete);
        if (!isNew) {
            ASSERT_NE(r.status, 0) << where;
            ASSERT_NE(r.err.find_first_not_of(" \t\n"), std::string::npos) << where;
        }
        Listing expected = names;
        if (present && !c.exists)
            expected.push_back("bank.kx");
        ASSERT_EQ(Entries(work), expected) << where;
        if (c.hardLinked) {
            ASSERT_TRUE(ReadFileBytes(other) == got) << where;
        }
        if (c.fallsBack && n == 1) {
            ASSERT_TRUE(injected && r.status == 0 && isNew) << where;
        }
        if (!injected) {
            ASSERT_TRUE(r.status == 0 && isNew) << where;
            break;
        }
    }
    EXPECT_GT(n, 1) << "the save never made this call";
}

INSTANTIATE_TEST_SUITE_P(Calls, SafeSaveSyscall, ::testing::ValuesIn(SyscallCases()),
                         CaseName<SyscallCase>);

// --- Extended attributes and ACLs ----------------------------------------------------------------

struct AttributeCase {
    const char* label;
    std::string name;
    std::string value;  // empty: the file has none
    bool folderDefault; // the folder gives new files an ACL
};

class SafeSaveAttributes : public SafeSave, public ::testing::WithParamInterface<AttributeCase> {};

// The replacement is the same file to everyone who looks: its attributes and
// ACL are the old one's, and none the folder would give a new file is added.
TEST_P(SafeSaveAttributes, KeepsExtendedAttributes) {
    const AttributeCase& c = GetParam();
    const std::string folder = Path("work");
    MakeFolder("work");
    if (c.folderDefault && !SetAttribute(folder, "system.posix_acl_default", AclBlob())) {
        GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    }
    const std::string target = folder + "/bank.kx";
    const Bytes old = FullImage(1);
    WriteFileBytes(target, old);
    ::removexattr(target.c_str(), c.name.c_str());
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    if (!c.value.empty() && !SetAttribute(target, c.name.c_str(), c.value)) {
        GTEST_SKIP() << "no " << c.name << " here: " << std::strerror(errno);
    }
    const struct stat before = StatOf(target);

    SaveImageFile(target, *m_Banks);

    const struct stat after = StatOf(target);
    EXPECT_NE(after.st_ino, before.st_ino) << "not replaced, so nothing was copied";
    EXPECT_EQ(Attribute(target, c.name.c_str()), c.value);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_TRUE(SameBytes(ReadFileBytes(target), ComposeImage(old, *m_Banks)));
    EXPECT_EQ(Entries(folder), Listing{"bank.kx"});
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, SafeSaveAttributes,
    ::testing::Values(AttributeCase{"user attribute", "user.origin", "archive 7", false},
                      AttributeCase{"access ACL", "system.posix_acl_access", AclBlob(), false},
                      AttributeCase{"no ACL in a folder whose default gives one",
                                    "system.posix_acl_access", "", true}),
    CaseName<AttributeCase>);

// A copy that would lose an attribute (setting it is refused) is no
// replacement: the file is written where it is, attribute and all.
TEST_F(SafeSave, AttributesTheCopyCannotTakeMeanWritingInPlace) {
    if (!StraceWorks()) {
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    }
    MakeFolder("work");
    const std::string source = Path("source.kx");
    WriteFileBytes(source, FullImage(2));
    const std::string target = Path("work/bank.kx");
    const Bytes old = FullImage(1);
    WriteFileBytes(target, old);
    if (!SetAttribute(target, "user.origin", "kept")) {
        GTEST_SKIP() << "no user attributes here";
    }
    const ino_t inode = StatOf(target).st_ino;

    const Result r = RunChild({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsetxattr",
                               "-e", "inject=fsetxattr:error=EPERM"},
                              source, target);

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(StatOf(target).st_ino, inode);
    EXPECT_EQ(Attribute(target, "user.origin"), "kept");
    EXPECT_TRUE(SameBytes(ReadFileBytes(target), ComposeImage(old, *ChildBanks(source))));
    EXPECT_EQ(Entries(Path("work")), Listing{"bank.kx"});
}

// --- A path that changes part way -----------------------------------------------------------------

// Entries of folder that a save may have left: any name starting with '.'.
Listing Hidden(const std::string& folder) {
    Listing hidden;
    if (!Exists(folder))
        return hidden;
    for (const std::string& name : Entries(folder))
        if (name.starts_with('.'))
            hidden.push_back(name);
    return hidden;
}

bool IsLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

struct SwapCase {
    std::string label;
    std::string syscall;
    bool folder;     // the image's folder is moved away and another put in its place
    bool hardLinked; // written in place
    bool longTail = false; // LongTailImage: copied in pieces and sized after
};

std::vector<SwapCase> SwapCases() {
    std::vector<SwapCase> cases;
    for (const bool folder : {false, true}) {
        const std::string what = folder ? " folder swapped" : " image made a link";
        for (const char* call : {"openat", "newfstatat", "flock", "getdents64", "pwrite64",
                                 "fsync", "fchmod", "flistxattr", "linkat"})
            cases.push_back({std::string(call) + what, call, folder, false});
        // Only a copy the writes do not bring to its size is sized after them.
        cases.push_back({"ftruncate" + what + " long tail", "ftruncate", folder, false, true});
        for (const char* call : {"openat", "pwrite64", "fsync", "fallocate"})
            cases.push_back({std::string(call) + what + " in place", call, folder, true});
    }
    return cases;
}

class SafeSaveSwap : public SafeSave, public ::testing::WithParamInterface<SwapCase> {};

// After each n-th call, another program turns the image's name into a link
// to a file the saver may write, or moves the folder away and puts another
// with an image of the same name in its place. Whatever the moment, that
// other file stays byte for byte; the save either fails naming the image,
// with the file it read as it was, or writes only the file it read.
TEST_P(SafeSaveSwap, PathChangedPartWayWritesNoOtherFile) {
    const SwapCase& c = GetParam();
    if (!StraceWorks()) {
        GTEST_SKIP() << "strace is not installed or cannot trace here (ptrace not permitted)";
    }
    const std::string source = Path("source.kx");
    WriteFileBytes(source, FullImage(2));
    const std::string work = Path("work"), moved = Path("work.old"), other = Path("other");
    const std::string target = work + "/bank.kx", secret = Path("outside/secret.kx");
    const std::string link = Path("link");
    const Bytes old = c.longTail ? LongTailImage(1) : FullImage(1), theirs = FullImage(5);
    const Bytes complete = ComposeImage(old, *ChildBanks(source));
    MakeFolder("outside");
    WriteFileBytes(secret, theirs);
    Listing options{"--lock"};
    if (c.folder)
        options.insert(options.end(),
                       {"--on-signal", work, moved, "--on-signal", other, work});
    else
        options.insert(options.end(), {"--on-signal", link, target});

    int n = 1;
    for (;; ++n) {
        ASSERT_LT(n, 500) << "the save never got past the changes";
        for (const std::string& folder : {work, moved, other})
            fs::remove_all(folder);
        fs::remove(link);
        MakeFolder("work");
        WriteFileBytes(target, old);
        if (c.hardLinked) {
            ASSERT_EQ(::link(target.c_str(), (work + "/second.kx").c_str()), 0);
        }
        if (c.folder) {
            MakeFolder("other");
            WriteFileBytes(other + "/bank.kx", theirs);
        } else {
            ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
        }

        const std::string rule = c.syscall + ":signal=SIGUSR1:when=" + std::to_string(n);
        const std::string log = Path("strace.log");
        const Result r = RunChild(
            {"strace", "-f", "-o", log, "-e", "trace=" + c.syscall, "-e", "inject=" + rule}, source,
            target, options);
        const Bytes trace = ReadFileBytes(log);
        const bool injected =
            std::string(trace.begin(), trace.end()).find("--- SIGUSR1") != std::string::npos;
        const std::string where = rule + ": exit " + std::to_string(r.status) + ", " + r.err;

        // The other program's file is never touched.
        ASSERT_TRUE(SameBytes(ReadFileBytes(secret), theirs)) << where;
        const bool swapped = c.folder ? Exists(moved) : !IsLink(link);
        if (c.folder && swapped) {
            ASSERT_TRUE(SameBytes(ReadFileBytes(work + "/bank.kx"), theirs)) << where;
        }
        ASSERT_EQ(Hidden(work), Listing{}) << where;
        ASSERT_EQ(Hidden(moved), Listing{}) << where;
        if (!injected) {
            ASSERT_EQ(r.status, 0) << where;
            ASSERT_TRUE(SameBytes(ReadFileBytes(target), complete)) << where;
            break;
        }
        if (r.signal == SIGUSR1)
            continue; // it came before the save began, and ended the program
        ASSERT_TRUE(swapped) << where;
        // The file the save read, wherever it is now (a link's target is gone).
        const std::string read = c.folder      ? moved + "/bank.kx"
                                 : c.hardLinked ? work + "/second.kx"
                                                : std::string();
        if (r.status == 0) {
            // The change came after the last check: only the file read was
            // written, or the link's name given the new image.
            // Or it came once the save was done.
            if (!read.empty()) {
                ASSERT_TRUE(SameBytes(ReadFileBytes(read), complete)) << where;
            } else {
                ASSERT_TRUE(IsLink(target) || SameBytes(ReadFileBytes(target), complete))
                    << where;
            }
        } else {
            ASSERT_EQ(r.status, 2) << where;
            ASSERT_NE(r.err.find(target), std::string::npos) << where;
            if (!read.empty()) {
                ASSERT_TRUE(SameBytes(ReadFileBytes(read), old)) << where;
            }
        }
    }
    EXPECT_GT(n, 1) << "the save never made this call";
}

INSTANTIATE_TEST_SUITE_P(Calls, SafeSaveSwap, ::testing::ValuesIn(SwapCases()),
                         CaseName<SwapCase>);

// --- Killed part way -------------------------------------------------------------------------------

struct KillCase {
    std::string label;
    std::string syscall;
    enum class Where { Replaced, InPlace, InPlaceJournalInState } where;
    bool restores; // some kill leaves a journal that the next load undoes
};

std::vector<KillCase> KillCases() {
    using W = KillCase::Where;
    std::vector<KillCase> cases;
    for (const char* call : {"openat", "pwrite64", "fsync", "linkat", "renameat", "flock"})
        cases.push_back({std::string(call) + " replaced", call, W::Replaced, false});
    for (const auto& [call, restores] : {std::pair{"pwrite64", true}, {"fsync", true},
                                         {"fallocate", false}, {"linkat", false},
                                         {"unlinkat", true}, {"openat", false}}) {
        cases.push_back({std::string(call) + " in place", call, W::InPlace, restores});
        cases.push_back({std::string(call) + " in place, journal in the state folder", call,
                         W::InPlaceJournalInState, restores});
    }
    return cases;
}

class SafeSaveKill : public SafeSave, public ::testing::WithParamInterface<KillCase> {};

// The save is killed at the n-th call, for every n: the image is the old one
// or the new one once the next load has run, which puts back the old one
// from a journal and says so; no journal or temporary stays.
TEST_P(SafeSaveKill, KilledAtEveryCallTheNextLoadRestores) {
    const KillCase& c = GetParam();
    using W = KillCase::Where;
    if (!StraceWorks()) {
        GTEST_SKIP() << "strace is not installed or cannot trace here (ptrace not permitted)";
    }
    if (c.where == W::InPlaceJournalInState)
        SKIP_AS_ROOT();
    const std::string state = Path("state");
    ASSERT_EQ(::setenv("XDG_STATE_HOME", state.c_str(), 1), 0);
    const std::string source = Path("source.kx");
    WriteFileBytes(source, FullImage(2));
    const std::string work = Path("work"), target = work + "/bank.kx";
    const Bytes old = FullImage(1);
    const Bytes complete = ComposeImage(old, *ChildBanks(source));
    Listing names{"bank.kx"};
    if (c.where == W::InPlace)
        names.push_back("second.kx");
    bool restored = false;

    int n = 1;
    for (;; ++n) {
        ASSERT_LT(n, 500) << "the save never got past the kills";
        if (Exists(work)) {
            ASSERT_EQ(::chmod(work.c_str(), 0700), 0);
        }
        fs::remove_all(work);
        fs::remove_all(state);
        MakeFolder("work");
        WriteFileBytes(target, old);
        if (c.where == W::InPlace) {
            ASSERT_EQ(::link(target.c_str(), (work + "/second.kx").c_str()), 0);
        }
        if (c.where == W::InPlaceJournalInState) {
            ASSERT_EQ(::chmod(work.c_str(), 0500), 0);
        }

        const std::string rule = c.syscall + ":signal=SIGKILL:when=" + std::to_string(n);
        const Result r = RunChild({"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                   "trace=" + c.syscall, "-e", "inject=" + rule},
                                  source, target);
        const std::string where = rule + ": exit " + std::to_string(r.status) + ", " + r.err;
        const bool killed = r.signal == SIGKILL;

        auto banks = NewBanks();
        std::string said;
        LoadImageFile(target, *banks, &said);
        const Bytes got = ReadFileBytes(target);
        ASSERT_TRUE(got == old || got == complete) << where << ": " << BytesDiffer(got, old);
        if (!said.empty()) {
            ASSERT_TRUE(killed) << where;
            ASSERT_TRUE(got == old) << where;
            ASSERT_EQ(said, "a save of " + target +
                                " was cut short; it is back as it was before that save")
                << where;
            restored = true;
        }
        if (c.where == W::InPlace) {
            ASSERT_TRUE(ReadFileBytes(work + "/second.kx") == got) << where;
        }
        // The next save removes what a killed one left.
        if (c.where == W::Replaced)
            SaveImageFile(target, *banks);
        ASSERT_EQ(Entries(work), names) << where;
        ASSERT_EQ(Hidden(state + "/QOR"), Listing{}) << where;
        if (Exists(state + "/QOR")) {
            ASSERT_EQ(Entries(state + "/QOR"), Listing{}) << where;
        }
        if (!killed) {
            ASSERT_EQ(r.status, 0) << where;
            ASSERT_TRUE(got == complete) << where;
            break;
        }
    }
    ::chmod(work.c_str(), 0700);
    EXPECT_GT(n, 1) << "the save never made this call";
    EXPECT_EQ(restored, c.restores);
}

INSTANTIATE_TEST_SUITE_P(Calls, SafeSaveKill, ::testing::ValuesIn(KillCases()),
                         CaseName<KillCase>);

// A journal the image does not match (another file's, after its inode was
// reused, or one cut short while it was written) is removed unused.
TEST_F(SafeSave, JournalThatDoesNotMatchIsRemovedUnused) {
    const std::string target = Path("bank.kx");
    const Bytes image = FullImage(1);
    WriteFileBytes(target, image);
    const std::string journal = Path(".qor-journal-" + std::to_string(StatOf(target).st_ino));
    for (const Bytes& bytes : {RandomBytes(64 + 2 * RamLayout::kImageMinSize, 3), Bytes(10, 1)}) {
        WriteFileBytes(journal, bytes);
        auto banks = NewBanks();
        std::string said = "unset";
        LoadImageFile(target, *banks, &said);
        EXPECT_EQ(said, "");
        EXPECT_TRUE(SameBytes(ReadFileBytes(target), image));
        EXPECT_FALSE(Exists(journal));
    }
}

// Temporaries of this image that no live save holds are removed by the next
// save; a live save's (locked), another image's and other names stay.
TEST_F(SafeSave, NextSaveRemovesStaleTemporaries) {
    const std::string target = Path("bank.kx");
    WriteFileBytes(target, FullImage(1));
    const Listing stale{".bank.kx.Ab3dE9", ".bank.kx.zzzzzz"};
    const Listing kept{".bank.kx.backup1", ".bank.kx.held99", ".other.kx.Ab3dE9", "bank.kx"};
    for (const std::string& name : stale)
        WriteFileBytes(Path(name), RandomBytes(5000, 1));
    for (const std::string& name : kept)
        if (name != "bank.kx")
            WriteFileBytes(Path(name), RandomBytes(100, 2));
    const int held = ::open(Path(".bank.kx.held99").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    SaveImageFile(target, *m_Banks);

    ::close(held);
    EXPECT_EQ(Entries(m_Dir.Path()), kept);
}

// --- What the replacement keeps --------------------------------------------------------------------

struct SetIdCase {
    const char* label;
    mode_t mode;
    bool hardLinked;
};

class SafeSaveSetId : public SafeSave, public ::testing::WithParamInterface<SetIdCase> {};

// The owner's save keeps the set-user-ID and set-group-ID bits, whether the
// file is replaced or written in place.
TEST_P(SafeSaveSetId, OwnersSaveKeepsSetIdBits) {
    const SetIdCase& c = GetParam();
    const std::string target = Path("bank.kx");
    const Bytes old = FullImage(1);
    WriteFileBytes(target, old);
    if (c.hardLinked) {
        ASSERT_EQ(::link(target.c_str(), Path("second.kx").c_str()), 0);
    }
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    ASSERT_EQ(StatOf(target).st_mode & 07777, c.mode);
    const struct stat before = StatOf(target);

    SaveImageFile(target, *m_Banks);

    const struct stat after = StatOf(target);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(after.st_ino == before.st_ino, c.hardLinked);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_TRUE(SameBytes(ReadFileBytes(target), ComposeImage(old, *m_Banks)));
}

INSTANTIATE_TEST_SUITE_P(Modes, SafeSaveSetId,
                         ::testing::Values(SetIdCase{"setuid replaced", 04755, false},
                                           SetIdCase{"setgid replaced", 02750, false},
                                           SetIdCase{"setuid in place", 04755, true},
                                           SetIdCase{"both in place", 06750, true}),
                         CaseName<SetIdCase>);

// In a set-group-ID folder a new file takes the folder's group: the
// replacement takes the file's own back, so no other group can read it.
TEST_F(SafeSave, SetGroupIdFolderKeepsTheFilesGroup) {
    MakeFolder("shared");
    const std::string folder = Path("shared"), target = folder + "/bank.kx";
    const Bytes old = FullImage(1);
    WriteFileBytes(target, old);
    // Two groups this user may give files: its own and one more.
    gid_t groups[64];
    const int count = ::getgroups(64, groups);
    gid_t second = IsRoot() ? 12345 : ::getegid();
    for (int i = 0; i < count && !IsRoot(); ++i)
        if (groups[i] != ::getegid())
            second = groups[i];
    if (second == ::getegid()) {
        GTEST_SKIP() << "this user belongs to one group only";
    }
    ASSERT_EQ(::chown(folder.c_str(), uid_t(-1), second), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const struct stat before = StatOf(target);
    ASSERT_NE(before.st_gid, second);

    SaveImageFile(target, *m_Banks);

    const struct stat after = StatOf(target);
    EXPECT_NE(after.st_ino, before.st_ino) << "not replaced";
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode & 07777, mode_t(0640));
    EXPECT_TRUE(SameBytes(ReadFileBytes(target), ComposeImage(old, *m_Banks)));
}

// File capabilities survive the replacement where the saver may set them
// (writing the data would have cleared them, so they come after it).
TEST_F(SafeSave, KeepsFileCapabilities) {
    const std::string target = Path("bank.kx");
    const Bytes old = FullImage(1);
    WriteFileBytes(target, old);
    // Version 2: CAP_NET_BIND_SERVICE permitted and effective.
    std::string caps;
    for (const std::uint32_t word : {0x02000001u, 1u << 10, 0u, 0u, 0u})
        for (int i = 0; i < 4; ++i)
            caps += static_cast<char>((word >> (8 * i)) & 0xFF);
    if (!SetAttribute(target, "security.capability", caps)) {
        GTEST_SKIP() << "this user may not set file capabilities: " << std::strerror(errno);
    }
    const ino_t inode = StatOf(target).st_ino;

    SaveImageFile(target, *m_Banks);

    EXPECT_NE(StatOf(target).st_ino, inode) << "not replaced";
    EXPECT_EQ(Attribute(target, "security.capability"), caps);
    EXPECT_TRUE(SameBytes(ReadFileBytes(target), ComposeImage(old, *m_Banks)));
}

} // namespace
