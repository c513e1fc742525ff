// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/MemFile.h"

#include <algorithm>
#include <cstring>

// Keeps a byte vector and one position that reads and writes both advance. Seek accepts any
// offset: past the end, a read returns 0 and a write grows the vector.
std::size_t CMemFile::Read(void* buffer, std::size_t count) {
    if (m_Position >= m_Bytes.size())
        return 0;
    std::size_t n = std::min<std::uint64_t>(count, m_Bytes.size() - m_Position);
    std::memcpy(buffer, m_Bytes.data() + m_Position, n);
    m_Position += n;
    return n;
}

void CMemFile::Write(const void* buffer, std::size_t count) {
    std::uint64_t end = m_Position + count;
    if (end > m_Bytes.size())
        m_Bytes.resize(end); // zero-fills any gap left by a seek past the end
    // An empty write may come with a null buffer, which memcpy must not be given.
    if (count)
        std::memcpy(m_Bytes.data() + m_Position, buffer, count);
    m_Position = end;
}

void CMemFile::Seek(std::uint64_t offset) {
    m_Position = offset;
}

std::vector<std::uint8_t> CMemFile::Detach() noexcept {
    m_Position = 0;
    return std::move(m_Bytes);
}
