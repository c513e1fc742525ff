// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Object.h"
#include "base/String.h"
#include "model/Drum.h"

#include <array>
#include <cstddef>

// One drum kit.
// Copy and swap take every value member listed in Values() (model/ItemAddress.cpp):
// a member added here goes there too.
class CKit : public CObject {
public:
    static constexpr std::size_t kDataSize = 392;
    static constexpr std::size_t kDrumCount = 128;
    CKit();
    ~CKit() override;

    std::array<unsigned char, kDataSize> m_KitData; // opaque parameter block
    std::array<CDrum, kDrumCount> m_Drums;
    CString m_Name;
};
