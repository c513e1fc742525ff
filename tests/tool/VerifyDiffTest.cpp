// SPDX-License-Identifier: GPL-3.0-or-later
// diff and verify on images the test damages on purpose, one fault at a time.

#include "ToolHarness.h"

#include "model/ItemAddress.h"

#include <functional>
#include <unistd.h>

using namespace tooltest;

namespace {

using namespace RamLayout;

using Damage = std::function<void(Bytes&)>;

// Overwrites bytes in place and never lengthens the image, so offset plus text must fit inside it.
// No ending zero is written: a shorter text ends as a name only where the next byte is already
// zero.
void Put(Bytes& bytes, std::uint64_t offset, const std::string& text) {
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<long>(offset));
}

// Offsets of a few fields, spelt out from the layout.
constexpr std::uint64_t kU1G3 = kGroupNamesOffset + 2 * kNameWidth;
// U2's groups 9 to 16 lie in block 3, so G12 is the fourth there: three groups of eight sounds
// come before it, then two sounds before S3, which makes record 26 counted from 0.
constexpr std::uint64_t kU2G12S3 = 3 * kBlockSize + kSoundsOffset + (8 * 3 + 2) * kSoundRecordSize;
constexpr std::uint64_t kU1K2 = kBlockSize + kKitNameOffset;
// U2's first kit is in block 2, and D5 has four drum records before it.
constexpr std::uint64_t kU2K1D5 = 2 * kBlockSize + kDrumsOffset + 4 * kDrumRecordSize;

// The last byte of an item's name field.
std::uint8_t& Tail(Bytes& bytes, const CItemAddress& item) {
    // With the name "A" this byte comes after a zero, so whatever is written here is outside the
    // name. Even 0x1F is then reported as bytes after the end, not as a control character.
    return bytes[item.GetNameOffset() + item.GetNameWidth() - 1];
}

struct DiffCase {
    const char* title;
    Damage damage;        // to B
    // Empty also stands for exit status 0, and any text for status 1.
    std::string expected; // the whole output of diff A B
    // Applied to A before B is copied from it, so it is no difference in itself. In
    // "past_the_last_block" both images grow by a byte 1 and B's then becomes 2: the lengths stay
    // equal, and the message gives none, unlike that of "longer".
    Damage both = [](Bytes&) {};
};

std::vector<DiffCase> DiffCases() {
    return {
        {"identical", [](Bytes&) {}, ""},
        {"group_name",
         [](Bytes& b) {
             std::fill_n(b.begin() + kU1G3, 16, 0);
             // The image holds the accented letter as the single byte E9, while the tool prints it
             // in UTF-8 as C3 A9.
             Put(b, kU1G3, "Caf\xE9");
         },
         "U1.G3: name \"A\" -> \"Caf\xC3\xA9\"\n"},
        {"sound_block", [](Bytes& b) { b[kU2G12S3 + 16 + 696] ^= 1; },
         "U2.G12.S3: parameters differ\n"},
        {"sound_name_and_block",
         [](Bytes& b) {
             // The name takes the record's first 16 bytes and the parameters follow, so these two
             // writes damage one part each. The item then gets two lines, the name first.
             b[kU2G12S3] = 'Z';
             b[kU2G12S3 + 16] ^= 0x80;
         },
         "U2.G12.S3: name \"A\" -> \"Z\"\nU2.G12.S3: parameters differ\n"},
        {"kit_block", [](Bytes& b) { b[kU1K2 + 16 + 391] ^= 1; }, "U1.K2: parameters differ\n"},
        {"drum_block", [](Bytes& b) { b[kU2K1D5 + 13] ^= 1; }, "U2.K1.D5: parameters differ\n"},
        {"drum_name_full_width", [](Bytes& b) { Put(b, kU2K1D5, "Thirteen char"); },
         "U2.K1.D5: name \"A\" -> \"Thirteen char\"\n"},
        {"bytes_after_a_name", [](Bytes& b) { b[kU1K2 + 5] = 'q'; },
         "U1.K2: bytes after the name differ\n"},
        {"header", [](Bytes& b) { Put(b, 2 * kBlockSize, "QOR SOUND RAM SX"); },
         "block 2 header: \"QOR SOUND RAM S2\" -> \"QOR SOUND RAM SX\"\n"},
        {"gap_of_block_1", [](Bytes& b) { b[kBlockSize + kBlockUsed + 3] ^= 1; },
         "bytes outside the layout differ\n"},
        {"gap_of_block_3", [](Bytes& b) { b[3 * kBlockSize + kBlockUsed + 151] ^= 1; },
         "bytes outside the layout differ\n"},
        {"longer", [](Bytes& b) { b.resize(b.size() + 10, 0); },
         "bytes outside the layout differ (262,144 and 262,154 bytes long)\n"},
        {"past_the_last_block", [](Bytes& b) { b.back() = 2; }, "bytes outside the layout differ\n",
         [](Bytes& b) { b.push_back(1); }},
    };
}

