/*
 * Builds test data that depends on nothing but a seed number, so a test and a separate process can
 * each make the same banks without passing them along. FillBanks turns the seed into names and
 * parameter bytes, FullImage composes those banks over seeded noise, and the two file helpers
 * carry bytes to and from disk. CompareBanks closes a round trip by naming the first field that
 * changed. The functions share no state: the banks they fill, edit or compare belong to the
 * caller.
 */
#pragma once

// Images and banks for the document tests. Standard C++ only: the save child
// program uses it too.

#include "document/ImageFile.h"
#include "model/Bank.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fixture {

// Every name and parameter byte of both banks from seed, so that two seeds
// differ in every field.
inline void FillBanks(CBankArray& banks, unsigned seed) {
    // One generator runs through all the banks, so a block's bytes depend on how many were drawn
    // before it. Reordering the loops below changes the data that a seed gives.
    std::mt19937 random(seed);
    auto fill = [&random](auto& block) {
        for (auto& byte : block)
            byte = static_cast<unsigned char>(random());
    };
    // The dots keep the numbers apart: seed 1 with bank 1 starts "1.1." and cannot be mistaken for
    // seed 11.
    const std::string tag = std::to_string(seed) + ".";
    for (std::size_t b = 0; b < banks.size(); ++b) {
        CBank& bank = banks[b];
        const std::string bankTag = tag + std::to_string(b) + ".";
        for (std::size_t g = 0; g < bank.m_Groups.size(); ++g) {
            CGroup& group = bank.m_Groups[g];
            group.m_Name = "G" + bankTag + std::to_string(g);
            for (std::size_t s = 0; s < group.m_Sounds.size(); ++s) {
                // Numbered through the bank, not the group: seed 7, bank 1, group 2, sound 3 gives
                // "S7.1.19", from 2 * 8 + 3.
                group.m_Sounds[s].m_Name = "S" + bankTag + std::to_string(g * 8 + s);
                fill(group.m_Sounds[s].m_SoundData);
            }
        }
        for (std::size_t k = 0; k < bank.m_Kits.size(); ++k) {
            CKit& kit = bank.m_Kits[k];
            kit.m_Name = "K" + bankTag + std::to_string(k);
            fill(kit.m_KitData);
            for (std::size_t d = 0; d < kit.m_Drums.size(); ++d) {
                kit.m_Drums[d].m_Name = "D" + bankTag + std::to_string(k * 128 + d);
                fill(kit.m_Drums[d].m_DrumData);
            }
        }
    }
}

// Where two sets of banks first differ, or "" when every field is equal.
inline std::string CompareBanks(const CBankArray& a, const CBankArray& b) {
    // The sizes come from a and index b too, so b must be at least as large at each level. A
    // result of "bank 1 sound 15/7 data" also says that bank 0 was equal throughout.
    for (std::size_t n = 0; n < a.size(); ++n) {
        const std::string at = "bank " + std::to_string(n) + " ";
        for (std::size_t g = 0; g < a[n].m_Groups.size(); ++g) {
            const CGroup& x = a[n].m_Groups[g];
            const CGroup& y = b[n].m_Groups[g];
            if (x.m_Name != y.m_Name)
                return at + "group " + std::to_string(g) + " name '" + x.m_Name + "' vs '" +
                       y.m_Name + "'";
            for (std::size_t s = 0; s < x.m_Sounds.size(); ++s) {
                if (x.m_Sounds[s].m_Name != y.m_Sounds[s].m_Name)
                    return at + "sound " + std::to_string(g) + "/" + std::to_string(s) + " name '" +
                           x.m_Sounds[s].m_Name + "' vs '" + y.m_Sounds[s].m_Name + "'";
                if (x.m_Sounds[s].m_SoundData != y.m_Sounds[s].m_SoundData)
                    return at + "sound " + std::to_string(g) + "/" + std::to_string(s) + " data";
            }
        }
        for (std::size_t k = 0; k < a[n].m_Kits.size(); ++k) {
            const CKit& x = a[n].m_Kits[k];
            const CKit& y = b[n].m_Kits[k];
            if (x.m_Name != y.m_Name)
                return at + "kit " + std::to_string(k) + " name '" + x.m_Name + "' vs '" +
                       y.m_Name + "'";
            if (x.m_KitData != y.m_KitData)
                return at + "kit " + std::to_string(k) + " data";
            for (std::size_t d = 0; d < x.m_Drums.size(); ++d) {
                if (x.m_Drums[d].m_Name != y.m_Drums[d].m_Name)
                    return at + "drum " + std::to_string(k) + "/" + std::to_string(d) + " name";
                if (x.m_Drums[d].m_DrumData != y.m_Drums[d].m_DrumData)
                    return at + "drum " + std::to_string(k) + "/" + std::to_string(d) + " data";
            }
        }
    }
    return {};
}

inline std::vector<std::uint8_t> RandomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// A full 4 x 64 KiB image of seed's banks whose bytes outside the layout are
// noise, so a writer that touches them is caught.
inline std::vector<std::uint8_t> FullImage(unsigned seed) {
    CBankArray banks;
    FillBanks(banks, seed);
    // 0x40000 is 4 x 65536. With the same seed the noise would begin with the very bytes FillBanks
    // drew for its first block, so it gets a seed of its own.
    return ComposeImage(RandomBytes(0x40000, seed + 1000), banks);
}

inline std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // The stream buffers its output, so a write error may show only at the flush. A failed open
    // has already set the fail state and gives false as well.
    return static_cast<bool>(out.flush());
}

// What the save child changes after loading, before it saves.
inline void ApplyChildEdit(CBankArray& banks) {
    banks[0].m_Groups[0].m_Name = "Saved by child";
    banks[1].m_Groups[15].m_Sounds[7].m_SoundData.fill(0xA5);
    banks[1].m_Kits[1].m_Drums[127].m_Name = "Last drum";
}

} // namespace fixture
