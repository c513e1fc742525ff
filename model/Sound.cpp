// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/Sound.h"

// A new sound starts with a zeroed parameter block, otherwise left indeterminate.
CSound::CSound() {
    m_SoundData.fill(0);
    m_Name = "";
}

CSound::~CSound() = default;
