// SPDX-License-Identifier: GPL-3.0-or-later
// find and verify judge every name field by its bytes alone: each field of
// one image gets bytes chosen to sit on an edge (a control character at each
// end, a zero inside, nothing after a full-width name, Latin-1 capitals, bytes
// left after the zero), and what the tool reports for each item must be what
// plain rules, spelt out here again, say about those bytes.

#include "ToolHarness.h"

#include <map>
#include <set>
#include <sstream>

using namespace tooltest;

namespace {

using namespace RamLayout;

struct Field {
    std::string item;
    std::size_t offset, width;
};

// FileOrder() with each item's name field.
std::vector<Field> Fields() {
    std::vector<Field> fields;
    const std::vector<std::string> items = FileOrder();
    std::size_t k = 0;
    for (std::size_t n = 0; n < kBlockCount; ++n) {
        const std::size_t block = n * kBlockSize;
        for (std::size_t g = 0; g < kGroupsPerBlock; ++g)
            fields.push_back({items[k++], block + kGroupNamesOffset + g * kNameWidth, kNameWidth});
        for (std::size_t s = 0; s < kGroupsPerBlock * CGroup::kSoundCount; ++s)
            fields.push_back({items[k++], block + kSoundsOffset + s * kSoundRecordSize, kNameWidth});
        fields.push_back({items[k++], block + kKitNameOffset, kNameWidth});
        for (std::size_t d = 0; d < CKit::kDrumCount; ++d)
            fields.push_back(
                {items[k++], block + kDrumsOffset + d * kDrumRecordSize, kDrumNameWidth});
    }
    return fields;
}

unsigned char Fold(unsigned char c) {
    const bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
    return upper ? static_cast<unsigned char>(c + 32) : c;
}

bool IsControl(unsigned char c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Field contents around the pattern "ab": where it can and cannot be seen.
const std::vector<std::string> kContents = {
    std::string("ab"), std::string("xAB"), std::string("xxxxxxxxxxxxxxab"), // the last two bytes
    std::string("xxxxxxxxxxxab"),                                           // a drum's last two
    std::string("a\0b", 3), std::string("xa\0bab", 6),                      // cut by a zero
    std::string("\xC0\xE0\xD7\xF7"), std::string("a"), std::string("b"), std::string(""),
    std::string("ba"), std::string("aab"), std::string("abababababababab"), // full width
    std::string("\x01" "ab"), std::string("ab\x1F"), std::string("x\x7F"), std::string("\x9F"),
    std::string("\xA0" "ab"), std::string("\xFF\xFE\xFD"),                  // not controls
    std::string("ab\0\0\0\0\0\0\0\0\0\0\0\x01", 14), std::string("ab\0x", 4), // after the zero
    std::string("\0zzzzzzzzzzzzzzz", 16), std::string("\0\0\0\0\0\0\0\0\0\0\0\0x", 13),
};

TEST(Scan, FindAndVerifyAgreeWithTheByteRulesOnEveryField) {
    TempDir dir;
    auto banks = NewBanks();
    FillRandom(*banks, 11);
    Bytes image = ImageBytes(*banks, kImageFullSize);
    const std::vector<Field> fields = Fields();
    // Several runs shift the contents across the fields, so every content
    // meets every kind of field and both field widths.
    for (std::size_t shift = 0; shift < 3; ++shift) {
        std::set<std::string> found, hidden, control;
        for (std::size_t k = 0; k < fields.size(); ++k) {
            const Field& f = fields[k];
            const std::string& content = kContents[(k + shift * 7) % kContents.size()];
            std::string bytes = content.substr(0, f.width);
            bytes.resize(f.width, '\0');
            std::copy(bytes.begin(), bytes.end(), image.begin() + f.offset);
            const std::string name = bytes.substr(0, bytes.find('\0'));
            std::string folded;
            for (unsigned char c : name)
                folded += static_cast<char>(Fold(c));
            if (folded.find("ab") != std::string::npos)
                found.insert(f.item);
            if (bytes.find_first_not_of('\0', name.size()) != std::string::npos)
                hidden.insert(f.item);
            if (std::any_of(name.begin(), name.end(),
                            [](char c) { return IsControl(static_cast<unsigned char>(c)); }))
                control.insert(f.item);
        }
        const std::string path = dir / "edges.kx";
        WriteFileBytes(path, image);

        const Result find = Tool({"find", "AB", path});
        EXPECT_EQ(find.status, 0) << find.err;
        std::set<std::string> foundByTool;
        std::istringstream lines(find.out);
        for (std::string line; std::getline(lines, line);) {
            ASSERT_EQ(line.rfind(path + ": ", 0), 0u) << line;
            foundByTool.insert(line.substr(path.size() + 2, line.find(": ", path.size() + 2) -
                                                                 path.size() - 2));
        }
        EXPECT_EQ(foundByTool, found) << "shift " << shift;

        const Result verify = Tool({"verify", path});
        EXPECT_EQ(verify.status, 1) << verify.err;
        std::set<std::string> hiddenByTool, controlByTool;
        std::istringstream findings(verify.out);
        for (std::string line; std::getline(findings, line);) {
            ASSERT_EQ(line.rfind(path + ": ", 0), 0u) << line;
            const std::string rest = line.substr(path.size() + 2);
            const std::string item = rest.substr(0, rest.find(':'));
            if (rest.find(": bytes after the end of the name") != std::string::npos)
                hiddenByTool.insert(item);
            else if (rest.find(": control character") != std::string::npos)
                controlByTool.insert(item);
            else
                ADD_FAILURE() << "unexpected finding: " << line;
        }
        EXPECT_EQ(hiddenByTool, hidden) << "shift " << shift;
        EXPECT_EQ(controlByTool, control) << "shift " << shift;
    }
}

// An image cut short is looked at only as far as its bytes go: the quick
// look needs the whole layout, so this is the path without it.
TEST(Scan, VerifyOfAShortImageStillJudgesTheFieldsItHolds) {
    TempDir dir;
    auto banks = NewBanks();
    FillRandom(*banks, 12);
    Bytes image = ImageBytes(*banks);
    const std::vector<Field> fields = Fields();
    const Field& early = fields[1];     // U1.G2, well inside
    const Field& late = fields.back(); // the last drum, cut off
    image[early.offset] = 0x07;
    image[late.offset] = 0x07;
    image.resize(late.offset + 2);
    const std::string path = dir / "short.kx";
    WriteFileBytes(path, image);
    const Result r = Tool({"verify", path});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find(path + ": not a complete image"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(path + ": " + early.item + ": control character 0x07"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(late.item + ":"), std::string::npos) << r.out;
}

} // namespace
