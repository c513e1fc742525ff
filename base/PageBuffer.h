// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <sys/mman.h>
#include <utility>

// A buffer for read(2) to fill, starting on a page boundary. The kernel
// copies a file into a buffer that starts just past a boundary (where a plain
// allocation of this size lands) several times slower than into one on it.
// Its pages are mapped when it is made, in one go rather than one fault per
// page during the read. The contents start out zero and are not kept when
// it grows.
class CPageBuffer {
public:
    CPageBuffer() = default;
    explicit CPageBuffer(std::size_t size) { Reserve(size); }
    ~CPageBuffer() { Release(); }
    CPageBuffer(CPageBuffer&& other) noexcept
        : m_pBytes(std::exchange(other.m_pBytes, nullptr)), m_nSize(std::exchange(other.m_nSize, 0)) {}
    CPageBuffer& operator=(CPageBuffer other) noexcept {
        std::swap(m_pBytes, other.m_pBytes);
        std::swap(m_nSize, other.m_nSize);
        return *this;
    }

    std::uint8_t* Get() const noexcept { return m_pBytes; }
    std::size_t GetSize() const noexcept { return m_nSize; }

    // At least size bytes from here on, all of the pages that takes (the
    // mapping has them anyway, and a few bytes more then need no new one);
    // throws std::bad_alloc.
    void Reserve(std::size_t size) {
        if (size <= m_nSize)
            return;
        Release();
        constexpr std::size_t kPage = 4096;
        if (size > SIZE_MAX - kPage)
            throw std::bad_alloc();
        size = (size + kPage - 1) / kPage * kPage;
        void* bytes = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (bytes == MAP_FAILED)
            throw std::bad_alloc();
        m_pBytes = static_cast<std::uint8_t*>(bytes);
        m_nSize = size;
    }

private:
    void Release() noexcept {
        if (m_pBytes)
            ::munmap(m_pBytes, m_nSize);
        m_pBytes = nullptr;
        m_nSize = 0;
    }

    std::uint8_t* m_pBytes = nullptr;
    std::size_t m_nSize = 0;
};
