// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/Drum.h"

CDrum::CDrum() {
    // The image reader fills the block; zeros until then.
    m_DrumData.fill(0);
}

CDrum::~CDrum() = default;
