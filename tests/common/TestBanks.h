// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Banks and images for every test, gtest and Qt Test alike: random models,
// images with noise outside the layout, and a comparison of two models that
// names the first difference. Standard C++ and the core only, so helper
// programs (the save child) can use it too.

#include "document/core/ImageFile.h"
#include "document/core/RamImage.h"
#include "model/Bank.h"
#include "tests/common/TestFiles.h"

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace qortest {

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

enum class Names {
    Any,       // 0 to 20 non-zero bytes, high and control bytes included, some too long
    Printable, // 1 to the field's width of printable Latin-1, as the tool accepts them
    Tagged,    // "G7.0.3": seed, bank and index, so two seeds differ in every name
};

// Every name and block of both banks from seed; blocks are random bytes.
inline void FillRandom(CBankArray& banks, std::uint32_t seed, Names names = Names::Any) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> any(0, 255);
    auto name = [&](char kind, std::size_t bank, std::size_t index, int width) {
        if (names == Names::Tagged)
            return kind + std::to_string(seed) + "." + std::to_string(bank) + "." +
                   std::to_string(index);
        const bool printable = names == Names::Printable;
        std::uniform_int_distribution<int> length(printable ? 1 : 0, printable ? width : 20);
        CString s(static_cast<std::size_t>(length(rng)), ' ');
        for (char& c : s) {
            int v;
            do
                v = any(rng);
            while (printable ? v < 0x20 || (v >= 0x7F && v < 0xA0) : v == 0);
            c = static_cast<char>(v);
        }
        return s;
    };
    auto fill = [&](auto& block) {
        for (auto& b : block)
            b = static_cast<unsigned char>(any(rng));
    };
    for (std::size_t b = 0; b < banks.size(); ++b) {
        CBank& bank = banks[b];
        for (std::size_t g = 0; g < bank.m_Groups.size(); ++g) {
            CGroup& group = bank.m_Groups[g];
            group.m_Name = name('G', b, g, 16);
            for (std::size_t s = 0; s < group.m_Sounds.size(); ++s) {
                group.m_Sounds[s].m_Name = name('S', b, g * CGroup::kSoundCount + s, 16);
                fill(group.m_Sounds[s].m_SoundData);
            }
        }
        for (std::size_t k = 0; k < bank.m_Kits.size(); ++k) {
            CKit& kit = bank.m_Kits[k];
            kit.m_Name = name('K', b, k, 16);
            fill(kit.m_KitData);
            for (std::size_t d = 0; d < kit.m_Drums.size(); ++d) {
                kit.m_Drums[d].m_Name = name('D', b, k * CKit::kDrumCount + d, 13);
                fill(kit.m_Drums[d].m_DrumData);
            }
        }
    }
}

// The bytes of an image of these banks over size random bytes, so bytes
// outside the layout are noise a writer must not touch.
inline Bytes ImageBytes(const CBankArray& banks, std::size_t size = RamLayout::kImageMinSize,
                        std::uint32_t seed = 7) {
    return ComposeImage(RandomBytes(size, seed), banks);
}

// A full 4 x 64 KiB image of seed's tagged banks.
inline Bytes FullImage(std::uint32_t seed) {
    auto banks = NewBanks();
    FillRandom(*banks, seed, Names::Tagged);
    return ImageBytes(*banks, RamLayout::kImageFullSize, seed + 1000);
}

// A name for a failure message: control and high bytes as \xNN.
inline std::string Printable(const CString& name) {
    std::string out;
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// Every name of the banks with the width of its field: 16, 13 for drums.
template <typename Visit> void ForEachName(const CBankArray& banks, Visit visit) {
    for (const CBank& bank : banks) {
        for (const CGroup& group : bank.m_Groups) {
            visit(group.m_Name, RamLayout::kNameWidth);
            for (const CSound& sound : group.m_Sounds)
                visit(sound.m_Name, RamLayout::kNameWidth);
        }
        for (const CKit& kit : bank.m_Kits) {
            visit(kit.m_Name, RamLayout::kNameWidth);
            for (const CDrum& drum : kit.m_Drums)
                visit(drum.m_Name, RamLayout::kDrumNameWidth);
        }
    }
}

// Where two models first differ in a stored member, or "" when they agree.
// With cutNames, names count as equal when they agree in what their field
// keeps. The place is only spelled out for a difference, so the fuzzer can
// afford it on every input.
inline std::string BanksDiffer(const CBankArray& a, const CBankArray& b, bool cutNames = false) {
    auto same = [cutNames](const CString& x, const CString& y, std::size_t width) {
        return cutNames ? x.substr(0, width) == y.substr(0, width) : x == y;
    };
    auto names = [](const CString& x, const CString& y) {
        return " name '" + Printable(x) + "' vs '" + Printable(y) + "'";
    };
    for (std::size_t k = 0; k < a.size(); ++k) {
        auto bank = [k] { return "bank " + std::to_string(k); };
        if (a[k].m_Name != b[k].m_Name)
            return bank() + names(a[k].m_Name, b[k].m_Name);
        for (std::size_t g = 0; g < CBank::kGroupCount; ++g) {
            const CGroup& ga = a[k].m_Groups[g];
            const CGroup& gb = b[k].m_Groups[g];
            auto group = [&] { return bank() + " group " + std::to_string(g); };
            if (!same(ga.m_Name, gb.m_Name, RamLayout::kNameWidth))
                return group() + names(ga.m_Name, gb.m_Name);
            for (std::size_t s = 0; s < CGroup::kSoundCount; ++s) {
                const CSound& sa = ga.m_Sounds[s];
                const CSound& sb = gb.m_Sounds[s];
                auto sound = [&] { return group() + " sound " + std::to_string(s); };
                if (!same(sa.m_Name, sb.m_Name, RamLayout::kNameWidth))
                    return sound() + names(sa.m_Name, sb.m_Name);
                if (sa.m_SoundData != sb.m_SoundData)
                    return sound() + " block";
            }
        }
        for (std::size_t h = 0; h < CBank::kKitCount; ++h) {
            const CKit& ka = a[k].m_Kits[h];
            const CKit& kb = b[k].m_Kits[h];
            auto kit = [&] { return bank() + " kit " + std::to_string(h); };
            if (!same(ka.m_Name, kb.m_Name, RamLayout::kNameWidth))
                return kit() + names(ka.m_Name, kb.m_Name);
            if (ka.m_KitData != kb.m_KitData)
                return kit() + " block";
            for (std::size_t d = 0; d < CKit::kDrumCount; ++d) {
                const CDrum& da = ka.m_Drums[d];
                const CDrum& db = kb.m_Drums[d];
                auto drum = [&] { return kit() + " drum " + std::to_string(d); };
                if (!same(da.m_Name, db.m_Name, RamLayout::kDrumNameWidth))
                    return drum() + names(da.m_Name, db.m_Name);
                if (da.m_DrumData != db.m_DrumData)
                    return drum() + " block";
            }
        }
    }
    return {};
}

} // namespace qortest
