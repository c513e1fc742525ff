// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Object.h"
#include "base/String.h"

#include <array>
#include <cstddef>

// One drum of a kit.
// Copy and swap take every value member listed in Values() (model/ItemAddress.cpp):
// a member added here goes there too.
class CDrum : public CObject {
public:
    static constexpr std::size_t kDataSize = 137;
    CDrum();
    ~CDrum() override;

    std::array<unsigned char, kDataSize> m_DrumData; // opaque parameter block
    CString m_Name;
};
