// SPDX-License-Identifier: GPL-3.0-or-later
// find across a folder tree: what it searches, what it prints and in which
// order, and how it ends when nothing matches or a file cannot be read.

#include "ToolHarness.h"

using namespace tooltest;

namespace {

using namespace RamLayout;

// Blank images with a few names set; every other name is empty.
void Image(const std::string& path, const std::vector<std::pair<std::string, std::string>>& names) {
    auto banks = NewBanks();
    for (const auto& [item, name] : names)
        NameOf(*banks, item) = name;
    WriteFileBytes(path, ImageBytes(*banks));
}

class FindTree : public ::testing::Test {
protected:
    void SetUp() override {
        Image(dir / "tree/b.kx", {{"U2.K2.D128", "Warm Pad Hit"}, {"U1.G1", "warm pad"}});
        Image(dir / "tree/a.kx", {{"U1.G2.S3", "Big WARM PAD"}});
        Image(dir / "tree/sub/C.KX", {{"U1.K1", "\xC9"
                                                "clat Warm"},
                                      {"U2.G9.S1", "warmpad"}});
        Image(dir / "tree/sub/deeper/d.Kx", {{"U1.G1", "Cold Pad"}});
        // Not images by name: never searched inside a folder.
        Image(dir / "tree/sub/e.kx.bak", {{"U1.G1", "Warm Pad"}});
        WriteText(dir / "tree/notes.txt", "Warm Pad");
        ::mkdir((dir / "tree/empty").c_str(), 0700);
        ::mkdir((dir / "tree/folder.kx").c_str(), 0700);
    }
    TempDir dir;
};

TEST_F(FindTree, PrintsEveryMatchByPathThenFileOrder) {
    const Result r = Tool({"find", "warm PAD", dir / "tree"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, dir / "tree/a.kx: U1.G2.S3: Big WARM PAD\n" +
                         dir / "tree/b.kx: U1.G1: warm pad\n" +
                         dir / "tree/b.kx: U2.K2.D128: Warm Pad Hit\n");
}

struct FindCase {
    const char* title;
    std::vector<std::string> args;  // before the folder
    std::vector<std::string> lines; // "file: item: name", file relative to the tree
};

const FindCase kFinds[] = {
    {"substring_any_case",
     {"find", "PAD"},
     {"a.kx: U1.G2.S3: Big WARM PAD", "b.kx: U1.G1: warm pad", "b.kx: U2.K2.D128: Warm Pad Hit",
      "sub/C.KX: U2.G9.S1: warmpad", "sub/deeper/d.Kx: U1.G1: Cold Pad"}},
    {"latin1_case_folding",
     {"find", "\xC3\xA9"
              "CLAT"},
     {"sub/C.KX: U1.K1: \xC3\x89"
      "clat Warm"}},
    {"regex",
     {"find", "--regex", "^warm\\s?pad$"},
     {"b.kx: U1.G1: warm pad", "sub/C.KX: U2.G9.S1: warmpad"}},
    {"regex_after_the_pattern",
     {"find", "d$", "--regex"},
     {"a.kx: U1.G2.S3: Big WARM PAD", "b.kx: U1.G1: warm pad", "sub/C.KX: U2.G9.S1: warmpad",
      "sub/deeper/d.Kx: U1.G1: Cold Pad"}},
    {"regex_latin1_case",
     {"find", "--regex", "^\xC3\xA9"},
     {"sub/C.KX: U1.K1: \xC3\x89"
      "clat Warm"}},
    {"no_match", {"find", "Strings"}, {}},
    {"no_match_regex", {"find", "--regex", "^pad"}, {}},
};

TEST_F(FindTree, PatternsTable) {
    for (const FindCase& c : kFinds) {
        SCOPED_TRACE(c.title);
        std::vector<std::string> args = c.args;
        args.push_back(dir / "tree");
        const Result r = Tool(args);
        std::string expected;
        for (const std::string& line : c.lines)
            expected += dir / "tree/" + line + "\n";
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.status, c.lines.empty() ? 1 : 0);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(FindTree, FilesNamedOutrightAreSearchedWhateverTheirName) {
    const Result r =
        Tool({"find", "warm", dir / "tree/sub/e.kx.bak", dir / "tree/a.kx", dir / "tree/a.kx"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, dir / "tree/a.kx: U1.G2.S3: Big WARM PAD\n" +
                         dir / "tree/sub/e.kx.bak: U1.G1: Warm Pad\n");
}

TEST_F(FindTree, AnUnreadableFileIsAnErrorButTheRestIsSearched) {
    if (IsRoot())
        GTEST_SKIP() << "root reads any file";
    ::chmod((dir / "tree/b.kx").c_str(), 0);
    const Result r = Tool({"find", "warm pad", dir / "tree"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(OneLineError(r, {dir / "tree/b.kx", "Permission denied"}));
    EXPECT_EQ(r.out, dir / "tree/a.kx: U1.G2.S3: Big WARM PAD\n");
}

TEST_F(FindTree, AnUnreadableFolderIsAnErrorButTheRestIsSearched) {
    if (IsRoot())
        GTEST_SKIP() << "root reads any folder";
    ::chmod((dir / "tree/sub").c_str(), 0);
    const Result r = Tool({"find", "pad", dir / "tree"});
    ::chmod((dir / "tree/sub").c_str(), 0700);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(OneLineError(r, {dir / "tree/sub", "Permission denied"}));
    EXPECT_NE(r.out.find(dir / "tree/a.kx: "), std::string::npos);
}

TEST_F(FindTree, AShortImageIsAnErrorButTheRestIsSearched) {
    WriteFileBytes(dir / "tree/aa.kx", Bytes(1000, 'a'));
    const Result r = Tool({"find", "big warm", dir / "tree"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(OneLineError(r, {dir / "tree/aa.kx", "not a complete"}));
    EXPECT_EQ(r.out, dir / "tree/a.kx: U1.G2.S3: Big WARM PAD\n");
}

TEST_F(FindTree, RefusesPatternsItCannotUse) {
    Result r = Tool({"find", "--regex", "(unclosed", dir / "tree"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(OneLineError(r, {"regular expression", "(unclosed"}));
    r = Tool({"find", "\xE2\x82\xAC", dir / "tree"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(OneLineError(r, {"pattern", "U+20AC"}));
}

// RE2 is a module the tool loads when it is first given an expression: a
// tool without it finds substrings as ever, and an expression is refused
// naming the module, whether it is missing or not a library.
TEST_F(FindTree, WithoutItsModuleOnlyExpressionsAreRefused) {
    const std::string tool = dir / "qor-tool";
    std::filesystem::copy_file(kTool, tool);
    EXPECT_EQ(qortest::Run({tool, "find", "warm pad", dir / "tree"}).out,
              Tool({"find", "warm pad", dir / "tree"}).out);
    for (const char* module : {"", "not a library"}) {
        SCOPED_TRACE(module);
        if (*module)
            WriteText(dir / "qor-tool-regex.so", module);
        const Result r = qortest::Run({tool, "find", "--regex", "^warm", dir / "tree"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(OneLineError(r, {*module ? "cannot load the regular expression support"
                                             : "the regular expression support is missing",
                                     "qor-tool-regex.so"}));
    }
}

// Many files, searched on several threads, still come out in path order.
TEST(Find, OrderIsStableAcrossManyFiles) {
    TempDir dir;
    std::string expected;
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i)
        names.push_back("f" + std::to_string(i * 7919 % 1000) + ".kx");
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        Image(dir / name, {{"U1.G1", "Rare " + name}, {"U2.K2.D1", "rare"}});
        expected += dir / name + ": U1.G1: Rare " + name + "\n" + dir / name + ": U2.K2.D1: rare\n";
    }
    for (int run = 0; run < 3; ++run) {
        const Result r = Tool({"find", "RARE", dir.Path()});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected);
    }
}

// A folder large enough that its names are sorted by their bytes rather than
// compared pair by pair: names alike in their first eight bytes or more,
// shorter ones, bytes past ASCII, a folder among the files, and second hard
// links of files, each dropped where it comes after its first path. The
// files are too short to be images, so each one's error says where it came.
TEST(Find, LargeFolderComesOutInPathOrderAndEachFileOnce) {
    TempDir dir;
    std::vector<std::string> paths;
    auto add = [&](const std::string& path) {
        WriteText(path, "x");
        paths.push_back(path);
    };
    std::filesystem::create_directory(dir / "Sound bank 1");
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i * 7919 % 1000);
        add(dir / ("Sound bank " + n + ".kx"));
        if (i % 5 == 0)
            add(dir / (n + ".kx"));
        if (i % 7 == 0)
            add(dir / ("\xC3\xA9" + n + ".kx"));
        if (i % 11 == 0)
            add(dir / ("Sound bank 1/" + n + ".kx"));
    }
    add(dir / "a.kx");
    add(dir / "Sound bank 1-.kx");
    std::sort(paths.begin(), paths.end());
    // A second link sorting after its file is dropped, one sorting before it
    // takes its place.
    std::filesystem::create_hard_link(dir / "a.kx", dir / "zz.kx");
    std::filesystem::create_hard_link(dir / "Sound bank 0.kx", dir / "0 first.kx");
    std::erase(paths, dir / "Sound bank 0.kx");
    paths.push_back(dir / "0 first.kx");
    std::sort(paths.begin(), paths.end());

    const Result r = Tool({"find", "x", dir.Path()});
    EXPECT_EQ(r.status, 2);
    std::vector<std::string> shown;
    for (std::size_t at = 0, end; (end = r.err.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = r.err.substr(at, end - at);
        const std::size_t cut = line.find(" is not a complete");
        ASSERT_EQ(line.rfind("qor-tool: ", 0), 0u) << line;
        ASSERT_NE(cut, std::string::npos) << line;
        shown.push_back(line.substr(10, cut - 10));
    }
    EXPECT_EQ(shown, paths);
}

// The first file is asked for whole without waiting on the disk: what was
// in memory of it is kept, and the rest is read after it from the disk.
TEST(Find, FilePartlyInMemoryIsReadWhole) {
    TempDir dir;
    const std::string path = dir / "a.kx";
    Image(path, {{"U1.G1", "Front Rare"}, {"U2.K2.D128", "Back Rare"}});
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Written out, then its second half dropped from memory.
    EXPECT_EQ(::fdatasync(fd), 0);
    EXPECT_EQ(::posix_fadvise(fd, kImageFullSize / 2, 0, POSIX_FADV_DONTNEED), 0);
    ::close(fd);
    const Result r = Tool({"find", "rare", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, path + ": U1.G1: Front Rare\n" + path + ": U2.K2.D128: Back Rare\n");
}

// Enough files named outright that they are looked at on several threads
// before the workers start (the workers then forked as a threaded process
// must be), in no order and one of them twice: what is found is what the
// search of their folder finds.
TEST(Find, ManyFilesNamedOutrightComeOutAsTheirFolder) {
    TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 200; ++i) {
        files.push_back(dir / ("f" + std::to_string(i * 37 % 200) + ".kx"));
        Image(files.back(), {{"U1.G1", "Rare " + std::to_string(i)}, {"U2.K2.D1", "rare"}});
    }
    const Result folder = Tool({"find", "RARE", dir.Path()});
    ASSERT_EQ(folder.status, 0) << folder.err;
    std::vector<std::string> words = {"find", "RARE"};
    words.insert(words.end(), files.rbegin(), files.rend());
    words.push_back(files[150]);
    const Result named = Tool(words);
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, folder.out);
    EXPECT_EQ(named.err, "");
}

} // namespace
