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