// Every name "A" and every block zero, so each damage shows by itself.
Bytes PlainImage(std::size_t size) {
    auto banks = NewBanks();
    for (const std::string& item : FileOrder())
        NameOf(*banks, item) = "A";
    // The size decides the length of the zeroed buffer: diff starts from full-size images, verify
    // from the smallest size it accepts, where losing one byte already makes the image incomplete.
    return ComposeImage(Bytes(size, 0), *banks);
}

TEST(Diff, NamesEachDifferenceAndExitsOneForAny) {
    for (const DiffCase& c : DiffCases()) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        Bytes a = PlainImage(kImageFullSize);
        c.both(a);
        // Copied after the shared change, so that c.damage alone tells B from A.
        Bytes b = a;
        c.damage(b);
        WriteFileBytes(dir / "a.kx", a);
        WriteFileBytes(dir / "b.kx", b);
        const Result r = Tool({"diff", dir / "a.kx", dir / "b.kx"});
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.status, c.expected.empty() ? 0 : 1);
        // Differences are a result and not an error: they go to standard output, and stderr stays
        // empty even with status 1.
        EXPECT_EQ(r.err, "");
    }
}

// The edits are made last item first, then the first item, then one between them, so output in the
// order of editing would not match the expected text.
TEST(Diff, ListsEveryChangedItemInFileOrder) {
    TempDir dir;
    const std::string a = RandomImage(dir, "a.kx", 41);
    const std::string b = dir / "b.kx";
    std::filesystem::copy_file(a, b);
    ASSERT_EQ(Tool({"rename", b, "U2.K2.D128", "Last"}).status, 0);
    ASSERT_EQ(Tool({"rename", b, "U1.G1", "First"}).status, 0);
    // The source is the untouched A, so B's S1 takes over both the name and the parameters of S2.
    // The expected text has a line for each, which needs the two sounds to differ in both.
    ASSERT_EQ(Tool({"copy", a, "U1.G1.S2", b, "U1.G1.S1"}).status, 0);
    // A is only read by the commands above, so its names are still the old ones the report must
    // show.
    auto banks = LoadBanks(a);
    const Result r = Tool({"diff", a, b});
    EXPECT_EQ(r.status, 1);
    const std::string s1 = Utf8(NameOf(*banks, "U1.G1.S1")), s2 = Utf8(NameOf(*banks, "U1.G1.S2"));
    // Builds the quoted form in which the tool prints a name, with a backslash before each quote
    // and backslash: a"b becomes "a\"b".
    auto quoted = [](const std::string& name) {
        std::string out = "\"";
        for (char c : name)
            out += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        return out + "\"";
    };
    EXPECT_EQ(r.out, "U1.G1: name " + quoted(Utf8(NameOf(*banks, "U1.G1"))) +
                         " -> \"First\"\n"
                         "U1.G1.S1: name " +
                         quoted(s1) + " -> " + quoted(s2) +
                         "\n"
                         "U1.G1.S1: parameters differ\n"
                         "U2.K2.D128: name " +
                         quoted(Utf8(NameOf(*banks, "U2.K2.D128"))) + " -> \"Last\"\n");
}

struct VerifyCase {
    const char* title;
    Damage damage;
    // An empty list means the file must be reported as ok with status 0.
    std::vector<std::string> findings; // each a part of one line of output
};

