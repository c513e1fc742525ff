// SPDX-License-Identifier: GPL-3.0-or-later
// The saving commands under hostile conditions: a nearly full file system
// under a sparse image, two commands saving one file at once, an image of
// gigabytes, extended attributes. Every case runs the real qor-tool.

#include "ToolHarness.h"

#include <algorithm>
#include <functional>
#include <future>
#include <sched.h>
#include <sys/mount.h>
#include <sys/xattr.h>

using namespace tooltest;

namespace {

using namespace RamLayout;

constexpr std::size_t kPage = 4096;

// Writes bytes leaving every page of zeros a hole, as cp --sparse=always would.
void WriteSparse(const std::string& path, const Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    for (std::size_t at = 0; at < bytes.size(); at += kPage) {
        const std::size_t n = std::min(kPage, bytes.size() - at);
        if (std::any_of(bytes.begin() + static_cast<long>(at),
                        bytes.begin() + static_cast<long>(at + n), [](auto b) { return b != 0; }) &&
            ::pwrite(fd, bytes.data() + at, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n))
            throw std::runtime_error("cannot write " + path);
    }
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::close(fd) != 0)
        throw std::runtime_error("cannot finish " + path);
}

std::uint64_t AllocatedBytes(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs body in a child process with the mounts that mount makes (it
// returns the step that failed, or nullptr): in a mount namespace of its own
// as root, else in a user and mount namespace. Returns the body's status, or
// -1 with *why when no such mount can be made here.
int InMountNamespace(const std::function<const char*()>& mount, const std::function<int()>& body,
                     std::string* why) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        auto fail = [&](const std::string& step) {
            const std::string message = step + ": " + std::strerror(errno);
            (void)!::write(report[1], message.data(), message.size());
            std::_Exit(125);
        };
        auto put = [&](const char* file, const std::string& text) {
            const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
            if (fd < 0 || ::write(fd, text.data(), text.size()) < 0)
                fail(file);
            ::close(fd);
        };
        if (::geteuid() == 0) {
            if (::unshare(CLONE_NEWNS) != 0)
                fail("unshare(CLONE_NEWNS)");
        } else {
            const uid_t uid = ::getuid();
            const gid_t gid = ::getgid();
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                fail("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
            put("/proc/self/setgroups", "deny");
            put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fail("making mounts private");
        if (const char* step = mount())
            fail(step);
        ::close(report[1]);
        int status = 126;
        try {
            status = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        std::_Exit(status);
    }
    ::close(report[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!message.empty()) {
        *why = "no tmpfs can be mounted here (" + message + ")";
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The same in a fresh tmpfs of `bytes` on mountPoint.
int InTmpfs(const std::string& mountPoint, std::size_t bytes, const std::function<int()>& body,
            std::string* why) {
    return InMountNamespace(
        [&]() -> const char* {
            return ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0,
                           ("size=" + std::to_string(bytes)).c_str()) == 0
                       ? nullptr
                       : "mount -t tmpfs";
        },
        body, why);
}

// Fills the file system at folder, then frees `pages` pages of it.
void FillLeaving(const std::string& folder, std::size_t pages) {
    const std::string filler = folder + "/filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const Bytes chunk(1 << 16, 0xA5);
    off_t size = 0;
    for (ssize_t n; (n = ::write(fd, chunk.data(), chunk.size())) > 0;)
        size += n;
    const off_t keep = size / static_cast<off_t>(kPage) * static_cast<off_t>(kPage) -
                       static_cast<off_t>(pages * kPage);
    if (keep < 0 || ::ftruncate(fd, keep) != 0 || ::close(fd) != 0)
        throw std::runtime_error("cannot fill " + folder);
}

struct FullDiskCase {
    const char* title;
    std::vector<std::string> args; // "@a" the image on the full disk, "@lib" one elsewhere, ...
    bool hardLinked;               // so it can only be written in place
    int freePages;                 // pages left free, or left beyond what its holes need:
    bool fromHoles;                // with fromHoles
    bool saved;
};

const FullDiskCase kFullDisk[] = {
    {"rename", {"rename", "@a", "U1.G1", "Saved"}, false, 0, false, false},
    {"import", {"import", "@a", "@csv"}, false, 0, false, false},
    {"copy", {"copy", "@lib", "U1.K2", "@a", "U2.K1"}, false, 0, false, false},
    {"swap", {"swap", "@a", "U1.G1", "U2.G16"}, false, 0, false, false},
    {"new", {"new", "@new"}, false, 0, false, false},
    {"in_place_one_page_short", {"rename", "@a", "U1.G1", "Saved"}, true, -1, true, false},
    {"in_place_with_room_for_the_holes", {"rename", "@a", "U1.G1", "Saved"}, true, 0, true, true},
};

void PrintTo(const FullDiskCase& c, std::ostream* os) {
    *os << c.title;
}

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {};

// Filling the holes of a sparse image needs new blocks: a save either gets
// them all before writing or fails with the file exactly as it was.
TEST_P(FullDisk, SavesWholeOrLeavesTheImageAsItWas) {
    const FullDiskCase& c = GetParam();
    TempDir dir;
    const std::string mount = dir / "fs";
    ::mkdir(mount.c_str(), 0700);
    auto banks = NewBanks();
    NameOf(*banks, "U1.G1") = "Alpha";
    NameOf(*banks, "U2.G16") = "Omega";
    NameOf(*banks, "U1.G1.S1") = "Grand";
    const Bytes image = ImageBytes(*banks, kImageFullSize);
    auto library = NewBanks();
    FillRandom(*library, 9);
    WriteFileBytes(dir / "lib.kx", ImageBytes(*library));
    WriteText(dir / "names.csv", "item,name\nU1.G1,One\nU1.G2,Two\nU2.G16,Sixteen\n");
    const std::string a = mount + "/a.kx";
    std::vector<std::string> args;
    for (const std::string& word : c.args)
        args.push_back(word == "@a"     ? a
                       : word == "@new" ? mount + "/new.kx"
                       : word == "@lib" ? dir / "lib.kx"
                       : word == "@csv" ? dir / "names.csv"
                                        : word);

    std::string why;
    const int status = InTmpfs(
        mount, 1 << 20,
        [&] {
            if (c.args[1] != "@new")
                WriteSparse(a, image);
            if (c.hardLinked && ::link(a.c_str(), (mount + "/b.kx").c_str()) != 0)
                return 3;
            const std::size_t holes = 64 - AllocatedBytes(a) / kPage;
            FillLeaving(mount, static_cast<std::size_t>(
                                   c.freePages + (c.fromHoles ? static_cast<int>(holes) : 0)));
            struct stat before {};
            ::stat(a.c_str(), &before);
            const std::vector<std::string> entries = Entries(mount);
            const Result r = Tool(args);
            WriteText(dir / "result", std::to_string(r.status) + "\n" + r.err);
            if (::access(a.c_str(), F_OK) == 0)
                WriteFileBytes(dir / "after.kx", ReadFileBytes(a));
            struct stat after {};
            ::stat(a.c_str(), &after);
            WriteText(dir / "sameEntries", Entries(mount) == entries ? "yes" : "no");
            WriteText(dir / "sameInode", before.st_ino == after.st_ino ? "yes" : "no");
            return 0;
        },
        &why);
    if (status < 0)
        GTEST_SKIP() << why;
    ASSERT_EQ(status, 0);
    const Bytes result = ReadFileBytes(dir / "result");
    const std::string text(result.begin(), result.end());
    const std::string shown = c.args[1] == "@new" ? mount + "/new.kx" : a;
    auto read = [&](const char* name) {
        const Bytes b = ReadFileBytes(dir / name);
        return std::string(b.begin(), b.end());
    };
    if (c.saved) {
        EXPECT_EQ(text, "0\n");
        auto want = NewBanks();
        LoadImageFile(dir / "after.kx", *want);
        EXPECT_EQ(NameOf(*want, "U1.G1"), "Saved");
        NameOf(*banks, "U1.G1") = "Saved";
        EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "after.kx"), ComposeImage(image, *banks)));
        EXPECT_EQ(read("sameInode"), "yes");
    } else {
        EXPECT_EQ(text, "2\nqor-tool: Cannot write " + shown + ": No space left on device.\n");
        if (c.args[1] == "@new")
            EXPECT_FALSE(std::filesystem::exists(dir / "after.kx"));
        else
            EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "after.kx"), image));
    }
    EXPECT_EQ(read("sameEntries"), "yes") << "a file appeared or went";
}

