// SPDX-License-Identifier: GPL-3.0-or-later
// dupes and find --same-as over generated archives with copies planted on
// purpose: what counts as the same content, the order groups come out in,
// empty blocks, files that cannot be used, and JSON read back by a parser.

#include "ToolHarness.h"

#include <nlohmann/json.hpp>

#include <map>
#include <sched.h>
#include <span>

using namespace tooltest;

namespace {

// An item of one of the archive's files, named relative to the archive.
struct Spot {
    std::string file; // "a.kx", "c.kx" or "sub/b.kx"
    std::string item;
};

// A planted copy of from's parameter bytes onto to. Reversed puts a group's
// eight sounds the other way round; Altered changes the copy's last byte
// (a kit: a byte of its last drum).
enum class How { Same, Reversed, Altered };
struct Plant {
    Spot from, to;
    How how = How::Same;
};

// The parameter blocks that make up an item's content, in order.
std::vector<std::span<unsigned char>> Blocks(CBankArray& banks, const std::string& item) {
    int b = 0, major = 0, minor = 0;
    char kind = 0, sub = 0;
    std::sscanf(item.c_str(), "U%d.%c%d.%c%d", &b, &kind, &major, &sub, &minor);
    CBank& bank = banks[b - 1];
    std::vector<std::span<unsigned char>> blocks;
    if (kind == 'G') {
        CGroup& group = bank.m_Groups[major - 1];
        if (sub)
            blocks.emplace_back(group.m_Sounds[minor - 1].m_SoundData);
        else
            for (CSound& sound : group.m_Sounds)
                blocks.emplace_back(sound.m_SoundData);
    } else {
        CKit& kit = bank.m_Kits[major - 1];
        if (sub) {
            blocks.emplace_back(kit.m_Drums[minor - 1].m_DrumData);
        } else {
            blocks.emplace_back(kit.m_KitData);
            for (CDrum& drum : kit.m_Drums)
                blocks.emplace_back(drum.m_DrumData);
        }
    }
    return blocks;
}

// Three images of random names and blocks (no two blocks alike), in a.kx,
// c.kx and sub/b.kx: path order, and two folders deep.
class Archive {
public:
    Archive() {
        std::uint32_t seed = 11;
        for (const char* file : {"a.kx", "c.kx", "sub/b.kx"}) {
            m_Banks[file] = NewBanks();
            FillRandom(*m_Banks[file], seed++);
        }
    }

    void Apply(const Plant& plant) {
        auto from = Blocks(Banks(plant.from.file), plant.from.item);
        auto to = Blocks(Banks(plant.to.file), plant.to.item);
        for (std::size_t i = 0; i < from.size(); ++i) {
            const auto& source = from[plant.how == How::Reversed ? from.size() - 1 - i : i];
            std::copy(source.begin(), source.end(), to[i].begin());
        }
        if (plant.how == How::Altered)
            to.back().back() ^= 0x01;
    }
    void Zero(const Spot& spot) {
        for (auto block : Blocks(Banks(spot.file), spot.item))
            std::fill(block.begin(), block.end(), 0);
    }
    CBankArray& Banks(const std::string& file) { return *m_Banks.at(file); }

    // The folder the images are written to, written now.
    std::string Write() const {
        for (const auto& [file, banks] : m_Banks)
            WriteFileBytes(dir / ("archive/" + file), ImageBytes(*banks));
        return dir / "archive";
    }
    std::string Path(const Spot& spot) const { return dir / ("archive/" + spot.file); }
    // The line find and dupes print for the item.
    std::string Line(const Spot& spot) {
        return Path(spot) + ": " + spot.item + ": " + Shown(NameOf(Banks(spot.file), spot.item)) +
               "\n";
    }
    std::string Lines(const std::vector<std::vector<Spot>>& groups) {
        std::string text;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            text += g ? "\n" : "";
            for (const Spot& spot : groups[g])
                text += Line(spot);
        }
        return text;
    }

    TempDir dir;

private:
    std::map<std::string, std::unique_ptr<CBankArray>> m_Banks;
};

