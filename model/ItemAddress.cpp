// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/ItemAddress.h"

#include "model/RamLayout.h"

#include <array>
#include <cctype>
#include <concepts>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

using namespace RamLayout;

namespace {

// Turns item addresses into text and back, into positions in the file and into references to the
// model's records, and copies or swaps whole records between two addresses. An address holds a
// kind and zero-based bank, major and minor indexes; one is added only for text. Offsets and
// positions all start from GetBlock, while CopyItem and SwapItems go through WithRecords, which
// picks the two records, and then walk the members that Values() lists. The two address lists are
// built on first use and shared afterwards.
constexpr const char* kForms = "U<b>.G<g>, U<b>.G<g>.S<s>, U<b>.K<k> or U<b>.K<k>.D<d>";

// Reads a number of 1 to 3 digits without a leading zero.
bool ReadNumber(std::string_view text, std::size_t& at, std::size_t& value) {
    // The loop takes up to four digits so that a fourth is seen and refused: "1000" gives digits =
    // 4 and fails. The cap also keeps value at 9999 or less, so it cannot overflow. A lone "0"
    // passes here and is left to the range checks in Parse.
    std::size_t start = at;
    value = 0;
    while (at < text.size() && at - start < 4 && std::isdigit(static_cast<unsigned char>(text[at])))
        value = value * 10 + static_cast<std::size_t>(text[at++] - '0');
    std::size_t digits = at - start;
    return digits >= 1 && digits <= 3 && !(digits > 1 && text[start] == '0');
}

// Moves at only on a match, so a caller can try 'G' and then 'K' at the same place. It serves for
// '.' as well, which toupper leaves alone. The cast matters because toupper is undefined for
// negative char values.
bool ReadLetter(std::string_view text, std::size_t& at, char upper) {
    if (at < text.size() && std::toupper(static_cast<unsigned char>(text[at])) == upper) {
        ++at;
        return true;
    }
    return false;
}

// Every value member of each record, in one place: copy and swap go through
// these. A member added to a record and not here changes the record's size
// against its shape below, and the build stops.
template <typename R> auto Values(R& r) {
    using T = std::remove_const_t<R>;
    // The tuple holds references, not copies, so writing through it changes the record. For a
    // const record R is const and the references are const too; T drops the const only to choose
    // the branch.
    if constexpr (std::is_same_v<T, CSound>)
        return std::tie(r.m_SoundData, r.m_Name);
    else if constexpr (std::is_same_v<T, CDrum>)
        return std::tie(r.m_DrumData, r.m_Name);
    else if constexpr (std::is_same_v<T, CGroup>)
        return std::tie(r.m_Sounds, r.m_Name);
    else if constexpr (std::is_same_v<T, CKit>)
        return std::tie(r.m_KitData, r.m_Drums, r.m_Name);
}

// The shapes are used only for their size. Each has the base class and the member types of its
// record in the same order, since padding, and with it the size, can depend on the order.
struct SoundShape : CObject {
    decltype(CSound::m_SoundData) data;
    CString name;
};
struct DrumShape : CObject {
    decltype(CDrum::m_DrumData) data;
    CString name;
};
struct GroupShape : CObject {
    decltype(CGroup::m_Sounds) sounds;
    CString name;
};
struct KitShape : CObject {
    decltype(CKit::m_KitData) data;
    decltype(CKit::m_Drums) drums;
    CString name;
};
static_assert(sizeof(CSound) == sizeof(SoundShape), "a member of CSound is not in Values()");
static_assert(sizeof(CDrum) == sizeof(DrumShape), "a member of CDrum is not in Values()");
static_assert(sizeof(CGroup) == sizeof(GroupShape), "a member of CGroup is not in Values()");
static_assert(sizeof(CKit) == sizeof(KitShape), "a member of CKit is not in Values()");

// Declared ahead because the array overloads below call these, and these in turn call CopyValue
// and SwapValue: a kit reaches its drums through that recursion.
template <typename Record> void CopyRecord(const Record& from, Record& to);
template <typename Record> void SwapRecords(Record& a, Record& b);

// Records never move, so their arrays of records are copied and swapped
// element by element; everything else by value.
template <typename T> void CopyValue(const T& from, T& to) {
    to = from;
}
// Chosen over the plain overload only for arrays whose elements derive from CObject. The parameter
// blocks are arrays of unsigned char, fail the constraint and are assigned whole.
template <std::derived_from<CObject> Record, std::size_t N>
void CopyValue(const std::array<Record, N>& from, std::array<Record, N>& to) {
    for (std::size_t i = 0; i < N; ++i)
        CopyRecord(from[i], to[i]);
}
template <typename T> void SwapValue(T& a, T& b) {
    std::swap(a, b);
}
template <std::derived_from<CObject> Record, std::size_t N>
void SwapValue(std::array<Record, N>& a, std::array<Record, N>& b) {
    for (std::size_t i = 0; i < N; ++i)
        SwapRecords(a[i], b[i]);
}

// Unpacks both tuples and pairs their members by position. For a kit that is one assignment of the
// data block, 128 nested CopyRecord calls for the drums and one assignment of the name.
template <typename Record> void CopyRecord(const Record& from, Record& to) {
    if (&from == &to)
        return;
    std::apply([&](auto&... target) {
        std::apply([&](const auto&... source) { (CopyValue(source, target), ...); },
                   Values(from));
    }, Values(to));
}

// Pairs members as CopyRecord does, but both sides are mutable. The address test makes swapping a
// record with itself do nothing.
template <typename Record> void SwapRecords(Record& a, Record& b) {
    if (&a == &b)
        return;
    std::apply([&](auto&... first) {
        std::apply([&](auto&... second) { (SwapValue(first, second), ...); }, Values(b));
    }, Values(a));
}

// Banks may be const or not, and auto& carries that through to the result. The address must be a
// group or a sound, because only then is its major index a group number; KitOf needs a kit or a
// drum likewise.
template <typename Banks> auto& GroupOf(Banks& banks, const CItemAddress& item) {
    return banks[item.GetBank()].m_Groups[item.GetMajor()];
}
template <typename Banks> auto& KitOf(Banks& banks, const CItemAddress& item) {
    return banks[item.GetBank()].m_Kits[item.GetMajor()];
}

} // namespace