INSTANTIATE_TEST_SUITE_P(Table, FullDisk, ::testing::ValuesIn(kFullDisk),
                         [](const auto& info) { return std::string(info.param.title); });

// Two commands saving one image at once: the second waits for the first
// and works on its result, so both changes land, round after round.
TEST(ConcurrentSaves, BothChangesLand) {
    TempDir dir;
    const std::string image = RandomImage(dir, "r.kx", 21);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string first = "A" + std::to_string(round), second = "B" + std::to_string(round);
        auto one = std::async(std::launch::async, [&] {
            return Tool({"rename", image, "U1.G1", first});
        });
        auto two = std::async(std::launch::async, [&] {
            return round % 2 ? Tool({"rename", image, "U2.G16", second})
                             : Tool({"swap", image, "U1.G2", "U1.G3"});
        });
        const Result a = one.get(), b = two.get();
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        auto banks = LoadBanks(image);
        ASSERT_EQ(NameOf(*banks, "U1.G1"), first);
        if (round % 2) {
            ASSERT_EQ(NameOf(*banks, "U2.G16"), second);
        }
    }
    // Every swap landed too: an even number of them puts the groups back.
    auto start = NewBanks();
    FillRandom(*start, 21);
    auto banks = LoadBanks(image);
    EXPECT_EQ(NameOf(*banks, "U1.G2"), NameOf(*start, "U1.G2"));
    EXPECT_EQ(NameOf(*banks, "U1.G3"), NameOf(*start, "U1.G3"));
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"r.kx"});
}

