// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "framework/core/File.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The layout's bytes of one image file, mapped read-only so a scan looks at
// the page cache without copying it. A file cut short while it is mapped, or
// a page the disk fails to deliver, would raise SIGBUS where it is read; a
// guard puts zero pages there instead and Check reports the loss, so a
// result made from such bytes is never passed on as the file's.
//
// The guard knows one mapping per process: map in a process whose only
// scanning thread is the caller (a worker process, or a single-threaded run).
class CMappedImage {
public:
    CMappedImage() = default;
    ~CMappedImage() { Unmap(); }
    CMappedImage(const CMappedImage&) = delete;
    CMappedImage& operator=(const CMappedImage&) = delete;

    // Opens path as carefully as the reader does and maps up to a whole
    // image's bytes of it. Throws CFileException for a file that cannot be
    // opened or is not a complete image; returns false when its file system
    // cannot map it, so the caller reads it instead.
    bool Map(const std::string& path);
    std::span<const std::uint8_t> Bytes() const noexcept { return {m_Start, m_Size}; }
    // Throws CFileException when a byte of the mapping was lost since Map.
    void Check() const;
    void Unmap() noexcept;

private:
    CFile m_File;
    const std::uint8_t* m_Start = nullptr;
    std::size_t m_Size = 0;
    std::size_t m_Mapped = 0; // m_Size up to whole pages
};