struct KindCase {
    const char* title;
    const char* kind;
    std::vector<Plant> plants;
    std::vector<std::vector<Spot>> groups; // what dupes prints, in order
};

const KindCase kKinds[] = {
    {"sounds_across_names_banks_and_files",
     "sound",
     {{{"a.kx", "U1.G1.S1"}, {"a.kx", "U2.G16.S8"}},
      {{"a.kx", "U1.G1.S1"}, {"sub/b.kx", "U1.G3.S5"}},
      {{"c.kx", "U2.G4.S2"}, {"sub/b.kx", "U1.G2.S1"}},
      {{"a.kx", "U1.G5.S1"}, {"c.kx", "U1.G1.S1"}},
      {{"a.kx", "U1.G2.S2"}, {"c.kx", "U1.G2.S2"}, How::Altered}},
     // Largest first; groups of one size by their first member.
     {{{"a.kx", "U1.G1.S1"}, {"a.kx", "U2.G16.S8"}, {"sub/b.kx", "U1.G3.S5"}},
      {{"a.kx", "U1.G5.S1"}, {"c.kx", "U1.G1.S1"}},
      {{"c.kx", "U2.G4.S2"}, {"sub/b.kx", "U1.G2.S1"}}}},
    {"drums_across_kits_banks_and_files",
     "drum",
     {{{"sub/b.kx", "U1.K2.D64"}, {"c.kx", "U2.K2.D128"}},
      {{"sub/b.kx", "U1.K2.D64"}, {"a.kx", "U1.K1.D1"}},
      {{"sub/b.kx", "U1.K2.D64"}, {"sub/b.kx", "U1.K2.D63"}, How::Altered}},
     {{{"a.kx", "U1.K1.D1"}, {"c.kx", "U2.K2.D128"}, {"sub/b.kx", "U1.K2.D64"}}}},
    {"kits_with_their_drums",
     "kit",
     {{{"a.kx", "U1.K2"}, {"c.kx", "U2.K1"}},
      {{"a.kx", "U1.K2"}, {"sub/b.kx", "U1.K1"}, How::Altered}},
     {{{"a.kx", "U1.K2"}, {"c.kx", "U2.K1"}}}},
    {"groups_with_their_sounds_in_order",
     "group",
     {{{"a.kx", "U1.G7"}, {"sub/b.kx", "U2.G9"}},
      {{"a.kx", "U1.G7"}, {"c.kx", "U2.G10"}, How::Reversed},
      {{"a.kx", "U1.G8"}, {"a.kx", "U2.G1"}, How::Altered}},
     {{{"a.kx", "U1.G7"}, {"sub/b.kx", "U2.G9"}}}},
    {"a_group_in_another_order_is_no_match",
     "group",
     {{{"a.kx", "U1.G7"}, {"c.kx", "U2.G10"}, How::Reversed}},
     {}},
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.title;
}

class DupesByKind : public ::testing::TestWithParam<KindCase> {};

// The tool with every CPU it may use, and under taskset with one and with
// two of them: on one dupes reads in its own thread, on two each of its two
// threads keeps to one CPU.
std::vector<RunOptions> OnFewAndAllCpus() {
    std::vector<RunOptions> runs(1);
    cpu_set_t mine;
    if (::access("/usr/bin/taskset", X_OK) != 0 || ::sched_getaffinity(0, sizeof mine, &mine) != 0)
        return runs;
    std::string list;
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &mine)) {
            list += (taken++ ? "," : "") + std::to_string(cpu);
            runs.emplace_back().prefix = {"/usr/bin/taskset", "-c", list};
        }
    return runs;
}