// An image of 8 GiB, nearly all holes, with data far past the layout: the
// save copies it in bounded memory and it stays as sparse as it was.
TEST(LargeImage, EightGibibytesRenameInBoundedMemoryAndStaySparse) {
    TempDir dir;
    const std::string image = dir / "big.kx";
    auto banks = NewBanks();
    FillRandom(*banks, 5);
    WriteFileBytes(image, ImageBytes(*banks, kImageFullSize));
    const off_t size = off_t(8) << 30;
    const std::string far = "bytes far out";
    {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (::ftruncate(fd, size) != 0) {
            ::close(fd);
            GTEST_SKIP() << "no 8 GiB file here: " << std::strerror(errno);
        }
        for (const off_t at : {off_t(1) << 30, off_t(5) << 30, size - off_t(far.size())})
            ASSERT_EQ(::pwrite(fd, far.data(), far.size(), at), ssize_t(far.size()));
        ::close(fd);
    }
    const std::uint64_t allocated = AllocatedBytes(image);
    ASSERT_LT(allocated, std::uint64_t(16) << 20) << "the file system keeps no holes";

    // A child's peak counts the memory it was forked with, so the peak of a
    // command that does nothing is the floor.
    const long floor = Tool({"--version"}).maxResidentKiB;
    const Result r = Tool({"rename", image, "U1.G1", "Huge"});

    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(r.maxResidentKiB, floor + 64 * 1024);
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    EXPECT_LE(AllocatedBytes(image), allocated + (1 << 20));
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    for (const off_t at : {off_t(1) << 30, off_t(5) << 30, size - off_t(far.size())}) {
        std::string got(far.size(), '\0');
        EXPECT_EQ(::pread(fd, got.data(), got.size(), at), ssize_t(far.size()));
        EXPECT_EQ(got, far) << "at " << at;
    }
    ::close(fd);
    EXPECT_EQ(NameOf(*LoadBanks(image), "U1.G1"), "Huge");
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"big.kx"});
}