// The four factories take zero-based indexes and do not check them; Parse checks its numbers
// before it builds an address. A group or a kit stores 0 as its minor index.
CItemAddress CItemAddress::Group(std::size_t bank, std::size_t group) {
    return CItemAddress(Kind::Group, bank, group, 0);
}
CItemAddress CItemAddress::Sound(std::size_t bank, std::size_t group, std::size_t sound) {
    return CItemAddress(Kind::Sound, bank, group, sound);
}
CItemAddress CItemAddress::Kit(std::size_t bank, std::size_t kit) {
    return CItemAddress(Kind::Kit, bank, kit, 0);
}
CItemAddress CItemAddress::Drum(std::size_t bank, std::size_t kit, std::size_t drum) {
    return CItemAddress(Kind::Drum, bank, kit, drum);
}

// Checks the whole form first and the ranges after it, so malformed text is reported as such even
// when a number is also too large. "u2.k1.d128" gives bank 2, major 1 and minor 128, stored as a
// drum with indexes 1, 0 and 127.
std::optional<CItemAddress> CItemAddress::Parse(std::string_view text, std::string* why) {
    auto fail = [&](std::string reason) -> std::optional<CItemAddress> {
        if (why)
            *why = std::move(reason);
        return std::nullopt;
    };
    const std::string quoted = "\"" + std::string(text) + "\"";
    const std::string malformed = "malformed item " + quoted + " (expected " + kForms + ")";
    std::size_t at = 0, bank = 0, major = 0, minor = 0;
    if (!ReadLetter(text, at, 'U') || !ReadNumber(text, at, bank) || !ReadLetter(text, at, '.'))
        return fail(malformed);
    Kind kind;
    std::size_t majorCount, minorCount = 0;
    char minorLetter;
    if (ReadLetter(text, at, 'G')) {
        kind = Kind::Group;
        majorCount = CBank::kGroupCount;
        minorCount = CGroup::kSoundCount;
        minorLetter = 'S';
    } else if (ReadLetter(text, at, 'K')) {
        kind = Kind::Kit;
        majorCount = CBank::kKitCount;
        minorCount = CKit::kDrumCount;
        minorLetter = 'D';
    } else {
        return fail(malformed);
    }
    if (!ReadNumber(text, at, major))
        return fail(malformed);
    // Anything left after the major number must be one complete minor part that ends the text. The
    // letter has to suit the kind, so "U1.G1.D1" is malformed.
    if (at < text.size()) {
        if (!ReadLetter(text, at, '.') || !ReadLetter(text, at, minorLetter) ||
            !ReadNumber(text, at, minor) || at != text.size())
            return fail(malformed);
        kind = kind == Kind::Group ? Kind::Sound : Kind::Drum;
    }
    auto range = [&](const char* what, std::size_t value, std::size_t count) {
        return fail("no such item " + quoted + ": " + what + " " + std::to_string(value) +
                    " is not in 1-" + std::to_string(count));
    };
    // Ranges are tested from left to right and the first bad number is reported: "U3.G99" names
    // bank 3, not group 99.
    if (bank < 1 || bank > kBankCount)
        return range("bank", bank, kBankCount);
    const bool group = kind == Kind::Group || kind == Kind::Sound;
    if (major < 1 || major > majorCount)
        return range(group ? "group" : "kit", major, majorCount);
    // The minor number is tested only when one was written. This is what refuses "U1.G3.S0", whose
    // minor is 0 just as for a plain group.
    if ((kind == Kind::Sound || kind == Kind::Drum) && (minor < 1 || minor > minorCount))
        return range(kind == Kind::Sound ? "sound" : "drum", minor, minorCount);
    // A plain group or kit still has minor 0 here, and subtracting 1 from that would wrap around.
    return CItemAddress(kind, bank - 1, major - 1, minor == 0 ? 0 : minor - 1);
}

