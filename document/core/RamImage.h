// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/ByteStream.h"
#include "model/Bank.h"
#include "model/RamLayout.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Reads an image into the banks field by field, in file order, from the
// stream's current position (offset 0). Headers are not examined. A stream
// that ends early leaves fields as the short reads leave them; callers that
// must not see that load through LoadImageFile.
void ReadRamImage(CByteStream& file, CBankArray& banks);
// The same from a complete image in memory; fewer than kImageMinSize bytes
// throw std::length_error and change nothing.
void ReadCompleteRamImage(std::span<const std::uint8_t> bytes, CBankArray& banks);

// Writes the banks in the image layout from offset 0. Gaps outside the layout
// are skipped by seeking, so an existing file keeps them and its length.
void WriteRamImage(CByteStream& file, const CBankArray& banks);
// The same into a complete image in memory; fewer than kImageMinSize bytes
// throw std::length_error and change nothing.
void WriteCompleteRamImage(std::span<std::uint8_t> bytes, const CBankArray& banks);
