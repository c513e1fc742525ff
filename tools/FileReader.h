#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Reads whole files into one buffer it keeps between files, so scanning an
// archive costs one open and one read per file and no allocation. Not for
// sharing between threads: give each worker its own.
class CFileReader {
public:
    // The file's bytes, valid until the next Read. Throws CFileException;
    // a directory is refused as such.
    std::span<const std::uint8_t> Read(const std::string& path);

private:
    std::vector<std::uint8_t> m_Buffer;
};
