#pragma once

#include "framework/Object.h"
#include "framework/String.h"

#include <array>
#include <cstddef>

// One drum of a kit.
class CDrum : public CObject {
public:
    static constexpr std::size_t kDataSize = 137;
    CDrum();
    ~CDrum() override;

    std::array<unsigned char, kDataSize> m_DrumData; // opaque parameter block
    CString m_Name;
};
