// Arbitrary bytes through the loader, then written back over themselves and
// loaded again. Every check aborts, so a logic fault is reported as a crash
// just like a memory fault.

#include "document/ImageFile.h"
#include "document/RamImage.h"
#include "framework/MemFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "load fuzzer: %s\n", what);
        std::abort();
    }
}

bool SameName(const CString& a, const CString& b, std::size_t width) {
    return a == b && a.size() <= width && a.find('\0') == CString::npos;
}

// Every stored member equal, and every name one a field can hold.
bool SameStored(const CBankArray& a, const CBankArray& b) {
    for (std::size_t k = 0; k < a.size(); ++k) {
        for (std::size_t g = 0; g < CBank::kGroupCount; ++g) {
            const CGroup& ga = a[k].m_Groups[g];
            const CGroup& gb = b[k].m_Groups[g];
            if (!SameName(ga.m_Name, gb.m_Name, RamLayout::kNameWidth))
                return false;
            for (std::size_t s = 0; s < CGroup::kSoundCount; ++s)
                if (!SameName(ga.m_Sounds[s].m_Name, gb.m_Sounds[s].m_Name,
                              RamLayout::kNameWidth) ||
                    ga.m_Sounds[s].m_SoundData != gb.m_Sounds[s].m_SoundData)
                    return false;
        }
        for (std::size_t h = 0; h < CBank::kKitCount; ++h) {
            const CKit& ka = a[k].m_Kits[h];
            const CKit& kb = b[k].m_Kits[h];
            if (!SameName(ka.m_Name, kb.m_Name, RamLayout::kNameWidth) ||
                ka.m_KitData != kb.m_KitData)
                return false;
            for (std::size_t d = 0; d < CKit::kDrumCount; ++d)
                if (!SameName(ka.m_Drums[d].m_Name, kb.m_Drums[d].m_Name,
                              RamLayout::kDrumNameWidth) ||
                    ka.m_Drums[d].m_DrumData != kb.m_Drums[d].m_DrumData)
                    return false;
        }
        if (!a[k].m_Name.empty() || !b[k].m_Name.empty())
            return false;
    }
    return true;
}

// What a write-back must leave: the input with the four fixed headers and
// every name field zeroed after its first zero byte; nothing else changes.
Bytes ExpectedWriteBack(Bytes bytes) {
    using namespace RamLayout;
    auto clean = [&](std::size_t at, std::size_t width) {
        auto* first = bytes.data() + at;
        std::fill(std::find(first, first + width, 0), first + width, 0);
    };
    for (std::size_t n = 0; n < kBlockCount; ++n) {
        const std::size_t base = n * kBlockSize;
        std::memcpy(bytes.data() + base, kBlockHeaders[n].data(), kHeaderSize);
        for (std::size_t i = 0; i < kGroupsPerBlock; ++i)
            clean(base + kGroupNamesOffset + i * kNameWidth, kNameWidth);
        for (std::size_t r = 0; r < kGroupsPerBlock * CGroup::kSoundCount; ++r)
            clean(base + kSoundsOffset + r * kSoundRecordSize, kNameWidth);
        clean(base + kKitNameOffset, kNameWidth);
        for (std::size_t d = 0; d < CKit::kDrumCount; ++d)
            clean(base + kDrumsOffset + d * kDrumRecordSize, kDrumNameWidth);
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto fresh = std::make_unique<CBankArray>();
    const Bytes bytes(data, data + size);
    auto banks = std::make_unique<CBankArray>();
    try {
        LoadImageBytes("fuzz input", bytes, *banks);
    } catch (const CFileException& e) {
        Check(size < RamLayout::kImageMinSize, "a complete image was refused");
        Check(e.GetOperation() == CFileException::Operation::Format, "refusal is not Format");
        Check(SameStored(*banks, *fresh), "a refused image changed the banks");
        // The reader on its own takes short input as the short reads leave it.
        CMemFile memory(bytes);
        ReadRamImage(memory, *banks);
        return 0;
    }
    Check(size >= RamLayout::kImageMinSize, "a short image was loaded");

    const Bytes composed = ComposeImage(bytes, *banks);
    Check(composed == ExpectedWriteBack(bytes), "write-back changed bytes it must keep");

    auto again = std::make_unique<CBankArray>();
    LoadImageBytes("write-back", composed, *again);
    Check(SameStored(*banks, *again), "write-back reads differently");
    Check(ComposeImage(composed, *again) == composed, "second write-back differs");
    return 0;
}