struct InPlaceLimitCase {
    const char* title;
    std::vector<std::string> args; // "@a" the hard-linked image, "@lib" another, "@csv" names
};

const InPlaceLimitCase kInPlaceLimit[] = {
    {"rename", {"rename", "@a", "U1.G1", "Saved"}},
    {"import", {"import", "@a", "@csv"}},
    {"copy", {"copy", "@lib", "U1.K2", "@a", "U2.K1"}},
    {"copy_within", {"copy", "@a", "U1.G1.S1", "@a", "U2.G16.S8"}},
    {"swap", {"swap", "@a", "U1.G1.S1", "U2.G16.S8"}},
};

void PrintTo(const InPlaceLimitCase& c, std::ostream* os) {
    *os << c.title;
}

class InPlaceLimit : public ::testing::TestWithParam<InPlaceLimitCase> {};

// An image with a second name is written where it is; a file size limit
// (ulimit -f 128) part way fails the command with the image exactly as it
// was under both names, and no journal left anywhere.
TEST_P(InPlaceLimit, FileSizeLimitLeavesTheImageAsItWas) {
    const InPlaceLimitCase& c = GetParam();
    TempDir dir;
    const std::string a = RandomImage(dir, "a.kx", 3);
    ASSERT_EQ(::link(a.c_str(), (dir / "b.kx").c_str()), 0);
    RandomImage(dir, "lib.kx", 9);
    WriteText(dir / "names.csv", "item,name\nU1.G1,One\nU2.G16,Sixteen\n");
    std::vector<std::string> args;
    for (const std::string& word : c.args)
        args.push_back(word == "@a"     ? a
                       : word == "@lib" ? dir / "lib.kx"
                       : word == "@csv" ? dir / "names.csv"
                                        : word);
    const Bytes before = ReadFileBytes(a);
    const std::vector<std::string> entries = Entries(dir.Path());
    RunOptions options;
    options.fileSizeLimit = 128 * 512;

    const Result r = Tool(args, options);

    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("qor-tool: Cannot write " + a + ": "), std::string::npos) << r.err;
    EXPECT_TRUE(SameBytes(ReadFileBytes(a), before));
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "b.kx"), before));
    EXPECT_EQ(Entries(dir.Path()), entries);
    // Nor in the state folder, where a journal goes when the folder cannot take it.
    const char* home = std::getenv("HOME");
    if (home && std::filesystem::exists(std::string(home) + "/.local/state/QOR")) {
        EXPECT_EQ(Entries(std::string(home) + "/.local/state/QOR"), std::vector<std::string>{});
    }
    // Without the limit the same command saves.
    EXPECT_EQ(Tool(args).status, 0);
    EXPECT_FALSE(SameBytes(ReadFileBytes(dir / "b.kx"), before));
    EXPECT_EQ(Entries(dir.Path()), entries);
}

INSTANTIATE_TEST_SUITE_P(Table, InPlaceLimit, ::testing::ValuesIn(kInPlaceLimit),
                         [](const auto& info) { return std::string(info.param.title); });

