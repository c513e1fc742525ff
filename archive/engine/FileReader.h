// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "document/core/RamImage.h"
#include "framework/core/File.h"
#include "framework/core/PageBuffer.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <sys/stat.h>
#include <vector>

// Opens path for reading without ever waiting: anything but a regular file
// (a FIFO, socket or device) is refused as "not a regular file", a folder as
// a directory. With pipes, a pipe or FIFO is taken too and left blocking, so
// its reads wait for the writer. The descriptor goes into file, which closes
// it; st is filled from it. Throws CFileException.
void OpenRegularFile(CFile& file, const std::string& path, struct stat& st, bool pipes = false);

// Reads the start of files into one buffer it keeps between files, so
// scanning an archive costs one open and one read per file and no
// allocation, whatever the files' sizes. Not for sharing between threads:
// give each worker its own.
class CFileReader {
public:
    // Up to limit bytes from the start of the file, valid until the next
    // Read; by default everything the layout covers. Throws CFileException.
    std::span<const std::uint8_t> Read(const std::string& path,
                                       std::size_t limit = RamLayout::kImageFullSize);
    // The whole length of the file last read, also past the limit.
    std::uint64_t GetLength() const noexcept { return m_Length; }

private:
    CPageBuffer m_Buffer;
    std::uint64_t m_Length = 0;
};
