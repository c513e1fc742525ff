// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/ItemAddress.h"
#include "model/ItemName.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Names and blocks read straight from an image's bytes, without building the
// model: what find, verify and diff need, at the cost of a pointer.
class CImageView {
public:
    explicit CImageView(std::span<const std::uint8_t> bytes) : m_Bytes(bytes) {}

    std::uint64_t GetSize() const noexcept { return m_Bytes.size(); }
    bool Holds(std::uint64_t offset, std::size_t size) const noexcept {
        return offset + size <= m_Bytes.size();
    }
    std::string_view Bytes(std::uint64_t offset, std::size_t size) const noexcept {
        return {reinterpret_cast<const char*>(m_Bytes.data()) + offset, size};
    }

    // The whole name field, and the name as the reader sees it (up to the
    // first zero byte). The item must lie inside the bytes.
    std::string_view NameField(const CItemAddress& item) const noexcept {
        return Bytes(item.GetNameOffset(), item.GetNameWidth());
    }
    std::string_view Name(const CItemAddress& item) const noexcept {
        return ItemName::InField(NameField(item));
    }
    std::string_view Data(const CItemAddress& item) const noexcept {
        return Bytes(item.GetDataOffset(), item.GetDataSize());
    }

private:
    std::span<const std::uint8_t> m_Bytes;
};
