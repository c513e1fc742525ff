// SPDX-License-Identifier: GPL-3.0-or-later
// Item addresses, through the real tool: each valid address renames exactly
// the field it names; every other spelling is refused and changes nothing.

#include "ToolHarness.h"

#include <cctype>

using namespace tooltest;

namespace {

struct AddressCase {
    const char* text;
    std::uint64_t offset; // of the name field; 0 when refused
    std::size_t width;
    const char* error; // part of the message when refused
};

const AddressCase kAddresses[] = {
    // valid: groups, sounds, kits, drums, in every block, any case
    {"U1.G1", 0x00010, 16, nullptr},
    {"u1.g8", 0x00080, 16, nullptr},
    {"U1.G9", 0x10010, 16, nullptr},
    {"U2.G1", 0x20010, 16, nullptr},
    {"U2.G16", 0x30080, 16, nullptr},
    {"U1.G1.S1", 0x00090, 16, nullptr},
    {"U1.G1.S8", 0x0140F, 16, nullptr},
    {"U1.G2.S1", 0x016D8, 16, nullptr},
    {"u2.G12.s3", 0x348FA, 16, nullptr},
    {"U1.K1", 0x0B2D0, 16, nullptr},
    {"U1.K2", 0x1B2D0, 16, nullptr},
    {"U2.K1", 0x2B2D0, 16, nullptr},
    {"U1.K1.D1", 0x0B468, 13, nullptr},
    {"U1.k2.d5", 0x1B6C0, 13, nullptr},
    {"U2.K2.D128", 0x3FED2, 13, nullptr},
    // out of range
    {"U0.G1", 0, 0, "bank 0 is not in 1-2"},
    {"U3.G1", 0, 0, "bank 3 is not in 1-2"},
    {"U1.G0", 0, 0, "group 0 is not in 1-16"},
    {"U1.G17", 0, 0, "group 17 is not in 1-16"},
    {"U1.G1.S0", 0, 0, "sound 0 is not in 1-8"},
    {"U1.G1.S9", 0, 0, "sound 9 is not in 1-8"},
    {"U1.K0", 0, 0, "kit 0 is not in 1-2"},
    {"U1.K3", 0, 0, "kit 3 is not in 1-2"},
    {"U2.K1.D0", 0, 0, "drum 0 is not in 1-128"},
    {"U2.K1.D129", 0, 0, "drum 129 is not in 1-128"},
    // malformed
    {"", 0, 0, "malformed item"},
    {"U1", 0, 0, "malformed item"},
    {"G1", 0, 0, "malformed item"},
    {"U1.G", 0, 0, "malformed item"},
    {"U1.G1.", 0, 0, "malformed item"},
    {"U1.G1.D1", 0, 0, "malformed item"},
    {"U1.K1.S1", 0, 0, "malformed item"},
    {"U1.G01", 0, 0, "malformed item"},
    {"U1..G1", 0, 0, "malformed item"},
    {"U1.G1 ", 0, 0, "malformed item"},
    {" U1.G1", 0, 0, "malformed item"},
    {"U1.G1.S1.S1", 0, 0, "malformed item"},
    {"U1-G1", 0, 0, "malformed item"},
    {"U1.G1000", 0, 0, "malformed item"},
    {"U1.G+1", 0, 0, "malformed item"},
    {"U1.B1", 0, 0, "malformed item"},
};

void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class AddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressTest, RenamesExactlyTheFieldItNames) {
    const AddressCase& c = GetParam();
    TempDir dir;
    const std::string image = RandomImage(dir, "a.kx", 11);
    const Bytes before = ReadFileBytes(image);
    // A name of the field's full width shows where the field begins and ends.
    const std::string name = std::string("ABCDEFGHIJKLMNOP").substr(0, c.width ? c.width : 4);
    const Result r = Tool({"rename", image, c.text, name});
    Bytes expected = before;
    if (c.error) {
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(OneLineError(r, {c.error, "\"" + std::string(c.text) + "\""}));
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::copy(name.begin(), name.end(), expected.begin() + static_cast<long>(c.offset));
    }
    EXPECT_TRUE(SameBytes(ReadFileBytes(image), expected));
}

std::string RowName(const ::testing::TestParamInfo<AddressCase>& info) {
    std::string name = std::to_string(info.index) + "_";
    for (const char* p = info.param.text; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, AddressTest, ::testing::ValuesIn(kAddresses), RowName);

// The list shows every address in upper case, and each one reads back the
// name the test stored at it.
TEST(AddressOutput, EveryItemListedInUpperCaseWithItsName) {
    TempDir dir;
    auto banks = NewBanks();
    FillRandom(*banks, 5);
    const std::string image = dir / "b.kx";
    WriteFileBytes(image, ImageBytes(*banks));
    const Result r = Tool({"list", "--csv", image});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto records = ParseCsv(r.out);
    const std::vector<std::string> order = FileOrder();
    ASSERT_EQ(records.size(), order.size() + 1);
    for (std::size_t i = 0; i < order.size(); ++i) {
        ASSERT_EQ(records[i + 1].size(), 2u);
        EXPECT_EQ(records[i + 1][0], order[i]);
        EXPECT_EQ(records[i + 1][1], Utf8(NameOf(*banks, order[i]))) << order[i];
    }
}

} // namespace