TEST_P(DupesByKind, GroupsEqualContentAndFindSameAsAgrees) {
    const KindCase& c = GetParam();
    Archive archive;
    for (const Plant& plant : c.plants)
        archive.Apply(plant);
    const std::string folder = archive.Write();

    for (const RunOptions& options : OnFewAndAllCpus()) {
        const Result r = Tool({"dupes", "--kind", c.kind, folder}, options);
        SCOPED_TRACE(options.prefix.empty() ? "all CPUs" : options.prefix.back());
        EXPECT_EQ(r.out, archive.Lines(c.groups));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.groups.empty() ? 1 : 0);
    }

    // Each group's first member finds exactly its group; a copy that is not
    // the same finds only itself.
    for (const auto& group : c.groups) {
        const Result same = Tool({"find", "--same-as", archive.Path(group[0]), group[0].item, folder});
        EXPECT_EQ(same.out, archive.Lines({group})) << group[0].item;
        EXPECT_EQ(same.status, 0);
    }
    for (const Plant& plant : c.plants)
        if (plant.how != How::Same) {
            const Result alone =
                Tool({"find", "--same-as", archive.Path(plant.to), plant.to.item, folder});
            EXPECT_EQ(alone.out, archive.Line(plant.to)) << plant.to.item;
            EXPECT_EQ(alone.status, 0);
        }
}

