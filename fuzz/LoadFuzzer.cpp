// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes through the loader, then written back over themselves and
// loaded again. Every check aborts, so a logic fault is reported as a crash
// just like a memory fault.

#include "document/core/ImageFile.h"
#include "document/core/RamImage.h"
#include "base/MemFile.h"
#include "tests/common/TestBanks.h"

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

// Every stored member equal, and every name one a field can hold.
bool SameStored(const CBankArray& a, const CBankArray& b) {
    bool holdable = a[0].m_Name.empty() && a[1].m_Name.empty();
    qortest::ForEachName(a, [&holdable](const CString& name, std::size_t width) {
        holdable = holdable && name.size() <= width && name.find('\0') == CString::npos;
    });
    return holdable && qortest::BanksDiffer(a, b).empty();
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
