// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/Group.h"

// Starts a group with an empty name; its sounds construct themselves.
CGroup::CGroup() {
    m_Name = "";
}

CGroup::~CGroup() = default;