INSTANTIATE_TEST_SUITE_P(Table, DupesByKind, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(FindSameAs, ItemOutsideTheWalkAndNoMatch) {
    Archive archive;
    archive.Apply({{"a.kx", "U2.K2.D7"}, {"sub/b.kx", "U1.K1.D9"}});
    const std::string folder = archive.Write();
    const Spot copy{"sub/b.kx", "U1.K1.D9"};
    Result r = Tool({"find", "--same-as", archive.Path({"a.kx", ""}), "u2.k2.d7", folder + "/sub"});
    EXPECT_EQ(r.out, archive.Line(copy));
    EXPECT_EQ(r.status, 0);
    r = Tool({"find", "--same-as", archive.Path({"a.kx", ""}), "U2.K2.D8", folder + "/sub"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}

// One image reached by two paths is read once, under the first path met:
// never its own duplicate, its matches printed once, verified once.
struct SecondPath {
    const char* title;
    const char* extra;  // a second name made beside the archive's files, or ""
    const char* target; // what the second name leads to
    bool hardLink;
    std::vector<std::string> operands; // below the archive folder; "" is the folder
    std::vector<std::string> verified; // verify's operands, the first one shown
};

const SecondPath kSecondPaths[] = {
    {"link_inside_the_walk", "link.kx", "a.kx", false, {""}, {"a.kx", "link.kx"}},
    {"hard_link", "z.kx", "c.kx", true, {""}, {"c.kx", "z.kx"}},
    {"folder_named_twice", "", "", false, {"", "."}, {"a.kx", "./a.kx"}},
    {"folder_inside_a_folder_named", "", "", false, {"", "sub/."}, {"sub/b.kx", "sub/../sub/b.kx"}},
};

void PrintTo(const SecondPath& c, std::ostream* os) {
    *os << c.title;
}

class TwoPaths : public ::testing::TestWithParam<SecondPath> {};

TEST_P(TwoPaths, OneFileIsReadOnce) {
    const SecondPath& c = GetParam();
    Archive archive;
    const Spot first{"a.kx", "U1.G1.S1"}, copy{"sub/b.kx", "U1.G3.S5"};
    archive.Apply({first, copy});
    const std::string folder = archive.Write();
    if (*c.extra) {
        const std::filesystem::path extra = folder + "/" + c.extra;
        if (c.hardLink)
            std::filesystem::create_hard_link(folder + "/" + c.target, extra);
        else
            std::filesystem::create_symlink(c.target, extra);
    }
    std::vector<std::string> operands;
    for (const std::string& operand : c.operands)
        operands.push_back(operand.empty() ? folder : folder + "/" + operand);
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), operands.begin(), operands.end());
        return args;
    };

    Result r = Tool(with({"dupes"}));
    EXPECT_EQ(r.out, archive.Lines({{first, copy}}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    r = Tool(with({"find", "--same-as", archive.Path(first), first.item}));
    EXPECT_EQ(r.out, archive.Line(first) + archive.Line(copy));
    EXPECT_EQ(r.status, 0);
    const std::string name = Utf8(NameOf(archive.Banks(copy.file), copy.item));
    r = Tool(with({"find", name}));
    EXPECT_EQ(r.out, archive.Line(copy));
    EXPECT_EQ(r.status, 0);

    std::vector<std::string> verify = {"verify"};
    for (const std::string& file : c.verified)
        verify.push_back(folder + "/" + file);
    r = Tool(verify);
    EXPECT_EQ(r.out, verify[1] + ": ok\n");
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, TwoPaths, ::testing::ValuesIn(kSecondPaths),
                         [](const auto& info) { return std::string(info.param.title); });

// Blocks of zeros are what a blank image holds everywhere: not duplicates
// worth showing unless asked for.
TEST(Dupes, EmptyItemsOnlyWithIncludeEmpty) {
    Archive archive;
    for (const Spot& spot : std::vector<Spot>{{"a.kx", "U1.G1.S1"},
                                              {"sub/b.kx", "U2.G2.S2"},
                                              {"a.kx", "U2.K1"},
                                              {"c.kx", "U1.K2"}})
        archive.Zero(spot);
    // Kits whose own blocks are zero but whose drums are not are not empty,
    // nor alike.
    for (const char* file : {"c.kx", "sub/b.kx"}) {
        const auto block = Blocks(archive.Banks(file), "U2.K2")[0];
        std::fill(block.begin(), block.end(), 0);
    }
    const std::string folder = archive.Write();

    const struct {
        std::vector<std::string> args;
        std::vector<std::vector<Spot>> groups;
    } cases[] = {
        {{"dupes"}, {}},
        {{"dupes", "--include-empty"}, {{{"a.kx", "U1.G1.S1"}, {"sub/b.kx", "U2.G2.S2"}}}},
        {{"dupes", "--kind", "kit"}, {}},
        {{"dupes", "--kind=kit", "--include-empty"}, {{{"a.kx", "U2.K1"}, {"c.kx", "U1.K2"}}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(folder);
        const Result r = Tool(args);
        SCOPED_TRACE(args.back() == folder ? args[args.size() - 2] : args.back());
        EXPECT_EQ(r.out, archive.Lines(c.groups));
        EXPECT_EQ(r.status, c.groups.empty() ? 1 : 0);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Dupes, UnreadableAndShortFilesAreReportedAndSkipped) {
    Archive archive;
    archive.Apply({{"a.kx", "U1.G1.S1"}, {"c.kx", "U2.G2.S2"}});
    archive.Apply({{"a.kx", "U1.G1.S1"}, {"sub/b.kx", "U1.G1.S3"}});
    const std::string folder = archive.Write();
    WriteFileBytes(folder + "/sub/short.kx", Bytes(RamLayout::kImageMinSize - 1, 0));
    const bool root = IsRoot();
    if (!root)
        ::chmod((folder + "/sub/b.kx").c_str(), 0);

    std::vector<std::pair<std::vector<std::string>, RunOptions>> runs;
    for (const RunOptions& options : OnFewAndAllCpus())
        runs.push_back({{"dupes", folder}, options});
    runs.push_back({{"find", "--same-as", folder + "/a.kx", "U1.G1.S1", folder}, {}});
    for (const auto& [args, options] : runs) {
        const Result r = Tool(args, options);
        SCOPED_TRACE(options.prefix.empty() ? "all CPUs" : options.prefix.back());
        std::vector<Spot> group = {{"a.kx", "U1.G1.S1"}, {"c.kx", "U2.G2.S2"}};
        if (root)
            group.push_back({"sub/b.kx", "U1.G1.S3"});
        EXPECT_EQ(r.out, archive.Lines({group})) << args[0];
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("qor-tool: " + folder + "/sub/short.kx"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("not a complete"), std::string::npos) << r.err;
        if (!root) {
            EXPECT_NE(r.err.find(folder + "/sub/b.kx"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
        }
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), root ? 1 : 2) << r.err;
    }
}

// Members are compared byte for byte before they are shown: when the bytes
// cannot be read again for that, the group is not reported as found. The
// first read is counted on a file without copies (one thread reads one
// file), so the fault lands on the read after it, the read again.
TEST(Dupes, AMemberThatCannotBeReadAgainIsNotReported) {
    if (::access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    Archive archive;
    archive.Apply({{"a.kx", "U1.G1.S1"}, {"a.kx", "U2.G2.S2"}});
    archive.Write();
    const std::string copies = archive.Path({"a.kx", ""}), plain = archive.Path({"c.kx", ""});
    Result r = Tool({"dupes", copies});
    ASSERT_EQ(r.out, archive.Lines({{{"a.kx", "U1.G1.S1"}, {"a.kx", "U2.G2.S2"}}}));

    const std::string trace = archive.dir / "trace";
    RunOptions options;
    options.prefix = {"/usr/bin/strace", "-f", "-qq", "-o", trace, "-e", "trace=pread64"};
    r = Tool({"dupes", plain}, options);
    if (r.status != 1 && r.err.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "strace cannot trace here: " << r.err;
    ASSERT_EQ(r.status, 1) << r.err;
    const Bytes traced = ReadFileBytes(trace);
    const auto reads = std::count(traced.begin(), traced.end(), '\n');
    ASSERT_GT(reads, 0);

    options.prefix = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pread64",
                      "-e", "inject=pread64:error=EIO:when=" + std::to_string(reads + 1) + "+"};
    r = Tool({"dupes", copies}, options);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;
}

TEST(Dupes, JsonIsExact) {
    Archive archive;
    archive.Apply({{"a.kx", "U1.G1.S1"}, {"c.kx", "U2.G3.S4"}});
    NameOf(archive.Banks("a.kx"), "U1.G1.S1") = "Alpha";
    NameOf(archive.Banks("c.kx"), "U2.G3.S4") = "Beta";
    const std::string folder = archive.Write();
    Result r = Tool({"dupes", "--json", folder});
    EXPECT_EQ(r.out, "{\"kind\":\"sound\",\"groups\":[{\"items\":[{\"file\":\"" + folder +
                         "/a.kx\",\"item\":\"U1.G1.S1\",\"name\":\"Alpha\"},{\"file\":\"" +
                         folder + "/c.kx\",\"item\":\"U2.G3.S4\",\"name\":\"Beta\"}]}]}\n");
    EXPECT_EQ(r.status, 0);
    r = Tool({"dupes", "--kind", "drum", "--json", folder});
    EXPECT_EQ(r.out, "{\"kind\":\"drum\",\"groups\":[]}\n");
    EXPECT_EQ(r.status, 1);
}

// Names with quotes, backslashes and control characters, and file names that
// are not UTF-8, still make JSON a strict parser reads back.
TEST(Dupes, JsonReadsBackWithAnyNames) {
    TempDir dir;
    const std::string odd = dir / "q\"uote\\ \x01 \xFF.kx";
    const std::string plain = dir / "z.kx";
    auto banks = NewBanks();
    FillRandom(*banks, 5);
    banks->at(0).m_Groups[0].m_Sounds[0].m_Name = "Say \"hi\" \\ \x01\x7F\x85\xE9";
    banks->at(1).m_Groups[0].m_Sounds[0].m_SoundData = banks->at(0).m_Groups[0].m_Sounds[0].m_SoundData;
    banks->at(1).m_Groups[0].m_Sounds[0].m_Name = "\t";
    WriteFileBytes(odd, ImageBytes(*banks));
    auto other = NewBanks();
    FillRandom(*other, 6);
    for (std::size_t b : {0, 1}) {
        CSound& copy = other->at(b).m_Groups[0].m_Sounds[0];
        copy.m_Name = banks->at(b).m_Groups[0].m_Sounds[0].m_Name;
        copy.m_SoundData = banks->at(b).m_Groups[0].m_Sounds[0].m_SoundData;
    }
    WriteFileBytes(plain, ImageBytes(*other));

    const Result r = Tool({"dupes", "--json", dir.Path()});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json json;
    ASSERT_NO_THROW(json = nlohmann::json::parse(r.out)) << r.out;
    EXPECT_EQ(json["kind"], "sound");
    ASSERT_EQ(json["groups"].size(), 1u) << r.out;
    const auto& items = json["groups"][0]["items"];
    const std::string oddUtf8 = dir / "q\"uote\\ \x01 \xEF\xBF\xBD.kx";
    const std::vector<std::array<std::string, 3>> expected = {
        {oddUtf8, "U1.G1.S1", Utf8("Say \"hi\" \\ \x01\x7F\x85\xE9")},
        {oddUtf8, "U2.G1.S1", "\t"},
        {plain, "U1.G1.S1", Utf8("Say \"hi\" \\ \x01\x7F\x85\xE9")},
        {plain, "U2.G1.S1", "\t"},
    };
    ASSERT_EQ(items.size(), expected.size()) << r.out;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // A file name that is not UTF-8 carries its exact bytes beside it.
        const bool lossy = expected[i][0] == oddUtf8;
        EXPECT_EQ(items[i].size(), lossy ? 4u : 3u);
        if (lossy) {
            std::string bytes;
            for (const auto& byte : items[i].at("file_bytes"))
                bytes += static_cast<char>(byte.get<int>());
            EXPECT_EQ(bytes, odd) << i;
        }
        EXPECT_EQ(items[i]["file"], expected[i][0]) << i;
        EXPECT_EQ(items[i]["item"], expected[i][1]) << i;
        EXPECT_EQ(items[i]["name"], expected[i][2]) << i;
    }
}

// Many files on many threads, and far more distinct blocks than a first
// guess holds: one group, in path order, every run.
TEST(Dupes, OrderIsStableAcrossManyFiles) {
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i)
        names.push_back("f" + std::to_string(i * 7919 % 1000) + ".kx");
    std::sort(names.begin(), names.end());
    auto first = NewBanks();
    FillRandom(*first, 1);
    const auto planted = first->at(0).m_Kits[0].m_Drums[0].m_DrumData;
    std::string expected;
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto banks = NewBanks();
        FillRandom(*banks, static_cast<std::uint32_t>(100 + i));
        CDrum& drum = banks->at(i % 2).m_Kits[i / 2 % 2].m_Drums[i % 128];
        drum.m_DrumData = planted;
        WriteFileBytes(dir / names[i], ImageBytes(*banks));
        expected += dir / names[i] + ": U" + std::to_string(i % 2 + 1) + ".K" +
                    std::to_string(i / 2 % 2 + 1) + ".D" + std::to_string(i % 128 + 1) + ": " +
                    Shown(drum.m_Name) + "\n";
    }
    for (int run = 0; run < 3; ++run) {
        const Result r = Tool({"dupes", "--kind", "drum", dir.Path()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
}

struct UsageCase {
    const char* title;
    std::vector<std::string> args; // "@" stands for the archive folder
    std::vector<std::string> parts;
};

const UsageCase kUsage[] = {
    {"same_as_without_path", {"find", "--same-as", "@/a.kx", "U1.G1.S1"}, {"too few"}},
    {"same_as_with_regex", {"find", "--same-as", "--regex", "@/a.kx", "U1.G1.S1", "@"}, {"--regex"}},
    {"same_as_missing_file", {"find", "--same-as", "@/none.kx", "U1.G1.S1", "@"}, {"none.kx"}},
    {"same_as_short_file", {"find", "--same-as", "@/short.kx", "U1.G1.S1", "@"}, {"short.kx"}},
    {"same_as_bad_item", {"find", "--same-as", "@/a.kx", "U3.G1", "@"}, {"no such item"}},
    {"dupes_unknown_kind", {"dupes", "--kind", "piano", "@"}, {"unknown kind", "piano"}},
    {"dupes_kind_without_value", {"dupes", "@", "--kind"}, {"--kind needs a value"}},
    {"dupes_without_path", {"dupes", "--json"}, {"too few"}},
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.title;
}

class DupesUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(DupesUsage, FailsWithOneLine) {
    Archive archive;
    const std::string folder = archive.Write();
    WriteFileBytes(folder + "/short.kx", Bytes(100, 0));
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args)
        args.push_back(arg[0] == '@' ? folder + arg.substr(1) : arg);
    const Result r = Tool(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(OneLineError(r, GetParam().parts));
}

INSTANTIATE_TEST_SUITE_P(Table, DupesUsage, ::testing::ValuesIn(kUsage),
                         [](const auto& info) { return std::string(info.param.title); });

} // namespace
