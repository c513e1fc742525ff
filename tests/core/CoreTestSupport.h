#pragma once

// Helpers shared by the core tests: a temporary folder, real files, random
// models and images, and byte-exact comparison of two models.

#include "document/ImageFile.h"
#include "document/RamImage.h"
#include "framework/MemFile.h"
#include "model/Bank.h"
#include "tests/common/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace coretest {

using qortest::Bytes;
using qortest::NewBanks;
using qortest::ReadFileBytes;
using qortest::SameBytes;
using qortest::TempDir;
using qortest::WriteFileBytes;

inline bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Random bytes; zeroPercent of them zero, so name fields end at varied places.
inline Bytes RandomBytes(std::size_t size, std::uint32_t seed, int zeroPercent = 5) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<int> percent(0, 99);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = percent(rng) < zeroPercent ? 0 : static_cast<std::uint8_t>(byte(rng));
    return bytes;
}

// Names of 0 to 20 non-zero bytes (high bytes included) and random blocks, so
// every field differs from every other.
inline void FillRandom(CBankArray& banks, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> length(0, 20);
    std::uniform_int_distribution<int> nonZero(1, 255);
    std::uniform_int_distribution<int> any(0, 255);
    auto name = [&] {
        CString s(static_cast<std::size_t>(length(rng)), '\0');
        for (char& c : s)
            c = static_cast<char>(nonZero(rng));
        return s;
    };
    auto fill = [&](auto& block) {
        for (auto& b : block)
            b = static_cast<unsigned char>(any(rng));
    };
    for (CBank& bank : banks) {
        for (CGroup& group : bank.m_Groups) {
            group.m_Name = name();
            for (CSound& sound : group.m_Sounds) {
                sound.m_Name = name();
                fill(sound.m_SoundData);
            }
        }
        for (CKit& kit : bank.m_Kits) {
            kit.m_Name = name();
            fill(kit.m_KitData);
            for (CDrum& drum : kit.m_Drums) {
                drum.m_Name = name();
                fill(drum.m_DrumData);
            }
        }
    }
}

// The layout as WriteRamImage puts it into an empty stream.
inline Bytes WriteToMemory(const CBankArray& banks) {
    CMemFile memory;
    WriteRamImage(memory, banks);
    return memory.Detach();
}

inline void ReadFromMemory(const Bytes& bytes, CBankArray& banks) {
    CMemFile memory(bytes);
    ReadRamImage(memory, banks);
}

// The name a field of this width stores and gives back.
inline CString Cut(const CString& name, std::size_t width) {
    return name.substr(0, width);
}

// Every stored member of a against b; the first difference is named.
inline ::testing::AssertionResult SameModel(const CBankArray& a, const CBankArray& b,
                                            bool cutNames = false) {
    auto name = [&](const CString& s, std::size_t width) { return cutNames ? Cut(s, width) : s; };
    for (std::size_t k = 0; k < 2; ++k) {
        const std::string bank = "bank " + std::to_string(k);
        if (a[k].m_Name != b[k].m_Name)
            return ::testing::AssertionFailure() << bank << " name";
        for (std::size_t g = 0; g < 16; ++g) {
            const CGroup& ga = a[k].m_Groups[g];
            const CGroup& gb = b[k].m_Groups[g];
            const std::string group = bank + " group " + std::to_string(g);
            if (name(ga.m_Name, 16) != name(gb.m_Name, 16))
                return ::testing::AssertionFailure() << group << " name";
            for (std::size_t s = 0; s < 8; ++s) {
                const std::string sound = group + " sound " + std::to_string(s);
                if (name(ga.m_Sounds[s].m_Name, 16) != name(gb.m_Sounds[s].m_Name, 16))
                    return ::testing::AssertionFailure() << sound << " name";
                if (ga.m_Sounds[s].m_SoundData != gb.m_Sounds[s].m_SoundData)
                    return ::testing::AssertionFailure() << sound << " block";
            }
        }
        for (std::size_t h = 0; h < 2; ++h) {
            const CKit& ka = a[k].m_Kits[h];
            const CKit& kb = b[k].m_Kits[h];
            const std::string kit = bank + " kit " + std::to_string(h);
            if (name(ka.m_Name, 16) != name(kb.m_Name, 16))
                return ::testing::AssertionFailure() << kit << " name";
            if (ka.m_KitData != kb.m_KitData)
                return ::testing::AssertionFailure() << kit << " block";
            for (std::size_t d = 0; d < 128; ++d) {
                const std::string drum = kit + " drum " + std::to_string(d);
                if (name(ka.m_Drums[d].m_Name, 13) != name(kb.m_Drums[d].m_Name, 13))
                    return ::testing::AssertionFailure() << drum << " name";
                if (ka.m_Drums[d].m_DrumData != kb.m_Drums[d].m_DrumData)
                    return ::testing::AssertionFailure() << drum << " block";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace coretest
