// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Object.h"
#include "base/String.h"

#include <array>
#include <cstddef>

// One sound of a group.
// Copy and swap take every value member listed in Values() (model/ItemAddress.cpp):
// a member added here goes there too.
class CSound : public CObject {
public:
    static constexpr std::size_t kDataSize = 697;
    CSound();
    ~CSound() override;

    std::array<unsigned char, kDataSize> m_SoundData; // opaque parameter block
    CString m_Name;
};
