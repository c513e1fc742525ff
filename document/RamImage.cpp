#include "document/RamImage.h"

#include <cstring>

using namespace RamLayout;

namespace {

// Scratch fields one byte wider than the name field, the last byte always
// zero, so a field without a zero byte still gives a name of full width.
template <std::size_t Width> struct NameScratch {
    char bytes[Width + 1];
    NameScratch() {
        std::memset(bytes, 'x', Width);
        bytes[Width] = '\0';
    }
    void ReadInto(CByteStream& file, CString& name) {
        file.Read(bytes, Width);
        const void* end = std::memchr(bytes, '\0', Width);
        name.assign(bytes, end ? static_cast<const char*>(end) - bytes : Width);
    }
};

template <std::size_t Width> void WriteName(CByteStream& file, const CString& name) {
    char field[Width] = {};
    std::memcpy(field, name.data(), name.size() < Width ? name.size() : Width);
    file.Write(field, Width);
}

} // namespace

void ReadRamImage(CByteStream& file, CBankArray& banks) {
    NameScratch<kNameWidth> name;
    NameScratch<kDrumNameWidth> drumName;
    for (std::size_t n = 0; n < kBlockCount; ++n) {
        CBank& bank = banks[n / kBlocksPerBank];
        const std::size_t h = n % kBlocksPerBank;
        if (n > 0)
            file.Seek(n * kBlockSize);
        CString header;
        name.ReadInto(file, header);
        for (std::size_t i = 0; i < kGroupsPerBlock; ++i)
            name.ReadInto(file, bank.m_Groups[kGroupsPerBlock * h + i].m_Name);
        for (std::size_t i = 0; i < kGroupsPerBlock; ++i) {
            for (CSound& sound : bank.m_Groups[kGroupsPerBlock * h + i].m_Sounds) {
                name.ReadInto(file, sound.m_Name);
                file.Read(sound.m_SoundData.data(), sound.m_SoundData.size());
            }
        }
        CKit& kit = bank.m_Kits[h];
        name.ReadInto(file, kit.m_Name);
        file.Read(kit.m_KitData.data(), kit.m_KitData.size());
        for (CDrum& drum : kit.m_Drums) {
            drumName.ReadInto(file, drum.m_Name);
            file.Read(drum.m_DrumData.data(), drum.m_DrumData.size());
        }
    }
}

void WriteRamImage(CByteStream& file, const CBankArray& banks) {
    for (std::size_t n = 0; n < kBlockCount; ++n) {
        const CBank& bank = banks[n / kBlocksPerBank];
        const std::size_t h = n % kBlocksPerBank;
        if (n > 0)
            file.Seek(n * kBlockSize);
        file.Write(kBlockHeaders[n].data(), kHeaderSize);
        for (std::size_t i = 0; i < kGroupsPerBlock; ++i)
            WriteName<kNameWidth>(file, bank.m_Groups[kGroupsPerBlock * h + i].m_Name);
        for (std::size_t i = 0; i < kGroupsPerBlock; ++i) {
            for (const CSound& sound : bank.m_Groups[kGroupsPerBlock * h + i].m_Sounds) {
                WriteName<kNameWidth>(file, sound.m_Name);
                file.Write(sound.m_SoundData.data(), sound.m_SoundData.size());
            }
        }
        const CKit& kit = bank.m_Kits[h];
        WriteName<kNameWidth>(file, kit.m_Name);
        file.Write(kit.m_KitData.data(), kit.m_KitData.size());
        for (const CDrum& drum : kit.m_Drums) {
            WriteName<kDrumNameWidth>(file, drum.m_Name);
            file.Write(drum.m_DrumData.data(), drum.m_DrumData.size());
        }
    }
}
