// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/Kit.h"

CKit::CKit() {
    // The image reader fills the block; zeros until then.
    m_KitData.fill(0);
}

CKit::~CKit() = default;
