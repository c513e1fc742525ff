// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/ItemAddress.h"
#include "model/ItemName.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Quick looks at one name field, 16 bytes at a time, for the archive
// commands: they rule items out so the exact (and slower) rules run only on
// the few that may match or may have something to report. Each look reads
// 17 bytes from the field's start, which every name field of a complete
// image has: more fields or a parameter block always follow it.
namespace NameScan {

inline constexpr std::size_t kReadable = 17;

using Bytes16 = unsigned char __attribute__((vector_size(16)));

inline Bytes16 Load(const std::uint8_t* at) noexcept {
    Bytes16 v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// Bit i set for each byte i where mask is all ones.
inline std::uint32_t Bits(Bytes16 mask) noexcept {
#ifdef __SSE2__
    return static_cast<std::uint32_t>(__builtin_ia32_pmovmskb128((char __attribute__((vector_size(16))))mask));
#else
    std::uint32_t bits = 0;
    for (int i = 0; i < 16; ++i)
        bits |= static_cast<std::uint32_t>(mask[i] >> 7) << i;
    return bits;
#endif
}

// The name's length in a field of width bytes: up to its first zero byte.
inline std::size_t Length(Bytes16 v, std::size_t width) noexcept {
    const std::uint32_t zeros = Bits((Bytes16)(v == 0)) | (1u << width);
    return static_cast<std::size_t>(__builtin_ctz(zeros));
}

// The bytes that fold to each of a pattern's first two bytes: every folded
// byte has one or two, so a look compares instead of folding. Each is held
// in all 16 lanes, so a look at a field compares without spreading it first.
struct Start {
    Bytes16 first[2], second[2];
    std::size_t size; // the whole pattern's
};
inline Start StartOf(std::string_view folded) noexcept {
    Start start{{}, {}, folded.size()};
    for (int k = 0; k < 2; ++k) {
        Bytes16* into = k == 0 ? start.first : start.second;
        const auto c = static_cast<unsigned char>(folded[static_cast<std::size_t>(k)]);
        unsigned char other = c;
        for (int b = 0; b < 256; ++b)
            if (b != c && ItemName::kFold[b] == c)
                other = static_cast<unsigned char>(b);
        into[0] = Bytes16{} + c;
        into[1] = Bytes16{} + other;
    }
    return start;
}

// Whether the name in the field may hold the folded pattern start was made
// of (at least two bytes, as ItemName::kFold folds them): false only when it
// cannot.
inline bool MayHold(const std::uint8_t* field, std::size_t width, const Start& start) noexcept {
    const Bytes16 v = Load(field), w = Load(field + 1);
    const Bytes16 first = (Bytes16)(v == start.first[0]) | (Bytes16)(v == start.first[1]);
    const Bytes16 second = (Bytes16)(w == start.second[0]) | (Bytes16)(w == start.second[1]);
    const std::uint32_t at = Bits((Bytes16)(first & second));
    if (at == 0) // nearly every field of an archive
        return false;
    const std::size_t length = Length(v, width);
    if (start.size > length)
        return false;
    // Only starts that leave room for the whole pattern inside the name.
    return (at & ((1u << (length - start.size + 1)) - 1)) != 0;
}

// The lanes below each count up to 16 set, the rest clear.
inline const std::array<Bytes16, 17>& LanesBelow() {
    static const std::array<Bytes16, 17> masks = [] {
        std::array<Bytes16, 17> out{};
        for (std::size_t n = 0; n < out.size(); ++n)
            for (std::size_t i = 0; i < n; ++i)
                out[n][i] = 0xFF;
        return out;
    }();
    return masks;
}

// No lane set when the field is as a save writes it: no control character
// (C0, DEL, C1) in the name and nothing but zero bytes after it. So a lane
// of the field is set where its byte is a control, or a zero followed
// inside the field by a byte that is not. Without a branch and without
// moving lanes to bits, so a scan can join many fields' answers as lanes
// and look at each field only when the joined lanes are not clear. below
// is LanesBelow().
inline Bytes16 UncleanLanes(const std::uint8_t* field, std::size_t width,
                            const std::array<Bytes16, 17>& below) noexcept {
    using Signed16 = signed char __attribute__((vector_size(16)));
    const Bytes16 v = Load(field), next = Load(field + 1);
    const Bytes16 zero = (Bytes16)(v == 0);
    // Each range by one add and one signed compare: 0x00-0x1F moved onto
    // -128..-97, 0x7F-0x9F onto -128..-96.
    const auto low = (Signed16)(v + 0x80), high = (Signed16)(v + 0x01);
    const Bytes16 control = (Bytes16)((low < -96) | (high < -95)) & ~zero;
    const Bytes16 gap = zero & ~(Bytes16)(next == 0);
    return (control & below[width]) | (gap & below[width - 1]);
}

inline bool IsClean(const std::uint8_t* field, std::size_t width) noexcept {
    return Bits(UncleanLanes(field, width, LanesBelow())) == 0;
}

// Where each item's name field lies, in the order of CItemAddress::All():
// a plain table, so a scan over all of them does no arithmetic per item.
struct Field {
    std::uint32_t offset;
    std::uint32_t width;
};
inline const std::array<Field, CItemAddress::kItemCount>& Fields() {
    static const std::array<Field, CItemAddress::kItemCount> fields = [] {
        std::array<Field, CItemAddress::kItemCount> out{};
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = {static_cast<std::uint32_t>(CItemAddress::All()[i].GetNameOffset()),
                      static_cast<std::uint32_t>(CItemAddress::All()[i].GetNameWidth())};
        return out;
    }();
    return fields;
}

// Whether any of the fields of a complete image is not clean.
template <std::size_t N>
inline bool AnyUnclean(const std::uint8_t* image, const std::array<Field, N>& fields) noexcept {
    const std::array<Bytes16, 17>& below = LanesBelow();
    Bytes16 unclean{};
    for (const Field& field : fields)
        unclean |= UncleanLanes(image + field.offset, field.width, below);
    return Bits(unclean) != 0;
}

} // namespace NameScan