// Must push items in the order that GetIndex computes: per block 8 groups, their 64 sounds, the
// kit and its 128 drums, 201 in all and 804 for the image. Block 3 has b = 1 and h = 1, so it adds
// groups 8 to 15 and kit 1 of the second bank.
const std::vector<CItemAddress>& CItemAddress::All() {
    static const std::vector<CItemAddress> all = [] {
        std::vector<CItemAddress> items;
        items.reserve(kItemCount);
        for (std::size_t n = 0; n < kBlockCount; ++n) {
            const std::size_t b = n / kBlocksPerBank, h = n % kBlocksPerBank;
            for (std::size_t i = 0; i < kGroupsPerBlock; ++i)
                items.push_back(Group(b, kGroupsPerBlock * h + i));
            for (std::size_t i = 0; i < kGroupsPerBlock; ++i)
                for (std::size_t s = 0; s < CGroup::kSoundCount; ++s)
                    items.push_back(Sound(b, kGroupsPerBlock * h + i, s));
            items.push_back(Kit(b, h));
            for (std::size_t d = 0; d < CKit::kDrumCount; ++d)
                items.push_back(Drum(b, h, d));
        }
        return items;
    }();
    return all;
}

// Unlike All(), this runs through a bank's 16 groups before its kits, ignoring the block boundary
// between groups 7 and 8. That gives 402 items per bank. The argument is zero-based and must be
// below kBankCount.
const std::vector<CItemAddress>& CItemAddress::InTreeOrder(std::size_t bank) {
    static const std::array<std::vector<CItemAddress>, kBankCount> banks = [] {
        std::array<std::vector<CItemAddress>, kBankCount> all;
        for (std::size_t b = 0; b < kBankCount; ++b) {
            std::vector<CItemAddress>& items = all[b];
            items.reserve(kItemCount / kBankCount);
            for (std::size_t g = 0; g < CBank::kGroupCount; ++g) {
                items.push_back(Group(b, g));
                for (std::size_t s = 0; s < CGroup::kSoundCount; ++s)
                    items.push_back(Sound(b, g, s));
            }
            for (std::size_t k = 0; k < CBank::kKitCount; ++k) {
                items.push_back(Kit(b, k));
                for (std::size_t d = 0; d < CKit::kDrumCount; ++d)
                    items.push_back(Drum(b, k, d));
            }
        }
        return all;
    }();
    return banks[bank];
}

const char* CItemAddress::KindName(Kind kind) {
    switch (kind) {
    case Kind::Group:
        return "group";
    case Kind::Sound:
        return "sound";
    case Kind::Kit:
        return "kit";
    case Kind::Drum:
        return "drum";
    }
    return "item";
}

// Adds 1 to each index, so Parse reads the text of an in-range address back to an equal one.
std::string CItemAddress::ToString() const {
    std::string text = "U" + std::to_string(m_Bank + 1);
    switch (m_Kind) {
    case Kind::Group:
        return text + ".G" + std::to_string(m_Major + 1);
    case Kind::Sound:
        return text + ".G" + std::to_string(m_Major + 1) + ".S" + std::to_string(m_Minor + 1);
    case Kind::Kit:
        return text + ".K" + std::to_string(m_Major + 1);
    case Kind::Drum:
        return text + ".K" + std::to_string(m_Major + 1) + ".D" + std::to_string(m_Minor + 1);
    }
    return text;
}

// A block holds eight groups but one kit, so a group's half of the bank is its number divided by
// 8, while a kit's number is already the half. Group 11 of bank 1 lies in block 1 * 2 + 1 = 3.
std::size_t CItemAddress::GetBlock() const noexcept {
    const std::size_t half =
        m_Kind == Kind::Group || m_Kind == Kind::Sound ? m_Major / kGroupsPerBlock : m_Major;
    return m_Bank * kBlocksPerBank + half;
}

// Adds the sizes of the runs that come before the item in its block. Sound 4 of group 11 in bank 1
// has base 3 * 201 = 603 and i = 3, so its index is 603 + 8 + 3 * 8 + 4 = 639. Equality compares
// this number, so it must differ for every valid address.
std::size_t CItemAddress::GetIndex() const noexcept {
    const std::size_t base = GetBlock() * kItemsPerBlock;
    const std::size_t i = m_Major % kGroupsPerBlock;
    switch (m_Kind) {
    case Kind::Group:
        return base + i;
    case Kind::Sound:
        return base + kGroupsPerBlock + i * CGroup::kSoundCount + m_Minor;
    case Kind::Kit:
        return base + kGroupsPerBlock * (1 + CGroup::kSoundCount);
    case Kind::Drum:
        return base + kGroupsPerBlock * (1 + CGroup::kSoundCount) + 1 + m_Minor;
    }
    return base;
}

