#pragma once

#include "framework/Object.h"
#include "framework/String.h"
#include "model/Sound.h"

#include <array>
#include <cstddef>

// One group of eight sounds.
class CGroup : public CObject {
public:
    static constexpr std::size_t kSoundCount = 8;
    CGroup();
    ~CGroup() override;

    std::array<CSound, kSoundCount> m_Sounds;
    CString m_Name;
};
