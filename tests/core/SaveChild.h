// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the save child changes after loading, before it saves: the tests
// build the image it should leave from the same edit.

#include "model/Bank.h"

inline void ApplyChildEdit(CBankArray& banks) {
    banks[0].m_Groups[0].m_Name = "Saved by child";
    banks[1].m_Groups[15].m_Sounds[7].m_SoundData.fill(0xA5);
    banks[1].m_Kits[1].m_Drums[127].m_Name = "Last drum";
}
