// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

// What the image reader and writer need of a file: read, write and an absolute
// seek. Every failure is a CFileException; a short read is not a failure.
class CByteStream {
public:
    virtual ~CByteStream() = default;

    // Reads up to count bytes; returns how many arrived (fewer or none at the end).
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Writes all count bytes or throws.
    virtual void Write(const void* buffer, std::size_t count) = 0;
    // Sets the position from the start. Past the end is allowed: a later
    // write there leaves a zero-filled gap.
    virtual void Seek(std::uint64_t offset) = 0;
};