// Groups keep their names in a table of their own, while sounds and drums begin their records with
// the name. Drum 2 of kit 1 in bank 0 is at 65536 + 46184 + 2 * 150 = 112020.
std::uint64_t CItemAddress::GetNameOffset() const noexcept {
    const std::uint64_t block = GetBlock() * kBlockSize;
    const std::size_t i = m_Major % kGroupsPerBlock;
    switch (m_Kind) {
    case Kind::Group:
        return block + kGroupNamesOffset + i * kNameWidth;
    case Kind::Sound:
        return block + kSoundsOffset + (CGroup::kSoundCount * i + m_Minor) * kSoundRecordSize;
    case Kind::Kit:
        return block + kKitNameOffset;
    case Kind::Drum:
        return block + kDrumsOffset + m_Minor * kDrumRecordSize;
    }
    return block;
}

std::size_t CItemAddress::GetNameWidth() const noexcept {
    return m_Kind == Kind::Drum ? kDrumNameWidth : kNameWidth;
}

// Sound and drum data follow the name directly: a drum named at 112020 has its data at 112033. For
// a group the result is merely the end of its name, so callers must go by GetDataSize, which is 0.
std::uint64_t CItemAddress::GetDataOffset() const noexcept {
    return m_Kind == Kind::Kit ? GetBlock() * kBlockSize + kKitDataOffset
                               : GetNameOffset() + GetNameWidth();
}

std::size_t CItemAddress::GetDataSize() const noexcept {
    switch (m_Kind) {
    case Kind::Group:
        return 0;
    case Kind::Sound:
        return CSound::kDataSize;
    case Kind::Kit:
        return CKit::kDataSize;
    case Kind::Drum:
        return CDrum::kDataSize;
    }
    return 0;
}

CString& CItemAddress::NameIn(CBankArray& banks) const {
    CBank& bank = banks[m_Bank];
    switch (m_Kind) {
    case Kind::Group:
        return bank.m_Groups[m_Major].m_Name;
    case Kind::Sound:
        return bank.m_Groups[m_Major].m_Sounds[m_Minor].m_Name;
    case Kind::Kit:
        return bank.m_Kits[m_Major].m_Name;
    case Kind::Drum:
        return bank.m_Kits[m_Major].m_Drums[m_Minor].m_Name;
    }
    return bank.m_Name;
}

// Casts const away only to share the lookup above, which does not write; the result is const
// again.
const CString& CItemAddress::NameIn(const CBankArray& banks) const {
    return NameIn(const_cast<CBankArray&>(banks));
}

namespace {

// Calls act with the record at a in first and the one at b in second; a and
// b are of one kind, so the two records are of one type.
template <typename First, typename Second, typename Act>
void WithRecords(First& first, const CItemAddress& a, Second& second, const CItemAddress& b,
                 Act act) {
    // Indexes of one kind would reach past the arrays of another.
    if (a.GetKind() != b.GetKind())
        throw std::invalid_argument(a.ToString() + " and " + b.ToString() + " are not of one kind");
    // One kind for both means one minor array type and one set of index limits, so the branch
    // chosen for a suits b as well.
    switch (a.GetKind()) {
    case CItemAddress::Kind::Group:
        act(GroupOf(first, a), GroupOf(second, b));
        break;
    case CItemAddress::Kind::Sound:
        act(GroupOf(first, a).m_Sounds[a.GetMinor()], GroupOf(second, b).m_Sounds[b.GetMinor()]);
        break;
    case CItemAddress::Kind::Kit:
        act(KitOf(first, a), KitOf(second, b));
        break;
    case CItemAddress::Kind::Drum:
        act(KitOf(first, a).m_Drums[a.GetMinor()], KitOf(second, b).m_Drums[b.GetMinor()]);
        break;
    }
}

} // namespace

// The generic lambda takes x as const and y as mutable, whichever record type WithRecords passes.
// With the same banks and equal addresses both name one record, and CopyRecord returns at once.
void CopyItem(const CBankArray& source, const CItemAddress& from, CBankArray& target,
              const CItemAddress& to) {
    WithRecords(source, from, target, to, [](const auto& x, auto& y) { CopyRecord(x, y); });
}

void SwapItems(CBankArray& banks, const CItemAddress& a, const CItemAddress& b) {
    WithRecords(banks, a, banks, b, [](auto& x, auto& y) { SwapRecords(x, y); });
}
