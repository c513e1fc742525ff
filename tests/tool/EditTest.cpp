// SPDX-License-Identifier: GPL-3.0-or-later
// rename, import, copy, swap and new: what they store, what they refuse, and
// that a refusal leaves the image byte for byte as it was.

#include "ToolHarness.h"

#include <algorithm>

using namespace tooltest;

namespace {

using namespace RamLayout;

// The expected image is built by hand from layout constants, not by the tool's own code, so a
// wrong offset or a stray write anywhere in the file shows up. The size of kImageFullSize + 100
// gives the file a tail that the rename has to carry over unchanged.
TEST(Rename, StoresTheNameAndKeepsEveryOtherByte) {
    TempDir dir;
    // A full-size image with random bytes outside the layout and past its end.
    const std::string image = RandomImage(dir, "r.kx", 3, kImageFullSize + 100);
    const Bytes before = ReadFileBytes(image);
    const Result r = Tool({"rename", image, "U2.G3.S4", "Caf\xC3\xA9 Noir"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    Bytes expected = before;
    // Bank 2 starts at the third block, because a bank takes two. Group 3, sound 4 is record 8 * 2
    // + 3 = 19 counted from zero, eight sounds to a group, and the name field opens the record.
    const std::uint64_t field = 2 * kBlockSize + kSoundsOffset + (8 * 2 + 3) * kSoundRecordSize;
    const std::string stored = "Caf\xE9 Noir";
    // The stored name has 9 bytes, fewer than the field holds. Clearing the field first demands
    // that the rest of the old random name is gone, not left behind the new one.
    std::fill_n(expected.begin() + static_cast<long>(field), kNameWidth, 0);
    std::copy(stored.begin(), stored.end(), expected.begin() + static_cast<long>(field));
    EXPECT_TRUE(SameBytes(ReadFileBytes(image), expected));
    EXPECT_EQ(NameOf(*LoadBanks(image), "U2.G3.S4"), stored);
}

// One rename and the bytes it must leave in the field. Input and result are in different
// encodings, so their byte lengths may differ even when nothing is cut.
struct CutCase {
    const char* item;
    const char* given;  // UTF-8
    const char* stored; // Latin-1 bytes
    bool warned;
};

// The rows sit on both sides of each limit: 16 characters fit a group and 17 lose one, 13 fit a
// drum and 14 lose one. The row of accented letters shows that the limit counts stored characters,
// not input bytes: 32 bytes of UTF-8 become 16 bytes of Latin-1 and fit without a warning.
const CutCase kCuts[] = {
    {"U1.G1", "Sixteen letters!", "Sixteen letters!", false},
    {"U1.G1", "Seventeen letters", "Seventeen letter", true},
    {"U1.K2",
     "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
     "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
     "\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9", false},
    {"U1.K1.D7", "Thirteen char", "Thirteen char", false},
    {"U1.K1.D7", "Fourteen chars", "Fourteen char", true},
    {"U2.G16.S8", "A name far longer than any field", "A name far longe", true},
};

TEST(Rename, LongNamesAreCutToTheFieldWithAWarning) {
    for (const CutCase& c : kCuts) {
        SCOPED_TRACE(c.given);
        TempDir dir;
        const std::string image = RandomImage(dir, "c.kx", 4);
        const Result r = Tool({"rename", image, c.item, c.given});
        ASSERT_EQ(r.status, 0) << r.err;
        // A cut is not a failure: the status stays 0 and the warning goes to the error stream. A
        // name that fits exactly must leave that stream empty.
        if (c.warned)
            EXPECT_TRUE(OneLineError(r, {"warning", image, c.item, "cut to"}));
        else
            EXPECT_EQ(r.err, "");
        EXPECT_EQ(NameOf(*LoadBanks(image), c.item), c.stored);
    }
}

TEST(Rename, RefusesCharactersOutsideLatin1AndLeavesTheFile) {
    // Two kinds of refusal. The first two names are valid UTF-8 for characters above U+00FF, and
    // the message gives the code point. The others do not decode: a lead byte at the end of the
    // text, a raw Latin-1 byte followed by a space where a continuation byte belongs, and a slash
    // encoded in two bytes instead of one.
    const std::pair<const char*, const char*> refused[] = {
        {"Euro \xE2\x82\xAC", "U+20AC"},          {"Smile \xF0\x9F\x98\x80", "U+1F600"},
        {"Broken \xC3", "not valid UTF-8"},       {"Latin \xE9 raw", "not valid UTF-8"},
        {"Overlong \xC0\xAF", "not valid UTF-8"},
    };
    for (const auto& [name, reason] : refused) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string image = RandomImage(dir, "x.kx", 5);
        const Bytes before = ReadFileBytes(image);
        const Result r = Tool({"rename", image, "U1.G2", name});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(OneLineError(r, {"U1.G2", reason}));
        EXPECT_TRUE(SameBytes(ReadFileBytes(image), before));
    }
}

TEST(Import, SetsAnySubsetInAnyOrderAndSavesOnce) {
    TempDir dir;
    const std::string image = RandomImage(dir, "i.kx", 6);
    // Loaded before the import runs, this model is edited by hand below into the expected result.
    // Loading it later would compare the import with itself.
    auto before = LoadBanks(image);
    // CRLF and LF endings, quoted fields, a byte-order mark, lower-case items.
    const std::string csv = "\xEF\xBB\xBFitem,name\r\n"
                            "U2.K2.D128,Last Drum\n"
                            "u1.g1,\"Keys, \"\"Vintage\"\"\"\r\n"
                            "U1.G1.S1,\" Two, Lines \"\r\n"
                            "U1.K1,Kit \xC3\x9C\xC3\x9F\n"
                            "U2.G16.S8,\n"
                            "U1.G9,Seventeen letters\n";
    WriteText(dir / "names.csv", csv);
    const Result r = Tool({"import", image, dir / "names.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    // One line in total, so the rows whose names fit, the empty one included, must not warn.
    EXPECT_TRUE(OneLineError(r, {"warning", "U1.G9", "cut to 16"}));
    auto after = LoadBanks(image);
    NameOf(*before, "U2.K2.D128") = "Last Drum";
    NameOf(*before, "U1.G1") = "Keys, \"Vintage\"";
    NameOf(*before, "U1.G1.S1") = " Two, Lines ";
    NameOf(*before, "U1.K1") = "Kit \xDC\xDF";
    NameOf(*before, "U2.G16.S8") = "";
    NameOf(*before, "U1.G9") = "Seventeen letter";
    // The size and seed 6 repeat those of the image made above, so the comparison also covers
    // bytes that the model does not hold.
    EXPECT_TRUE(SameBytes(ReadFileBytes(image), ImageBytes(*before, kImageMinSize, 6)));
}

// Listing and importing have to agree on quoting and encoding, or the second listing would differ
// from the first. The names are random, so the characters that need quoting are not picked by
// hand.
TEST(Import, ListCsvRoundTripsOntoABlankImage) {
    TempDir dir;
    const std::string source = RandomImage(dir, "s.kx", 8);
    const std::string blank = dir / "blank.kx";
    ASSERT_EQ(Tool({"new", blank}).status, 0);
    const Result listed = Tool({"list", "--csv", source});
    ASSERT_EQ(listed.status, 0);
    WriteText(dir / "all.csv", listed.out);
    const Result r = Tool({"import", blank, dir / "all.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Listed names already fit their fields, so a warning here would mean that a name grew on its
    // way through the CSV.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Tool({"list", "--csv", blank}).out, listed.out);
}

// A CSV with a fault and the place where it must be reported. Lines count from 1 with the header
// included, so \":3:\" is the second row after it. The rows are a std::string because one of them
// contains a zero byte, at which a plain C string would end.
struct RefusedCsv {
    const char* title;
    std::string rows; // after the header
    std::string reason;
    const char* line;
};

using namespace std::string_literals;

const RefusedCsv kRefused[] = {
    {"unknown item", "U1.G1,Fine\nU3.G1,No bank\n", "bank 3 is not in 1-2", ":3:"},
    {"malformed item", "U1.G1,Fine\nGroup one,No\n", "malformed item", ":3:"},
    // Shown whole, the zero byte escaped, and what follows it too.
    {"zero byte in an item", "U1.G1,Fine\nU1.G1\0.S1,No\n"s,
     "malformed item \"U1.G1\\x00.S1\" (expected", ":3:"},
    {"duplicate item", "U1.G4,One\nU1.G2,Two\nu1.g4,Again\n", "already named on line 2", ":4:"},
    {"outside Latin-1", "U1.G1,Fine\nU1.G2,Price \xE2\x82\xAC\n", "U+20AC", ":3:"},
    {"invalid UTF-8", "U1.G1,Fine\nU1.G2,Caf\xE9\n", "not valid UTF-8", ":3:"},
    {"three fields", "U1.G1,Fine\nU1.G2,a,b\n", "expected 2 fields", ":3:"},
    {"one field", "U1.G1,Fine\nU1.G2\n", "expected 2 fields", ":3:"},
    {"open quote", "U1.G1,Fine\nU1.G2,\"never closed\n", "not closed", ":3:"},
    {"stray quote", "U1.G1,Fi\"ne\n", "quote", ":2:"},
};

TEST(Import, AnyBadRowRefusesTheWholeFile) {
    for (const RefusedCsv& c : kRefused) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        const std::string image = RandomImage(dir, "a.kx", 9);
        const Bytes before = ReadFileBytes(image);
        WriteText(dir / "bad.csv", "item,name\n" + c.rows);
        // A dry run must refuse just as a real import does, with the same message. The empty
        // string stands for no option and is not passed on.
        for (const char* dry : {"", "--dry-run"}) {
            std::vector<std::string> args = {"import", image, dir / "bad.csv"};
            if (*dry)
                args.insert(args.begin() + 1, dry);
            const Result r = Tool(args);
            EXPECT_EQ(r.status, 2);
            // Nothing on standard output means that a dry run does not list the good rows before
            // it finds the bad one.
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(OneLineError(r, {dir / "bad.csv" + c.line, c.reason}));
            EXPECT_TRUE(SameBytes(ReadFileBytes(image), before));
        }
    }
}

TEST(Import, RefusesAFileWithoutTheHeader) {
    TempDir dir;
    const std::string image = RandomImage(dir, "h.kx", 9);
    const Bytes before = ReadFileBytes(image);
    for (const char* text : {"", "U1.G1,Name\n", "item,title\nU1.G1,x\n"}) {
        WriteText(dir / "h.csv", text);
        const Result r = Tool({"import", image, dir / "h.csv"});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(OneLineError(r, {dir / "h.csv:1:", "header item,name"}));
        EXPECT_TRUE(SameBytes(ReadFileBytes(image), before));
    }
}

TEST(Import, DryRunPrintsTheChangesAndWritesNothing) {
    TempDir dir;
    const std::string image = RandomImage(dir, "d.kx", 10);
    const Bytes before = ReadFileBytes(image);
    const std::string old = NameOf(*LoadBanks(image), "U1.G2.S3");
    WriteText(dir / "n.csv", "item,name\nU1.G2.S3,\"New \"\"one\"\"\"\n");
    const Result r = Tool({"import", "--dry-run", image, dir / "n.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("U1.G2.S3: "), std::string::npos);
    // The CSV's doubled quotes are read as single ones, giving New "one". The report then shows
    // the name in quotes with the inner ones escaped by backslashes, which is a different notation
    // from the CSV's.
    EXPECT_NE(r.out.find("-> \"New \\\"one\\\"\""), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    EXPECT_TRUE(SameBytes(ReadFileBytes(image), before));
}

// What copy must bring along for each kind, checked on the model.
::testing::AssertionResult SameItem(CBankArray& a, const std::string& itemA, CBankArray& b,
                                    const std::string& itemB) {
    // The address is split by sscanf, which stops early on a short one: for \"U1.G2\" the letter
    // and number of the last part keep their zeros, and a zero letter means the whole group or
    // kit. Both addresses must be valid and in upper case, since the result of sscanf is not
    // checked. The branches below follow itemA alone, so itemB has to be of the same kind.
    int ba, ma, na = 0, bb, mb, nb = 0;
    char ka, kb, sa = 0, sb = 0;
    std::sscanf(itemA.c_str(), "U%d.%c%d.%c%d", &ba, &ka, &ma, &sa, &na);
    std::sscanf(itemB.c_str(), "U%d.%c%d.%c%d", &bb, &kb, &mb, &sb, &nb);
    auto fail = [&](const char* what) {
        return ::testing::AssertionFailure() << itemA << " vs " << itemB << ": " << what;
    };
    auto sound = [&](const CSound& x, const CSound& y) {
        return x.m_Name == y.m_Name && x.m_SoundData == y.m_SoundData;
    };
    auto drum = [&](const CDrum& x, const CDrum& y) {
        return x.m_Name == y.m_Name && x.m_DrumData == y.m_DrumData;
    };
    if (ka == 'G') {
        const CGroup& x = a[ba - 1].m_Groups[ma - 1];
        const CGroup& y = b[bb - 1].m_Groups[mb - 1];
        if (sa)
            return sound(x.m_Sounds[na - 1], y.m_Sounds[nb - 1]) ? ::testing::AssertionSuccess()
                                                                 : fail("sound");
        // A group is its name and its eight sounds, names included; it has no parameter block of
        // its own. A kit does have one, which is compared together with the kit's name further
        // down.
        if (x.m_Name != y.m_Name)
            return fail("group name");
        for (int s = 0; s < 8; ++s)
            if (!sound(x.m_Sounds[s], y.m_Sounds[s]))
                return fail("a sound of the group");
        return ::testing::AssertionSuccess();
    }
    const CKit& x = a[ba - 1].m_Kits[ma - 1];
    const CKit& y = b[bb - 1].m_Kits[mb - 1];
    if (sa)
        return drum(x.m_Drums[na - 1], y.m_Drums[nb - 1]) ? ::testing::AssertionSuccess()
                                                          : fail("drum");
    if (x.m_Name != y.m_Name || x.m_KitData != y.m_KitData)
        return fail("kit name or block");
    for (int d = 0; d < 128; ++d)
        if (!drum(x.m_Drums[d], y.m_Drums[d]))
            return fail("a drum of the kit");
    return ::testing::AssertionSuccess();
}

// Used by copy and swap alike, so both sides of a pair are of one kind. The pairs cross banks,
// stay in one bank but cross its two blocks (U1.G3 is in the first, U1.G11 in the second), and end
// with two neighbouring drums, where an offset wrong by one record would damage the other item.
const std::pair<const char*, const char*> kPairs[] = {
    {"U1.G2.S3", "U2.G16.S8"}, {"U1.G1", "U2.G12"}, {"U1.G3", "U1.G11"},
    {"U1.K1", "U2.K2"},        {"U2.K1", "U2.K2"},  {"U1.K2.D1", "U2.K1.D128"},
    {"U1.K1.D9", "U1.K1.D10"},
};

TEST(Copy, BringsEverythingTheItemHoldsIntoAnotherImage) {
    for (const auto& [from, to] : kPairs) {
        SCOPED_TRACE(std::string(from) + " -> " + to);
        TempDir dir;
        const std::string src = RandomImage(dir, "src.kx", 12);
        // The images have different seeds and the target is the larger one, so content or length
        // taken from the wrong file would be noticed.
        const std::string dst = RandomImage(dir, "dst.kx", 13, kImageFullSize);
        const Bytes srcBefore = ReadFileBytes(src);
        // The target as it was before the copy, kept to rebuild the old image below.
        auto expected = LoadBanks(dst);
        const Result r = Tool({"copy", src, from, dst, to});
        ASSERT_EQ(r.status, 0) << r.err;
        auto source = LoadBanks(src);
        auto after = LoadBanks(dst);
        EXPECT_TRUE(SameItem(*source, from, *after, to));
        EXPECT_TRUE(SameBytes(ReadFileBytes(src), srcBefore));
        // Nothing else in the target moved: copying the item back gives the old image.
        TempDir back;
        // The old target is rebuilt from its model, size and seed, and the copied item is then put
        // into it from the new target. The two files can be equal only if the first copy changed
        // nothing in the target but that item.
        WriteFileBytes(back / "old.kx", ImageBytes(*expected, kImageFullSize, 13));
        ASSERT_EQ(Tool({"copy", dst, to, back / "old.kx", to}).status, 0);
        EXPECT_TRUE(SameBytes(ReadFileBytes(back / "old.kx"), ReadFileBytes(dst)));
    }
}

TEST(Copy, WithinOneImage) {
    for (const auto& [from, to] : kPairs) {
        SCOPED_TRACE(std::string(from) + " -> " + to);
        TempDir dir;
        const std::string image = RandomImage(dir, "one.kx", 14);
        auto before = LoadBanks(image);
        ASSERT_EQ(Tool({"copy", image, from, image, to}).status, 0);
        auto after = LoadBanks(image);
        EXPECT_TRUE(SameItem(*before, from, *after, to));
        // The source item has to survive as well: a copy that moved or exchanged the two would
        // pass the check above and fail here.
        EXPECT_TRUE(SameItem(*before, from, *after, from));
    }
}

TEST(Swap, ExchangesTwoItemsAndTwiceRestoresTheImage) {
    for (const auto& [a, b] : kPairs) {
        SCOPED_TRACE(std::string(a) + " <-> " + b);
        TempDir dir;
        // Seven bytes past the full size give the image an odd tail, which both swaps must
        // preserve for the final comparison to hold.
        const std::string image = RandomImage(dir, "s.kx", 15, kImageFullSize + 7);
        const Bytes original = ReadFileBytes(image);
        auto before = LoadBanks(image);
        ASSERT_EQ(Tool({"swap", image, a, b}).status, 0);
        auto after = LoadBanks(image);
        EXPECT_TRUE(SameItem(*before, a, *after, b));
        EXPECT_TRUE(SameItem(*before, b, *after, a));
        // The items are named in the opposite order this time, so the test also shows that their
        // order does not matter.
        ASSERT_EQ(Tool({"swap", image, b, a}).status, 0);
        EXPECT_TRUE(SameBytes(ReadFileBytes(image), original));
    }
}

TEST(CopyAndSwap, RefuseItemsOfDifferentKinds) {
    // A whole and one of its own parts, such as U1.G1 and U1.G1.S1, count as different kinds, just
    // as a kit and a group do.
    const std::pair<const char*, const char*> mixed[] = {
        {"U1.G1", "U1.G1.S1"}, {"U1.K1", "U1.G1"}, {"U1.K1.D1", "U1.G1.S1"}, {"U1.K1", "U1.K1.D1"}};
    for (const auto& [a, b] : mixed) {
        SCOPED_TRACE(std::string(a) + " / " + b);
        TempDir dir;
        const std::string x = RandomImage(dir, "x.kx", 16);
        const std::string y = RandomImage(dir, "y.kx", 17);
        const Bytes bx = ReadFileBytes(x), by = ReadFileBytes(y);
        Result r = Tool({"copy", x, a, y, b});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(OneLineError(r, {a, b, "one kind"}));
        r = Tool({"swap", x, a, b});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(OneLineError(r, {a, b, "one kind"}));
        // Checked after both commands, so one comparison of each file covers the refused copy and
        // the refused swap.
        EXPECT_TRUE(SameBytes(ReadFileBytes(x), bx));
        EXPECT_TRUE(SameBytes(ReadFileBytes(y), by));
    }
}

TEST(New, WritesABlankImage) {
    TempDir dir;
    const Result r = Tool({"new", dir / "blank.kx"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    Bytes expected(kImageMinSize, 0);
    // A blank image is zeros except for the header that opens each block, and block n starts at n
    // * kBlockSize.
    for (std::size_t n = 0; n < kBlockCount; ++n)
        std::copy(kBlockHeaders[n].begin(), kBlockHeaders[n].end(),
                  expected.begin() + static_cast<long>(n * kBlockSize));
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "blank.kx"), expected));
    EXPECT_EQ(Tool({"verify", dir / "blank.kx"}).status, 0);
    // The mode any new file gets, though it was written under another name first.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "blank.kx").c_str(), &st), 0);
    // The mask can only be read by setting it, hence the two calls above, the second of which puts
    // it back. With a mask of 022 the expected mode is 0644. Masking with 07777 drops the file
    // type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1)
        << "a temporary was left";
}

TEST(New, NeverOverwrites) {
    TempDir dir;
    const std::string existing = RandomImage(dir, "old.kx", 18);
    const Bytes before = ReadFileBytes(existing);
    WriteText(dir / "note.txt", "not an image");
    ::mkdir((dir / "folder").c_str(), 0700);
    // The link's target is relative to its own folder, so it leads to the existing image. If new
    // wrote through the link, old.kx would change and the byte comparison at the end would fail.
    ASSERT_EQ(::symlink("old.kx", (dir / "link.kx").c_str()), 0);
    const std::pair<std::string, const char*> cases[] = {{existing, "already exists"},
                                                         {dir / "note.txt", "already exists"},
                                                         {dir / "link.kx", "already exists"},
                                                         {dir / "folder", "is a directory"}};
    for (const auto& [path, reason] : cases) {
        const Result r = Tool({"new", path});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(OneLineError(r, {path, reason}));
    }
    EXPECT_TRUE(SameBytes(ReadFileBytes(existing), before));
    // The note's text is 12 characters long, so a truncated or replaced file would show in its
    // size.
    EXPECT_EQ(ReadFileBytes(dir / "note.txt").size(), 12u);
}

} // namespace
