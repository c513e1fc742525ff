// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Object.h"
#include "base/String.h"
#include "model/Group.h"
#include "model/Kit.h"

#include <array>
#include <cstddef>

// One user bank. A document holds kBankCount of them, in place, for its life.
inline constexpr std::size_t kBankCount = 2;

class CBank;
using CBankArray = std::array<CBank, kBankCount>;

class CBank : public CObject {
public:
    static constexpr std::size_t kKitCount = 2;
    static constexpr std::size_t kGroupCount = 16;
    CBank();
    ~CBank() override;

    std::array<CKit, kKitCount> m_Kits;
    std::array<CGroup, kGroupCount> m_Groups;
    CString m_Name; // never shown, never stored: stays empty
};