// A journal that a crash left beside an image is applied by the next command
// that reads it, which says so once on stderr and goes on with the old image.
TEST(CrashedSave, NextCommandPutsTheImageBack) {
    TempDir dir;
    const std::string a = RandomImage(dir, "a.kx", 3);
    ASSERT_EQ(::link(a.c_str(), (dir / "b.kx").c_str()), 0);
    const Bytes before = ReadFileBytes(a);
    // The save is killed as it writes the image's second block.
    RunOptions strace;
    strace.prefix = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64",
                     "-e",     "inject=pwrite64:signal=SIGKILL:when=5"};
    RunOptions probe;
    probe.prefix = {"strace", "-f", "-o", "/dev/null"};
    if (Tool({"--version"}, probe).status != 0)
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const Result killed = Tool({"rename", a, "U1.G1", "Torn"}, strace);
    ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
    ASSERT_FALSE(SameBytes(ReadFileBytes(a), before)) << "nothing was torn";

    const Result r = Tool({"list", a});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "qor-tool: warning: a save of " + a +
                         " was cut short; it is back as it was before that save\n");
    EXPECT_TRUE(SameBytes(ReadFileBytes(a), before));
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"a.kx", "b.kx"}));
    EXPECT_EQ(Tool({"list", a}).err, "");
}

// In a folder that takes no new file the journal goes to the state folder
// under the home folder, named by the image's device and inode, and from
// there the next command puts the image back all the same.
TEST(CrashedSave, JournalInTheHomeStateFolder) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root ignores file permissions; run the tests as an unprivileged user";
    RunOptions probe;
    probe.prefix = {"strace", "-f", "-o", "/dev/null"};
    if (Tool({"--version"}, probe).status != 0)
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    TempDir dir;
    const std::string home = dir / "home", folder = dir / "images";
    ::mkdir(home.c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    ASSERT_EQ(::setenv("HOME", home.c_str(), 1), 0);
    ASSERT_EQ(::unsetenv("XDG_STATE_HOME"), 0);
    const std::string a = folder + "/a.kx";
    WriteFileBytes(a, ReadFileBytes(RandomImage(dir, "source.kx", 3)));
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    const Bytes before = ReadFileBytes(a);
    struct stat st {};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    const std::string state = home + "/.local/state/QOR";
    RunOptions strace;
    strace.prefix = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64",
                     "-e",     "inject=pwrite64:signal=SIGKILL:when=5"};

    const Result killed = Tool({"rename", a, "U1.G1", "Torn"}, strace);
    ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
    EXPECT_EQ(Entries(state), std::vector<std::string>{std::to_string(st.st_dev) + "-" +
                                                       std::to_string(st.st_ino) + ".journal"});
    const Result r = Tool({"list", a});

    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "qor-tool: warning: a save of " + a +
                         " was cut short; it is back as it was before that save\n");
    EXPECT_TRUE(SameBytes(ReadFileBytes(a), before));
    EXPECT_EQ(Entries(state), std::vector<std::string>{});
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"a.kx"});
}

// An image bind-mounted over another name cannot be renamed over there: the
// save writes it in place instead, leaving no temporary or journal.
TEST(BindMountedImage, IsWrittenInPlace) {
    TempDir dir;
    const std::string image = RandomImage(dir, "a.kx", 3);
    const std::string mounted = dir / "mounted.kx";
    WriteText(mounted, "");
    auto banks = LoadBanks(image);
    const Bytes before = ReadFileBytes(image);
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    const std::vector<std::string> entries = Entries(dir.Path());

    std::string why;
    const int status = InMountNamespace(
        [&]() -> const char* {
            return ::mount(image.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) == 0
                       ? nullptr
                       : "mount --bind";
        },
        [&] {
            const Result r = Tool({"rename", mounted, "U1.G1", "Bound"});
            WriteText(dir / "result", std::to_string(r.status) + "\n" + r.err);
            return 0;
        },
        &why);
    if (status < 0)
        GTEST_SKIP() << why;
    ASSERT_EQ(status, 0);
    const Bytes result = ReadFileBytes(dir / "result");
    EXPECT_EQ(std::string(result.begin(), result.end()), "0\n");
    ::unlink((dir / "result").c_str());
    NameOf(*banks, "U1.G1") = "Bound";
    EXPECT_TRUE(SameBytes(ReadFileBytes(image), ComposeImage(before, *banks)));
    struct stat after {};
    ASSERT_EQ(::stat(image.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, st.st_ino);
    EXPECT_EQ(Entries(dir.Path()), entries);
}

} // namespace
