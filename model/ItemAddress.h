// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/String.h"
#include "model/Bank.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The address of one named item of an image: U<b>.G<g>, U<b>.G<g>.S<s>,
// U<b>.K<k> or U<b>.K<k>.D<d>, numbered from 1. It knows where the item's
// record lies in the model and where its fields lie in the file.
class CItemAddress {
public:
    enum class Kind { Group, Sound, Kit, Drum };

    // Every item of an image, in the order the reader reads them.
    static constexpr std::size_t kItemsPerBlock = 8 + 64 + 1 + 128;
    static constexpr std::size_t kItemCount = 4 * kItemsPerBlock;

    // Case-insensitive. On failure returns nothing and says why in *why.
    static std::optional<CItemAddress> Parse(std::string_view text, std::string* why = nullptr);
    static const std::vector<CItemAddress>& All();
    // A bank's items as the tree shows them: each group followed by its
    // sounds, then each kit followed by its drums.
    static const std::vector<CItemAddress>& InTreeOrder(std::size_t bank);
    // A group or a kit: what heads its sounds or drums in the tree.
    bool IsHeading() const noexcept { return m_Kind == Kind::Group || m_Kind == Kind::Kit; }

    static CItemAddress Group(std::size_t bank, std::size_t group);
    static CItemAddress Sound(std::size_t bank, std::size_t group, std::size_t sound);
    static CItemAddress Kit(std::size_t bank, std::size_t kit);
    static CItemAddress Drum(std::size_t bank, std::size_t kit, std::size_t drum);

    Kind GetKind() const noexcept { return m_Kind; }
    static const char* KindName(Kind kind);

    // Zero-based indexes into the model.
    std::size_t GetBank() const noexcept { return m_Bank; }
    std::size_t GetMajor() const noexcept { return m_Major; } // group or kit
    std::size_t GetMinor() const noexcept { return m_Minor; } // sound or drum

    // "U1.G3.S8": upper case, numbered from 1.
    std::string ToString() const;
    // Position among All(): a total order that is also file order.
    std::size_t GetIndex() const noexcept;

    // The block that holds the item and the item's fields in the file.
    std::size_t GetBlock() const noexcept;
    std::uint64_t GetNameOffset() const noexcept;
    std::size_t GetNameWidth() const noexcept;
    // The parameter block; a group has none (size 0).
    std::uint64_t GetDataOffset() const noexcept;
    std::size_t GetDataSize() const noexcept;

    CString& NameIn(CBankArray& banks) const;
    const CString& NameIn(const CBankArray& banks) const;

    bool operator==(const CItemAddress& other) const noexcept {
        return GetIndex() == other.GetIndex();
    }

private:
    CItemAddress(Kind kind, std::size_t bank, std::size_t major, std::size_t minor)
        : m_Kind(kind), m_Bank(bank), m_Major(major), m_Minor(minor) {}

    Kind m_Kind;
    std::size_t m_Bank;
    std::size_t m_Major;
    std::size_t m_Minor;
};

// Whole records: the name, the parameter block and, for a group or a kit,
// every sound or drum in it. from and to must be of one kind (else
// std::invalid_argument, and nothing changes); source and target may be the
// same banks.
void CopyItem(const CBankArray& source, const CItemAddress& from, CBankArray& target,
              const CItemAddress& to);
// a and b must be of one kind, as for CopyItem; an item swapped with itself
// stays as it is.
void SwapItems(CBankArray& banks, const CItemAddress& a, const CItemAddress& b);
