// SPDX-License-Identifier: GPL-3.0-or-later
// The records as constructed: fixed counts, empty names, zero blocks; records
// that cannot be copied or moved; and the run-time type test the tree relies on.

#include "CoreTestSupport.h"
#include "model/ItemAddress.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

using namespace coretest;

namespace {

template <class T>
constexpr bool kPinned = std::is_base_of_v<CObject, T>&& std::has_virtual_destructor_v<T> &&
                         !std::is_copy_constructible_v<T> && !std::is_copy_assignable_v<T> &&
                         !std::is_move_constructible_v<T> && !std::is_move_assignable_v<T> &&
                         std::is_default_constructible_v<T>;

// Views hold raw pointers to records for a document's life.
static_assert(kPinned<CBank>);
static_assert(kPinned<CKit>);
static_assert(kPinned<CGroup>);
static_assert(kPinned<CSound>);
static_assert(kPinned<CDrum>);

static_assert(std::tuple_size_v<CBankArray> == 2);
static_assert(std::tuple_size_v<decltype(CBank::m_Kits)> == 2);
static_assert(std::tuple_size_v<decltype(CBank::m_Groups)> == 16);
static_assert(std::tuple_size_v<decltype(CGroup::m_Sounds)> == 8);
static_assert(std::tuple_size_v<decltype(CKit::m_Drums)> == 128);
static_assert(std::tuple_size_v<decltype(CKit::m_KitData)> == 392);
static_assert(std::tuple_size_v<decltype(CSound::m_SoundData)> == 697);
static_assert(std::tuple_size_v<decltype(CDrum::m_DrumData)> == 137);

template <class Block> bool AllZero(const Block& block) {
    return std::all_of(block.begin(), block.end(), [](unsigned char b) { return b == 0; });
}

TEST(Model, NewModelHasEveryRecordEmptyAndZero) {
    // Built over memory full of garbage, so blocks left unset would show.
    auto storage = std::make_unique<unsigned char[]>(sizeof(CBankArray));
    std::memset(storage.get(), 0xA5, sizeof(CBankArray));
    auto* banks = new (storage.get()) CBankArray;
    struct Destroy {
        CBankArray* banks;
        ~Destroy() { banks->~CBankArray(); }
    } destroy{banks};
    int kits = 0, drums = 0, groups = 0, sounds = 0;
    for (const CBank& bank : *banks) {
        EXPECT_TRUE(bank.m_Name.empty());
        for (const CGroup& group : bank.m_Groups) {
            ++groups;
            EXPECT_TRUE(group.m_Name.empty());
            for (const CSound& sound : group.m_Sounds) {
                ++sounds;
                EXPECT_TRUE(sound.m_Name.empty());
                EXPECT_TRUE(AllZero(sound.m_SoundData));
            }
        }
        for (const CKit& kit : bank.m_Kits) {
            ++kits;
            EXPECT_TRUE(kit.m_Name.empty());
            EXPECT_TRUE(AllZero(kit.m_KitData));
            for (const CDrum& drum : kit.m_Drums) {
                ++drums;
                EXPECT_TRUE(drum.m_Name.empty());
                EXPECT_TRUE(AllZero(drum.m_DrumData));
            }
        }
    }
    EXPECT_EQ(kits, 4);
    EXPECT_EQ(drums, 512);
    EXPECT_EQ(groups, 32);
    EXPECT_EQ(sounds, 256);
}

// A new model written out is the empty image: the four headers and zeros.
TEST(Model, NewModelWritesAnEmptyImage) {
    Bytes expected(261992, 0);
    for (std::size_t n = 0; n < 4; ++n) {
        const std::string header = "QOR SOUND RAM S" + std::to_string(n);
        std::copy(header.begin(), header.end(), expected.begin() + 0x10000 * n);
    }
    EXPECT_TRUE(SameBytes(WriteToMemory(*NewBanks()), expected));
}

// A record held as CObject* is told by dynamic_cast as exactly one of the
// three renamable classes, or none of them.
struct TypeRow {
    const char* label;
    const CObject* (*record)(const CBankArray&);
    bool group, sound, kit;
};
void PrintTo(const TypeRow& row, std::ostream* os) {
    *os << row.label;
}
const TypeRow kTypeRows[] = {
    {"Bank", [](const CBankArray& b) -> const CObject* { return &b[1]; }, false, false, false},
    {"Kit", [](const CBankArray& b) -> const CObject* { return &b[0].m_Kits[1]; }, false, false,
     true},
    {"Group", [](const CBankArray& b) -> const CObject* { return &b[1].m_Groups[15]; }, true, false,
     false},
    {"Sound", [](const CBankArray& b) -> const CObject* { return &b[0].m_Groups[3].m_Sounds[7]; },
     false, true, false},
    {"Drum", [](const CBankArray& b) -> const CObject* { return &b[1].m_Kits[0].m_Drums[64]; },
     false, false, false},
};

class RecordType : public ::testing::TestWithParam<TypeRow> {};

TEST_P(RecordType, DownCastIdentifiesTheRecord) {
    auto banks = NewBanks();
    const CObject* object = GetParam().record(*banks);
    EXPECT_EQ(dynamic_cast<const CGroup*>(object) != nullptr, GetParam().group);
    EXPECT_EQ(dynamic_cast<const CSound*>(object) != nullptr, GetParam().sound);
    EXPECT_EQ(dynamic_cast<const CKit*>(object) != nullptr, GetParam().kit);
}

INSTANTIATE_TEST_SUITE_P(Records, RecordType, ::testing::ValuesIn(kTypeRows),
                         [](const auto& info) { return std::string(info.param.label); });

// Loading fills the records in place: a pointer taken before still shows the
// same record, now with the values read.
TEST(Model, RecordsKeepTheirAddressesAcrossALoad) {
    auto banks = NewBanks();
    CGroup* group = &(*banks)[1].m_Groups[9];
    CSound* sound = &(*banks)[0].m_Groups[2].m_Sounds[5];
    CKit* kit = &(*banks)[1].m_Kits[1];

    auto source = NewBanks();
    FillRandom(*source, 3);
    (*source)[1].m_Groups[9].m_Name = "Strings";
    (*source)[0].m_Groups[2].m_Sounds[5].m_Name = "Cello";
    (*source)[1].m_Kits[1].m_Name = "Jazz";
    LoadImageBytes("image", ComposeImage({}, *source), *banks);

    EXPECT_EQ(group->m_Name, "Strings");
    EXPECT_EQ(sound->m_Name, "Cello");
    EXPECT_EQ(sound->m_SoundData, (*source)[0].m_Groups[2].m_Sounds[5].m_SoundData);
    EXPECT_EQ(kit->m_Name, "Jazz");
}

// An item copied onto itself or swapped with itself keeps every byte: a
// self-assignment done as move and swap would empty its names.
TEST(Model, CopyAndSwapOfAnItemWithItselfChangeNothing) {
    for (const char* text : {"U1.G3", "U2.G16.S8", "U1.K2", "U2.K1.D128"}) {
        SCOPED_TRACE(text);
        const CItemAddress item = *CItemAddress::Parse(text);
        auto banks = NewBanks();
        auto expected = NewBanks();
        FillRandom(*banks, 11);
        FillRandom(*expected, 11);
        CopyItem(*banks, item, *banks, item);
        EXPECT_TRUE(SameModel(*banks, *expected));
        SwapItems(*banks, item, item);
        EXPECT_TRUE(SameModel(*banks, *expected));
    }
}

// Items of two kinds are refused before anything is touched: a group's index
// goes up to 16, a bank holds two kits.
TEST(Model, CopyAndSwapRefuseItemsOfTwoKinds) {
    const std::pair<const char*, const char*> mixed[] = {
        {"U1.G16", "U2.K2"}, {"U2.K1", "U1.G9"}, {"U1.G1", "U1.G1.S1"}, {"U1.K1.D128", "U2.G16.S8"}};
    for (const auto& [a, b] : mixed) {
        SCOPED_TRACE(std::string(a) + " / " + b);
        const CItemAddress first = *CItemAddress::Parse(a), second = *CItemAddress::Parse(b);
        auto banks = NewBanks();
        auto other = NewBanks();
        auto expected = NewBanks();
        FillRandom(*banks, 12);
        FillRandom(*other, 13);
        FillRandom(*expected, 12);
        EXPECT_THROW(CopyItem(*other, first, *banks, second), std::invalid_argument);
        EXPECT_THROW(CopyItem(*other, second, *banks, first), std::invalid_argument);
        EXPECT_THROW(SwapItems(*banks, first, second), std::invalid_argument);
        EXPECT_TRUE(SameModel(*banks, *expected));
    }
}

} // namespace
