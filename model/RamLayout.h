// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/Bank.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Where every record lies in a file: the image reader and writer and each
// item's own offsets (CItemAddress) read the one table.
// The sound RAM image: four blocks of 64 KiB, two per bank. Each block holds
// eight groups with their sounds and one kit with its drums; the last 152
// bytes of every block lie outside the layout and are never touched.
namespace RamLayout {

inline constexpr std::size_t kBlockCount = 4;
inline constexpr std::size_t kBlocksPerBank = kBlockCount / kBankCount;
inline constexpr std::size_t kGroupsPerBlock = CBank::kGroupCount / kBlocksPerBank;
inline constexpr std::uint64_t kBlockSize = 0x10000;
inline constexpr std::size_t kBlockUsed = 0xFF68;

inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kNameWidth = 16;     // groups, sounds, kits
inline constexpr std::size_t kDrumNameWidth = 13; // drums

inline constexpr std::size_t kGroupNamesOffset = 0x0010;
inline constexpr std::size_t kSoundsOffset = 0x0090;
inline constexpr std::size_t kSoundRecordSize = kNameWidth + CSound::kDataSize;
inline constexpr std::size_t kKitNameOffset = 0xB2D0;
inline constexpr std::size_t kKitDataOffset = kKitNameOffset + kNameWidth;
inline constexpr std::size_t kDrumsOffset = 0xB468;
inline constexpr std::size_t kDrumRecordSize = kDrumNameWidth + CDrum::kDataSize;

// A complete image ends where block 3's layout ends; the full 4 x 64 KiB is
// equally valid.
inline constexpr std::uint64_t kImageMinSize = (kBlockCount - 1) * kBlockSize + kBlockUsed;
inline constexpr std::uint64_t kImageFullSize = kBlockCount * kBlockSize;

inline constexpr std::array<std::string_view, kBlockCount> kBlockHeaders = {
    "QOR SOUND RAM S0", "QOR SOUND RAM S1", "QOR SOUND RAM S2", "QOR SOUND RAM S3"};

static_assert(kSoundsOffset == kGroupNamesOffset + kGroupsPerBlock * kNameWidth);
static_assert(kKitNameOffset ==
              kSoundsOffset + kGroupsPerBlock * CGroup::kSoundCount * kSoundRecordSize);
static_assert(kDrumsOffset == kKitDataOffset + CKit::kDataSize);
static_assert(kBlockUsed == kDrumsOffset + CKit::kDrumCount * kDrumRecordSize);
static_assert(kImageMinSize == 261992);

} // namespace RamLayout
