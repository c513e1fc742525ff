// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Object.h"
#include "base/String.h"
#include "model/Sound.h"

#include <array>
#include <cstddef>

// One group of eight sounds.
// Copy and swap take every value member listed in Values() (model/ItemAddress.cpp):
// a member added here goes there too.
class CGroup : public CObject {
public:
    static constexpr std::size_t kSoundCount = 8;
    CGroup();
    ~CGroup() override;

    std::array<CSound, kSoundCount> m_Sounds;
    CString m_Name;
};
