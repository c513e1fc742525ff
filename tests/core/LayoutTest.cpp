// SPDX-License-Identifier: GPL-3.0-or-later
// Every field of the image at its byte offset, in every block, for writing and
// for reading. The offsets are written out here from the format's own table,
// never taken from the code under test.

#include "CoreTestSupport.h"

#include <algorithm>
#include <cstring>

using namespace coretest;

namespace {

// Block n: where it starts, and which bank and kit it carries (its groups are
// 8 * kit to 8 * kit + 7 of that bank).
struct BlockRow {
    std::size_t base;
    std::size_t bank;
    std::size_t half;
};
constexpr BlockRow kBlocks[] = {
    {0x00000, 0, 0},
    {0x10000, 0, 1},
    {0x20000, 1, 0},
    {0x30000, 1, 1},
};

// One kind of field: record r of a block has it at base + offset + r * stride.
struct FieldRow {
    const char* label;
    std::size_t offset;
    std::size_t stride;
    std::size_t count;
    std::size_t width;
    CString* (*name)(CBankArray&, std::size_t bank, std::size_t half, std::size_t record);
    unsigned char* (*data)(CBankArray&, std::size_t bank, std::size_t half, std::size_t record);
};
void PrintTo(const FieldRow& row, std::ostream* os) {
    *os << row.label;
}

const FieldRow kFields[] = {
    {"GroupName", 0x0010, 16, 8, 16,
     [](CBankArray& b, std::size_t k, std::size_t h, std::size_t r) {
         return &b[k].m_Groups[8 * h + r].m_Name;
     },
     nullptr},
    {"SoundName", 0x0090, 713, 64, 16,
     [](CBankArray& b, std::size_t k, std::size_t h, std::size_t r) {
         return &b[k].m_Groups[8 * h + r / 8].m_Sounds[r % 8].m_Name;
     },
     nullptr},
    {"SoundBlock", 0x0090 + 16, 713, 64, 697, nullptr,
     [](CBankArray& b, std::size_t k, std::size_t h, std::size_t r) {
         return b[k].m_Groups[8 * h + r / 8].m_Sounds[r % 8].m_SoundData.data();
     }},
    {"KitName", 0xB2D0, 0, 1, 16,
     [](CBankArray& b, std::size_t k, std::size_t h, std::size_t) {
         return &b[k].m_Kits[h].m_Name;
     },
     nullptr},
    {"KitBlock", 0xB2E0, 0, 1, 392, nullptr,
     [](CBankArray& b, std::size_t k, std::size_t h, std::size_t) {
         return b[k].m_Kits[h].m_KitData.data();
     }},
    {"DrumName", 0xB468, 150, 128, 13,
     [](CBankArray& b, std::size_t k, std::size_t h, std::size_t r) {
         return &b[k].m_Kits[h].m_Drums[r].m_Name;
     },
     nullptr},
    {"DrumBlock", 0xB468 + 13, 150, 128, 137, nullptr,
     [](CBankArray& b, std::size_t k, std::size_t h, std::size_t r) {
         return b[k].m_Kits[h].m_Drums[r].m_DrumData.data();
     }},
};

// A name as its field holds it: cut to the width, zero bytes after it.
Bytes Field(const CString& name, std::size_t width) {
    Bytes field(width, 0);
    std::memcpy(field.data(), name.data(), std::min(name.size(), width));
    return field;
}

// A name as read from a field: the bytes before the first zero byte.
CString NameIn(const Bytes& image, std::size_t at, std::size_t width) {
    const auto* first = image.data() + at;
    const auto* end = std::find(first, first + width, 0);
    return CString(first, end);
}

Bytes Slice(const Bytes& image, std::size_t at, std::size_t width) {
    return Bytes(image.begin() + static_cast<std::ptrdiff_t>(at),
                 image.begin() + static_cast<std::ptrdiff_t>(at + width));
}

class FieldLayout : public ::testing::TestWithParam<FieldRow> {};

// Both ways in and out: through a stream (WriteRamImage, ReadRamImage) and
// through memory (ComposeImage, LoadImageBytes), which take separate paths.
TEST_P(FieldLayout, WriterPutsFieldAtItsOffsetInEveryBlock) {
    const FieldRow& row = GetParam();
    auto banks = NewBanks();
    FillRandom(*banks, 17);
    const std::pair<const char*, Bytes> images[] = {
        {"stream", WriteToMemory(*banks)},
        {"compose", ComposeImage({}, *banks)},
        {"compose over an image", ComposeImage(RandomBytes(262144, 18), *banks)},
    };
    for (const auto& [how, image] : images) {
        ASSERT_GE(image.size(), 261992u) << how;
        for (const BlockRow& block : kBlocks) {
            for (std::size_t r = 0; r < row.count; ++r) {
                const std::size_t at = block.base + row.offset + r * row.stride;
                Bytes expected =
                    row.name ? Field(*row.name(*banks, block.bank, block.half, r), row.width)
                             : Bytes(row.data(*banks, block.bank, block.half, r),
                                     row.data(*banks, block.bank, block.half, r) + row.width);
                ASSERT_TRUE(SameBytes(Slice(image, at, row.width), expected))
                    << how << ": block at 0x" << std::hex << block.base << ", record " << std::dec
                    << r;
            }
        }
    }
}

TEST_P(FieldLayout, ReaderTakesFieldFromItsOffsetInEveryBlock) {
    const FieldRow& row = GetParam();
    // One byte in five zero: names end anywhere in their fields, or nowhere.
    const Bytes image = RandomBytes(262144, 23, 20);
    auto streamed = NewBanks();
    ReadFromMemory(image, *streamed);
    auto loaded = NewBanks();
    LoadImageBytes("image", image, *loaded);
    for (auto* banks : {streamed.get(), loaded.get()}) {
        const char* how = banks == streamed.get() ? "stream" : "load";
        for (const BlockRow& block : kBlocks) {
            for (std::size_t r = 0; r < row.count; ++r) {
                const std::size_t at = block.base + row.offset + r * row.stride;
                if (row.name) {
                    ASSERT_EQ(*row.name(*banks, block.bank, block.half, r),
                              NameIn(image, at, row.width))
                        << how << ": block at 0x" << std::hex << block.base << ", record "
                        << std::dec << r;
                } else {
                    const unsigned char* data = row.data(*banks, block.bank, block.half, r);
                    ASSERT_TRUE(
                        SameBytes(Bytes(data, data + row.width), Slice(image, at, row.width)))
                        << how << ": block at 0x" << std::hex << block.base << ", record "
                        << std::dec << r;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, FieldLayout, ::testing::ValuesIn(kFields),
                         [](const auto& info) { return std::string(info.param.label); });

// The table above must cover the used part of a block exactly once, or the
// two tests above would leave bytes unchecked.
TEST(Layout, FieldTableCoversEachBlockExactlyOnce) {
    std::vector<int> covered(0xFF68, 0);
    for (std::size_t i = 0; i < 16; ++i)
        ++covered[i]; // block header
    for (const FieldRow& row : kFields)
        for (std::size_t r = 0; r < row.count; ++r)
            for (std::size_t i = 0; i < row.width; ++i)
                ++covered[row.offset + r * row.stride + i];
    for (std::size_t i = 0; i < covered.size(); ++i)
        ASSERT_EQ(covered[i], 1) << "offset 0x" << std::hex << i;
}

TEST(Layout, HeadersAreAlwaysWritten) {
    const char* headers[] = {"QOR SOUND RAM S0", "QOR SOUND RAM S1", "QOR SOUND RAM S2",
                             "QOR SOUND RAM S3"};
    auto banks = NewBanks();
    FillRandom(*banks, 5);
    // Over an existing image whose headers are anything, and into a new one.
    for (const Bytes& existing : {RandomBytes(262144, 6), Bytes{}}) {
        const Bytes image = ComposeImage(existing, *banks);
        for (std::size_t n = 0; n < 4; ++n) {
            const Bytes expected(headers[n], headers[n] + 16);
            EXPECT_TRUE(SameBytes(Slice(image, kBlocks[n].base, 16), expected)) << "block " << n;
        }
    }
}

TEST(Layout, AnyHeaderBytesReadTheSame) {
    const Bytes proper = ComposeImage(RandomBytes(262144, 7, 20), *NewBanks());
    auto expected = NewBanks();
    ReadFromMemory(proper, *expected);
    const std::pair<const char*, Bytes> headers[] = {
        {"zero bytes", Bytes(16, 0)},
        {"0xFF bytes", Bytes(16, 0xFF)},
        {"random", RandomBytes(16, 8, 0)},
        {"another block's",
         Bytes({'Q', 'O', 'R', ' ', 'S', 'O', 'U', 'N', 'D', ' ', 'R', 'A', 'M', ' ', 'S', '9'})},
    };
    for (const auto& [label, header] : headers) {
        Bytes image = proper;
        for (const BlockRow& block : kBlocks)
            std::copy(header.begin(), header.end(), image.begin() + block.base);
        auto banks = NewBanks();
        ReadFromMemory(image, *banks);
        EXPECT_TRUE(SameModel(*banks, *expected)) << label;
    }
}

TEST(Layout, WriteThenReadRestoresEveryFieldAsCutToItsWidth) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        auto written = NewBanks();
        FillRandom(*written, seed);
        // The bank's own name has no field: it must neither be stored nor read.
        (*written)[0].m_Name = "not stored";
        const Bytes image = WriteToMemory(*written);
        (*written)[0].m_Name.clear();
        EXPECT_TRUE(SameBytes(image, WriteToMemory(*written))) << "bank name reached the image";

        auto read = NewBanks();
        ReadFromMemory(image, *read);
        EXPECT_TRUE(SameModel(*read, *written, /*cutNames=*/true)) << "seed " << seed;
        EXPECT_TRUE((*read)[0].m_Name.empty() && (*read)[1].m_Name.empty());
        EXPECT_TRUE(SameBytes(WriteToMemory(*read), image)) << "second write differs";
    }
}

// Kits 0 and 1 of a bank, and the two banks, must not trade places or merge.
TEST(Layout, BlocksCarryTheirOwnBankAndKit) {
    auto banks = NewBanks();
    for (std::size_t k = 0; k < 2; ++k) {
        for (std::size_t h = 0; h < 2; ++h) {
            CKit& kit = (*banks)[k].m_Kits[h];
            kit.m_Name = "bank" + std::to_string(k) + " kit" + std::to_string(h);
            kit.m_KitData.fill(static_cast<unsigned char>(0x10 * (k + 1) + h));
            kit.m_Drums[0].m_Name = "b" + std::to_string(k) + "k" + std::to_string(h);
        }
        for (std::size_t g = 0; g < 16; ++g)
            (*banks)[k].m_Groups[g].m_Name = "b" + std::to_string(k) + " g" + std::to_string(g);
    }
    const Bytes image = WriteToMemory(*banks);
    for (const BlockRow& block : kBlocks) {
        const std::string k = std::to_string(block.bank);
        const std::string h = std::to_string(block.half);
        EXPECT_EQ(NameIn(image, block.base + 0xB2D0, 16), "bank" + k + " kit" + h);
        EXPECT_EQ(int(image[block.base + 0xB2E0]), int(0x10 * (block.bank + 1) + block.half));
        EXPECT_EQ(NameIn(image, block.base + 0xB468, 13), "b" + k + "k" + h);
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(NameIn(image, block.base + 0x0010 + 16 * i, 16),
                      "b" + k + " g" + std::to_string(8 * block.half + i));
    }
    auto read = NewBanks();
    ReadFromMemory(image, *read);
    EXPECT_TRUE(SameModel(*read, *banks));
}

// Where in the image each name case below is put: one field of each kind, in
// different blocks.
struct NameTarget {
    const char* label;
    std::size_t at;
    std::size_t width;
    CString& (*name)(CBankArray&);
};
const NameTarget kGroup5OfBank1 = {
    "Group", 0x20000 + 0x0010 + 5 * 16, 16,
    [](CBankArray& b) -> CString& { return b[1].m_Groups[5].m_Name; }};
const NameTarget kSound3OfGroup12 = {
    "Sound", 0x10000 + 0x0090 + (8 * 4 + 3) * 713, 16,
    [](CBankArray& b) -> CString& { return b[0].m_Groups[12].m_Sounds[3].m_Name; }};
const NameTarget kKit1OfBank1 = {"Kit", 0x30000 + 0xB2D0, 16,
                                 [](CBankArray& b) -> CString& { return b[1].m_Kits[1].m_Name; }};
const NameTarget kDrum100 = {
    "Drum", 0x00000 + 0xB468 + 100 * 150, 13,
    [](CBankArray& b) -> CString& { return b[0].m_Kits[0].m_Drums[100].m_Name; }};

struct NameCase {
    const char* label;
    const NameTarget* target;
    std::string name;  // as set in memory
    std::string field; // the field's bytes in the image
    std::string read;  // the name read back
};
void PrintTo(const NameCase& row, std::ostream* os) {
    *os << row.label;
}

std::string Zeros(std::size_t n) {
    return std::string(n, '\0');
}

const NameCase kNameCases[] = {
    {"GroupEmpty", &kGroup5OfBank1, "", Zeros(16), ""},
    {"GroupShort", &kGroup5OfBank1, "Pads", "Pads" + Zeros(12), "Pads"},
    {"GroupExactly16", &kGroup5OfBank1, "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
    {"Group20CutTo16", &kGroup5OfBank1, "Twenty characters!!!", "Twenty character",
     "Twenty character"},
    {"GroupHighBytes", &kGroup5OfBank1, "\xC4\xE9\xFF\x80 Bass", "\xC4\xE9\xFF\x80 Bass" + Zeros(7),
     "\xC4\xE9\xFF\x80 Bass"},
    {"SoundEmpty", &kSound3OfGroup12, "", Zeros(16), ""},
    {"SoundExactly16", &kSound3OfGroup12, "0123456789abcdef", "0123456789abcdef",
     "0123456789abcdef"},
    {"Sound20CutTo16", &kSound3OfGroup12, "0123456789abcdefWXYZ", "0123456789abcdef",
     "0123456789abcdef"},
    {"SoundHighBytes", &kSound3OfGroup12,
     "\xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8\xF7\xF6\xF5\xF4\xF3\xF2\xF1\xF0",
     "\xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8\xF7\xF6\xF5\xF4\xF3\xF2\xF1\xF0",
     "\xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8\xF7\xF6\xF5\xF4\xF3\xF2\xF1\xF0"},
    {"KitEmpty", &kKit1OfBank1, "", Zeros(16), ""},
    {"KitExactly16", &kKit1OfBank1, "Standard Kit 16!", "Standard Kit 16!", "Standard Kit 16!"},
    {"Kit20CutTo16", &kKit1OfBank1, "Standard Kit 20 ch!!", "Standard Kit 20 ", "Standard Kit 20 "},
    {"DrumEmpty", &kDrum100, "", Zeros(13), ""},
    {"DrumShort", &kDrum100, "Kick", "Kick" + Zeros(9), "Kick"},
    {"DrumExactly13", &kDrum100, "ABCDEFGHIJKLM", "ABCDEFGHIJKLM", "ABCDEFGHIJKLM"},
    {"Drum16CutTo13", &kDrum100, "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLM", "ABCDEFGHIJKLM"},
    {"Drum20CutTo13", &kDrum100, "Twenty characters!!!", "Twenty charac", "Twenty charac"},
    {"DrumHighBytes", &kDrum100, "\x80\x81\xA0\xFF", "\x80\x81\xA0\xFF" + Zeros(9),
     "\x80\x81\xA0\xFF"},
};

class NameField : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameField, IsCutAndFilledOnWritingAndReadBack) {
    const NameCase& c = GetParam();
    const NameTarget& t = *c.target;
    ASSERT_EQ(c.field.size(), t.width);
    auto banks = NewBanks();
    t.name(*banks) = c.name;
    const Bytes image = WriteToMemory(*banks);
    const Bytes composed = ComposeImage({}, *banks);
    for (const Bytes* written : {&image, &composed}) {
        EXPECT_TRUE(
            SameBytes(Slice(*written, t.at, t.width), Bytes(c.field.begin(), c.field.end())));
        // The next field (an empty name or a zero block) is untouched by a long name.
        EXPECT_EQ(int((*written)[t.at + t.width]), 0);
    }

    auto streamed = NewBanks();
    ReadFromMemory(image, *streamed);
    EXPECT_EQ(t.name(*streamed), c.read);
    auto loaded = NewBanks();
    LoadImageBytes("image", image, *loaded);
    EXPECT_EQ(t.name(*loaded), c.read);
}

INSTANTIATE_TEST_SUITE_P(Names, NameField, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A field's bytes after its first zero byte are not part of the name.
void PrintTo(const NameTarget* target, std::ostream* os) {
    *os << target->label;
}

class NameJunk : public ::testing::TestWithParam<const NameTarget*> {};

TEST_P(NameJunk, BytesAfterFirstZeroAreDroppedOnReadingAndZeroedOnRewriting) {
    const NameTarget& t = *GetParam();
    const std::pair<std::string, std::string> cases[] = {
        {std::string("AB\0junkjunkjunkj", 16), "AB"},
        {std::string("\0XYZXYZXYZXYZXYZ", 16), ""},
        {std::string("last\0\0\0\0\0\0\0\0\0\0\0z", 16), "last"},
    };
    for (const auto& [bytes, name] : cases) {
        Bytes image = ComposeImage({}, *NewBanks());
        std::copy_n(bytes.begin(), t.width, image.begin() + static_cast<std::ptrdiff_t>(t.at));
        auto streamed = NewBanks();
        ReadFromMemory(image, *streamed);
        EXPECT_EQ(t.name(*streamed), name);
        auto banks = NewBanks();
        LoadImageBytes("image", image, *banks);
        EXPECT_EQ(t.name(*banks), name);
        const Bytes rewritten = ComposeImage(image, *banks);
        Bytes expected = Field(name, t.width);
        EXPECT_TRUE(SameBytes(Slice(rewritten, t.at, t.width), expected)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Names, NameJunk,
                         ::testing::Values(&kGroup5OfBank1, &kSound3OfGroup12, &kKit1OfBank1,
                                           &kDrum100),
                         [](const auto& info) { return std::string(info.param->label); });

// Reading and writing again reproduces every byte except the four headers
// (always written as fixed text) and what follows a zero byte in a name field.
TEST(Layout, ReadThenWriteReproducesTheImage) {
    const Bytes original = RandomBytes(262144, 31, 10);
    Bytes expected = original;
    for (std::size_t n = 0; n < 4; ++n) {
        const std::string header = "QOR SOUND RAM S" + std::to_string(n);
        std::copy(header.begin(), header.end(), expected.begin() + kBlocks[n].base);
    }
    for (const FieldRow& row : kFields) {
        if (!row.name)
            continue;
        for (const BlockRow& block : kBlocks) {
            for (std::size_t r = 0; r < row.count; ++r) {
                auto* first = expected.data() + block.base + row.offset + r * row.stride;
                std::fill(std::find(first, first + row.width, 0), first + row.width, 0);
            }
        }
    }
    auto banks = NewBanks();
    ReadFromMemory(original, *banks);
    EXPECT_TRUE(SameBytes(ComposeImage(original, *banks), expected));
}

// ReadRamImage itself does not check the length: past the end a name keeps
// what its scratch field last held ('x's before any read), a block keeps its
// old content, and a read ending inside a field mixes new bytes with old.
TEST(Layout, ReaderOnShortStreamKeepsScratchAndOldBlocks) {
    auto banks = NewBanks();
    FillRandom(*banks, 41);
    auto before = NewBanks();
    FillRandom(*before, 41);

    std::string content = "HEADERS ARE READ";
    content += std::string("Group zero") + Zeros(6);
    content += "Short"; // group 1 ends after 5 bytes
    ReadFromMemory(Bytes(content.begin(), content.end()), *banks);

    EXPECT_EQ((*banks)[0].m_Groups[0].m_Name, "Group zero");
    EXPECT_EQ((*banks)[0].m_Groups[1].m_Name, "Short zero");
    for (std::size_t k = 0; k < 2; ++k) {
        for (std::size_t g = 0; g < 16; ++g) {
            if (k == 0 && g < 2)
                continue;
            EXPECT_EQ((*banks)[k].m_Groups[g].m_Name, "Short zero") << k << "/" << g;
            for (std::size_t s = 0; s < 8; ++s) {
                EXPECT_EQ((*banks)[k].m_Groups[g].m_Sounds[s].m_Name, "Short zero");
                EXPECT_EQ((*banks)[k].m_Groups[g].m_Sounds[s].m_SoundData,
                          (*before)[k].m_Groups[g].m_Sounds[s].m_SoundData);
            }
        }
        for (std::size_t h = 0; h < 2; ++h) {
            EXPECT_EQ((*banks)[k].m_Kits[h].m_Name, "Short zero");
            EXPECT_EQ((*banks)[k].m_Kits[h].m_KitData, (*before)[k].m_Kits[h].m_KitData);
            for (std::size_t d = 0; d < 128; ++d) {
                EXPECT_EQ((*banks)[k].m_Kits[h].m_Drums[d].m_Name, "xxxxxxxxxxxxx");
                EXPECT_EQ((*banks)[k].m_Kits[h].m_Drums[d].m_DrumData,
                          (*before)[k].m_Kits[h].m_Drums[d].m_DrumData);
            }
        }
    }
    // With nothing at all to read, every name is its scratch field's 'x's.
    ReadFromMemory({}, *banks);
    EXPECT_EQ((*banks)[0].m_Groups[0].m_Name, "xxxxxxxxxxxxxxxx");
    EXPECT_EQ((*banks)[1].m_Kits[1].m_Name, "xxxxxxxxxxxxxxxx");
    EXPECT_EQ((*banks)[1].m_Kits[1].m_Drums[127].m_Name, "xxxxxxxxxxxxx");
}

} // namespace