std::vector<VerifyCase> VerifyCases() {
    return {
        {"clean", [](Bytes&) {}, {}},
        {"full_size", [](Bytes& b) { b.resize(kImageFullSize, 0); }, {}},
        {"short_by_one",
         [](Bytes& b) { b.pop_back(); },
         {"not a complete image: 261,991 bytes, at least 261,992 expected"}},
        {"empty", [](Bytes& b) { b.clear(); }, {"not a complete image: 0 bytes"}},
        {"one_byte", [](Bytes& b) { b.resize(1); }, {"not a complete image: 1 byte, at least"}},
        {"ends_in_block_2",
         [](Bytes& b) {
             // Block 2 starts at 131,072 and the cut leaves 100 bytes of it, so its header is
             // still there to be checked. Block 3 is gone and must not add a third line.
             Put(b, 2 * kBlockSize, "XXXX");
             b.resize(2 * kBlockSize + 100);
         },
         {"not a complete image: 131,172 bytes", "block 2 header is \"XXXX"}},
        {"longer_than_an_image",
         [](Bytes& b) { b.resize(kImageFullSize + 5, 0); },
         {"5 bytes after the end of the image"}},
        {"one_byte_longer_than_an_image",
         [](Bytes& b) { b.resize(kImageFullSize + 1, 0); },
         {"1 byte after the end of the image (262,144 bytes)"}},
        {"header",
         [](Bytes& b) { Put(b, 3 * kBlockSize + 15, "4"); },
         {"block 3 header is \"QOR SOUND RAM S4\", not \"QOR SOUND RAM S3\""}},
        {"header_with_control",
         [](Bytes& b) { b[kBlockSize] = 0; },
         {"block 1 header is \"\\x00OR SOUND RAM S1\""}},
        {"bytes_after_group_name",
         [](Bytes& b) { b[kU1G3 + 15] = 'x'; },
         {"U1.G3: bytes after the end of the name \"A\""}},
        {"bytes_after_drum_name",
         [](Bytes& b) { b[kU2K1D5 + 12] = 1; },
         {"U2.K1.D5: bytes after the end of the name \"A\""}},
        {"empty_name_with_bytes",
         [](Bytes& b) {
             // A zero in the first byte makes the name empty, so the byte at 9 counts as lying
             // after its end.
             b[kU1K2] = 0;
             b[kU1K2 + 9] = 'y';
         },
         {"U1.K2: bytes after the end of the name \"\""}},
        {"tab_in_name",
         [](Bytes& b) { Put(b, kU2G12S3, "A\tB"); },
         {"U2.G12.S3: control character 0x09 in the name \"A\\x09B\""}},
        {"tab_and_backslash_in_name",
         [](Bytes& b) { Put(b, kU2G12S3, "\\\"x09\tB"); },
         {"U2.G12.S3: control character 0x09 in the name \"\\\\\\\"x09\\x09B\""}},
        {"delete_in_name",
         [](Bytes& b) { Put(b, kU2K1D5, "\x7F"); },
         {"U2.K1.D5: control character 0x7F"}},
        {"c1_control_in_full_name",
         [](Bytes& b) { Put(b, kU1K2, "Sixteen chars \x85!"); },
         {"U1.K2: control character 0x85"}},
        // A control in the last byte of a full name, of each width; after
        // the drum's, its data goes on without a zero.
        {"control_ending_full_name",
         [](Bytes& b) { Put(b, kU1K2, "Fifteen chars !\x1F"); },
         {"U1.K2: control character 0x1F"}},
        {"control_ending_full_drum_name",
         [](Bytes& b) {
             // Twelve characters and 0x9F fill all 13 bytes, so no zero ends the name and only the
             // field's width does.
             Put(b, kU2K1D5, "Twelve chars\x9F");
             b[kU2K1D5 + kDrumNameWidth] = 'Z';
         },
         {"U2.K1.D5: control character 0x9F"}},
        // The first and the last of the fields a scan looks through.
        {"bytes_after_first_field_name",
         [](Bytes& b) { Tail(b, CItemAddress::All().front()) = 'x'; },
         {CItemAddress::All().front().ToString() + ": bytes after the end of the name"}},
        {"control_ending_last_field",
         [](Bytes& b) { Tail(b, CItemAddress::All().back()) = 0x1F; },
         {CItemAddress::All().back().ToString() + ": bytes after the end of the name"}},
        {"two_faults",
         [](Bytes& b) {
             // Only the case of the letters differs, which is enough for a wrong header.
             Put(b, 0, "qor sound ram s0");
             Put(b, kU1G3, "\x1B[31m");
         },
         {"block 0 header", "U1.G3: control character 0x1B"}},
    };
}

