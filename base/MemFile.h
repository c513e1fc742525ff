// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/ByteStream.h"

#include <cstdint>
#include <vector>

// A growable in-memory stream, for driving the stream reader and writer
// without a file (the fuzzer feeds them short input through one).
class CMemFile : public CByteStream {
public:
    CMemFile() = default;
    explicit CMemFile(std::vector<std::uint8_t> bytes) : m_Bytes(std::move(bytes)) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    void Seek(std::uint64_t offset) override;

    std::uint64_t GetPosition() const noexcept { return m_Position; }
    const std::vector<std::uint8_t>& Bytes() const noexcept { return m_Bytes; }
    std::vector<std::uint8_t> Detach() noexcept;

private:
    std::vector<std::uint8_t> m_Bytes;
    std::uint64_t m_Position = 0;
};
