// SPDX-License-Identifier: GPL-3.0-or-later
// Writing over an existing file keeps its length and every byte outside the
// layout; writing a new file gives exactly the layout with zero gaps. Checked
// for the in-memory compose and for WriteRamImage on a real file.

#include "CoreTestSupport.h"

#include "base/File.h"

using namespace coretest;

namespace {

// The bytes outside the layout of a file of the given length: the last 152
// bytes of each block and everything after the fourth block.
std::vector<std::pair<std::size_t, std::size_t>> Gaps(std::size_t length) {
    std::vector<std::pair<std::size_t, std::size_t>> gaps = {
        {0x0FF68, 0x10000}, {0x1FF68, 0x20000}, {0x2FF68, 0x30000}, {0x3FF68, 0x40000}};
    if (length > 0x40000)
        gaps.push_back({0x40000, length});
    return gaps;
}

struct ExistingRow {
    const char* label;
    std::size_t size; // 0 with exists == false: no file yet
    bool exists;
};
void PrintTo(const ExistingRow& row, std::ostream* os) {
    *os << row.label;
}
const ExistingRow kExisting[] = {
    {"NewFile", 0, false},
    {"EmptyFile", 0, true},
    {"ShortFile", 1000, true},
    {"EndsInsideBlock3Gap", 262000, true},
    {"ExactlyComplete", 261992, true},
    {"FullFourBlocks", 262144, true},
    {"Longer", 300000, true},
};

class OverExisting : public ::testing::TestWithParam<ExistingRow> {
protected:
    void SetUp() override {
        FillRandom(*m_Banks, 11);
        m_Original = RandomBytes(GetParam().size, 12);
        m_Layout = WriteToMemory(*m_Banks);
    }

    // Layout bytes as written, gaps as before (zero where the file was shorter).
    void ExpectComposed(const Bytes& result) {
        const std::size_t length = std::max<std::size_t>(m_Original.size(), 261992);
        ASSERT_EQ(result.size(), length);
        Bytes expected = m_Layout;
        expected.resize(length, 0);
        for (auto [from, to] : Gaps(length))
            for (std::size_t i = from; i < to && i < length; ++i)
                expected[i] = i < m_Original.size() ? m_Original[i] : 0;
        EXPECT_TRUE(SameBytes(result, expected));
    }

    std::unique_ptr<CBankArray> m_Banks = NewBanks();
    Bytes m_Original;
    Bytes m_Layout;
};

TEST_P(OverExisting, ComposeKeepsLengthAndGaps) {
    ExpectComposed(ComposeImage(m_Original, *m_Banks));
}

TEST_P(OverExisting, WriteRamImageOnFileKeepsLengthAndGaps) {
    TempDir dir;
    const std::string path = dir / "image.kx";
    if (GetParam().exists)
        WriteFileBytes(path, m_Original);
    {
        CFile file(path, CFile::modeWrite | CFile::modeCreate | CFile::modeNoTruncate |
                             CFile::typeBinary);
        WriteRamImage(file, *m_Banks);
        file.Close();
    }
    ExpectComposed(ReadFileBytes(path));
}

INSTANTIATE_TEST_SUITE_P(Files, OverExisting, ::testing::ValuesIn(kExisting),
                         [](const auto& info) { return std::string(info.param.label); });

// A 262,144-byte image reads the same as its first 261,992 bytes.
TEST(Preserve, FullImageReadsLikeItsLayout) {
    const Bytes full = RandomBytes(262144, 13, 10);
    auto fromFull = NewBanks();
    auto fromLayout = NewBanks();
    LoadImageBytes("full", full, *fromFull);
    LoadImageBytes("layout", Bytes(full.begin(), full.begin() + 261992), *fromLayout);
    EXPECT_TRUE(SameModel(*fromFull, *fromLayout));
}

} // namespace