TEST(Verify, ReportsEachKindOfDamage) {
    for (const VerifyCase& c : VerifyCases()) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        Bytes image = PlainImage(kImageMinSize);
        c.damage(image);
        const std::string path = dir / "v.kx";
        WriteFileBytes(path, image);
        const Result r = Tool({"verify", path});
        EXPECT_EQ(r.err, "");
        if (c.findings.empty()) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, path + ": ok\n");
            continue;
        }
        EXPECT_EQ(r.status, 1);
        // Each finding is one line, so this count fails on any report the case does not list,
        // which the search below would not notice.
        EXPECT_EQ(static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')),
                  c.findings.size())
            << r.out;
        // With the path in front, a finding must follow it directly. The order of the findings is
        // not checked.
        for (const std::string& finding : c.findings)
            EXPECT_NE(r.out.find(path + ": " + finding), std::string::npos) << r.out;
    }
}

TEST(Verify, ReportsEveryFileInTheOrderGivenAndAnErrorAboveAll) {
    TempDir dir;
    Bytes damaged = PlainImage(kImageMinSize);
    damaged[kU1G3 + 4] = 'x';
    WriteFileBytes(dir / "bad.kx", damaged);
    WriteFileBytes(dir / "good.kx", PlainImage(kImageMinSize));
    // A file named again is shown once, where it was first named.
    Result r = Tool({"verify", dir / "good.kx", dir / "bad.kx", dir / "good.kx"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, dir / "good.kx: ok\n" +
                         dir / "bad.kx: U1.G3: bytes after the end of the name \"A\" (the next "
                               "save clears them)\n");
    // The missing file stands between the others to show that verify goes on after an error.
    // Status 2 then wins over the 1 that bad.kx alone would give.
    r = Tool({"verify", dir / "good.kx", dir / "missing.kx", dir / "bad.kx"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(OneLineError(r, {dir / "missing.kx", "No such file"}));
    EXPECT_NE(r.out.find(dir / "good.kx: ok\n"), std::string::npos);
    EXPECT_NE(r.out.find(dir / "bad.kx: U1.G3"), std::string::npos);
}

// Among many files, each named again under other spellings and through a
// hard link, far from and next to its first naming: each is shown once, at
// its first name, in the order given.
TEST(Verify, ShowsEachFileOnceWhateverItIsNamed) {
    TempDir dir;
    constexpr int kFiles = 300;
    std::vector<std::string> names, args = {"verify"};
    for (int i = 0; i < kFiles; ++i) {
        names.push_back(dir / ("f" + std::to_string(i) + ".kx"));
        // One byte is no complete image, so each file gives exactly one line and the status is 1.
        // The contents are all alike, so files told apart by content would wrongly merge into one.
        WriteFileBytes(names.back(), Bytes(1, 'x'));
        args.push_back(names.back());
        if (i % 7 == 0)
            args.push_back(names.back());
    }
    const std::string link = dir / "link.kx";
    // A hard link has a path of its own that no tidying of the spelling turns into f5.kx; only the
    // identity of the file itself shows that they are the same.
    ASSERT_EQ(::link(names[5].c_str(), link.c_str()), 0);
    args.push_back(link);
    // Runs from 299 down to 0, so f299 is named again soon after its first naming and f0 as far
    // from it as possible.
    for (int i = kFiles; i-- > 0;)
        args.push_back(dir / ("./f" + std::to_string(i) + ".kx"));
    const Result r = Tool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> shown;
    // Takes the part of each line before its first ": ", which is the path, so the folder's own
    // path must not contain that pair.
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        shown.push_back(r.out.substr(at, r.out.find(": ", at) - at));
    // Comparing the whole lists checks the order and the absence of repeats together: a file shown
    // again under another name would be an extra entry.
    EXPECT_EQ(shown, names);
}

// A save clears what verify warns would be cleared, and keeps the rest.
TEST(Verify, FindingsThatASaveMendsAreGoneAfterRename) {
    TempDir dir;
    Bytes image = PlainImage(kImageFullSize);
    // Neither fault is in U2.G1, the item renamed below, so they can only go if saving mends more
    // than the edited record.
    image[kU1G3 + 9] = 'x';
    Put(image, kBlockSize, "Other header....");
    const std::string path = dir / "m.kx";
    WriteFileBytes(path, image);
    EXPECT_EQ(Tool({"verify", path}).status, 1);
    ASSERT_EQ(Tool({"rename", path, "U2.G1", "Saved"}).status, 0);
    const Result r = Tool({"verify", path});
    EXPECT_EQ(r.status, 0) << r.out;
    // The save keeps the full length and does not cut the image to the smallest accepted size.
    EXPECT_EQ(ReadFileBytes(path).size(), kImageFullSize);
}

} // namespace
