// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "document/core/RamImage.h"
#include "base/File.h"
#include "base/PageBuffer.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

// Opens path for reading without ever waiting: anything but a regular file
// (a FIFO, socket or device) is refused as "not a regular file", a folder as
// a directory. With pipes, a pipe or FIFO is taken too and left blocking, so
// its reads wait for the writer; for a FIFO no writer has opened yet, this
// waits until one has written or closed it. The descriptor goes into file,
// which closes it; st is filled from it. Throws CFileException.
void OpenRegularFile(CFile& file, const std::string& path, struct stat& st, bool pipes = false);

// Reads the start of files into one buffer it keeps between files, so
// scanning an archive costs one open, one read and one close per file and no
// allocation, whatever the files' sizes. Not for sharing between threads:
// give each worker its own.
class CFileReader {
public:
    // Up to limit bytes from the start of the file, valid until the next
    // Read; by default everything the layout covers. A file the caller
    // already knows to be a regular one is not asked for its type unless its
    // read says something is amiss. Throws CFileException.
    std::span<const std::uint8_t> Read(const std::string& path,
                                       std::size_t limit = RamLayout::kImageFullSize,
                                       bool knownRegular = false);
    // The whole length of the file last read, also past the limit.
    std::uint64_t GetLength() const noexcept { return m_Length; }
    // The file last read, as (device, inode), when it was asked for them
    // (else zeros).
    std::pair<std::uint64_t, std::uint64_t> GetIdentity() const noexcept { return m_Identity; }
    // The file last read as fstat described it, when it was asked for its
    // type (else null).
    const struct stat* GetStat() const noexcept { return m_Identity.second ? &m_Stat : nullptr; }
    // Ask for the first page on its own, then the rest: from a cold disk
    // the kernel's read-ahead grows while the rest is asked for, which
    // answers sooner for a few thousand files, later for many more. Given
    // up for the files after the first when that one is in memory whole.
    void SetFirstPageFirst(bool first) noexcept {
        m_FirstPageFirst = first;
        m_CacheChecked = false;
    }

private:
    CPageBuffer m_Buffer;
    std::uint64_t m_Length = 0;
    std::pair<std::uint64_t, std::uint64_t> m_Identity{};
    struct stat m_Stat {};
    bool m_FirstPageFirst = false;
    bool m_CacheChecked = false; // whether the first file was looked for in memory
};
