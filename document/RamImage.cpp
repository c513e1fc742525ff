#include "document/RamImage.h"

#include <bit>
#include <cstdint>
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

// Fields through a stream, one read call each, names through the scratch
// fields: what a stream that ends early delivers is kept as the reads leave it.
class StreamSource {
public:
    explicit StreamSource(CByteStream& file) : m_File(file) {}
    void Seek(std::uint64_t offset) { m_File.Seek(offset); }
    void Header() { m_File.Read(m_Name.bytes, kHeaderSize); }
    void Name(CString& name) { m_Name.ReadInto(m_File, name); }
    void DrumName(CString& name) { m_DrumName.ReadInto(m_File, name); }
    void Data(unsigned char* data, std::size_t size) { m_File.Read(data, size); }

private:
    CByteStream& m_File;
    NameScratch<kNameWidth> m_Name;
    NameScratch<kDrumNameWidth> m_DrumName;
};

// Copies a block of at least 16 bytes in 16-byte pieces, which compile to
// vector moves, stored at 16-byte boundaries of the target after the first
// piece. Left to itself the compiler copies these few hundred bytes with a
// string instruction that is several times slower when source and target are
// not aligned alike, as the packed fields of an image never are.
void CopyBlock(unsigned char* to, const std::uint8_t* from, std::size_t size) {
    std::memcpy(to, from, 16);
    std::size_t i = 16 - (reinterpret_cast<std::uintptr_t>(to) & 15);
    for (; i + 16 <= size; i += 16)
        std::memcpy(to + i, from + i, 16);
    std::memcpy(to + size - 16, from + size - 16, 16); // the tail, overlapping
}

// The length of the name in a field of Width bytes: up to its first zero
// byte. Names end at random places, so this looks at eight bytes at a time
// rather than branching on each. At least 16 bytes must be readable from
// field; every name field of a complete image is followed by more fields.
template <std::size_t Width> std::size_t NameLength(const std::uint8_t* field) {
    static_assert(Width > 8 && Width <= 16);
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101;
        constexpr std::uint64_t kHighs = 0x8080808080808080;
        std::uint64_t low, high;
        std::memcpy(&low, field, 8);
        std::memcpy(&high, field + 8, 8);
        // The lowest bit set marks the first zero byte exactly.
        const std::uint64_t lowZeros = (low - kOnes) & ~low & kHighs;
        std::uint64_t highZeros = (high - kOnes) & ~high & kHighs;
        if constexpr (Width < 16)
            highZeros |= std::uint64_t{0x80} << (8 * (Width - 8)); // the field ends there
        const std::size_t inLow = static_cast<std::size_t>(std::countr_zero(lowZeros)) / 8;
        const std::size_t inHigh = 8 + static_cast<std::size_t>(std::countr_zero(highZeros)) / 8;
        return inLow < 8 ? inLow : inHigh;
    } else {
        std::size_t length = 0;
        while (length < Width && field[length] != 0)
            ++length;
        return length;
    }
}

// A complete image in memory: every field is there, so names are taken
// straight from their fields, and nothing is copied twice.
class CompleteSource {
public:
    explicit CompleteSource(const std::uint8_t* bytes) : m_Bytes(bytes), m_At(bytes) {}
    void Seek(std::uint64_t offset) { m_At = m_Bytes + offset; }
    void Header() { m_At += kHeaderSize; }
    void Name(CString& name) { Take<kNameWidth>(name); }
    void DrumName(CString& name) { Take<kDrumNameWidth>(name); }
    void Data(unsigned char* data, std::size_t size) {
        CopyBlock(data, m_At, size);
        m_At += size;
    }

private:
    template <std::size_t Width> void Take(CString& name) {
        // clear + append: the same result as assign, without its general
        // (overlapping) replace path, for names that nearly always fit.
        name.clear();
        name.append(reinterpret_cast<const char*>(m_At), NameLength<Width>(m_At));
        m_At += Width;
    }
    const std::uint8_t* m_Bytes;
    const std::uint8_t* m_At;
};

// Every field in file order.
template <class Source> void ReadImage(Source& source, CBankArray& banks) {
    for (std::size_t n = 0; n < kBlockCount; ++n) {
        CBank& bank = banks[n / kBlocksPerBank];
        const std::size_t h = n % kBlocksPerBank;
        if (n > 0)
            source.Seek(n * kBlockSize);
        source.Header(); // not examined
        for (std::size_t i = 0; i < kGroupsPerBlock; ++i)
            source.Name(bank.m_Groups[kGroupsPerBlock * h + i].m_Name);
        for (std::size_t i = 0; i < kGroupsPerBlock; ++i) {
            for (CSound& sound : bank.m_Groups[kGroupsPerBlock * h + i].m_Sounds) {
                source.Name(sound.m_Name);
                source.Data(sound.m_SoundData.data(), sound.m_SoundData.size());
            }
        }
        CKit& kit = bank.m_Kits[h];
        source.Name(kit.m_Name);
        source.Data(kit.m_KitData.data(), kit.m_KitData.size());
        for (CDrum& drum : kit.m_Drums) {
            source.DrumName(drum.m_Name);
            source.Data(drum.m_DrumData.data(), drum.m_DrumData.size());
        }
    }
}

// Fields out through a stream, one write call each, skipping the gaps by seeking.
class StreamSink {
public:
    explicit StreamSink(CByteStream& file) : m_File(file) {}
    void Seek(std::uint64_t offset) { m_File.Seek(offset); }
    void Put(const void* bytes, std::size_t size) { m_File.Write(bytes, size); }

private:
    CByteStream& m_File;
};

// Fields straight into a buffer that already holds a complete image.
class BufferSink {
public:
    explicit BufferSink(std::uint8_t* bytes) : m_Bytes(bytes), m_At(bytes) {}
    void Seek(std::uint64_t offset) { m_At = m_Bytes + offset; }
    void Put(const void* bytes, std::size_t size) {
        const auto* from = static_cast<const std::uint8_t*>(bytes);
        if (size >= 16)
            CopyBlock(m_At, from, size);
        else
            std::memcpy(m_At, from, size);
        m_At += size;
    }

private:
    std::uint8_t* m_Bytes;
    std::uint8_t* m_At;
};

template <std::size_t Width, class Sink> void WriteName(Sink& sink, const CString& name) {
    char field[Width] = {};
    std::memcpy(field, name.data(), name.size() < Width ? name.size() : Width);
    sink.Put(field, Width);
}

template <class Sink> void WriteImage(Sink& sink, const CBankArray& banks) {
    for (std::size_t n = 0; n < kBlockCount; ++n) {
        const CBank& bank = banks[n / kBlocksPerBank];
        const std::size_t h = n % kBlocksPerBank;
        if (n > 0)
            sink.Seek(n * kBlockSize);
        sink.Put(kBlockHeaders[n].data(), kHeaderSize);
        for (std::size_t i = 0; i < kGroupsPerBlock; ++i)
            WriteName<kNameWidth>(sink, bank.m_Groups[kGroupsPerBlock * h + i].m_Name);
        for (std::size_t i = 0; i < kGroupsPerBlock; ++i) {
            for (const CSound& sound : bank.m_Groups[kGroupsPerBlock * h + i].m_Sounds) {
                WriteName<kNameWidth>(sink, sound.m_Name);
                sink.Put(sound.m_SoundData.data(), sound.m_SoundData.size());
            }
        }
        const CKit& kit = bank.m_Kits[h];
        WriteName<kNameWidth>(sink, kit.m_Name);
        sink.Put(kit.m_KitData.data(), kit.m_KitData.size());
        for (const CDrum& drum : kit.m_Drums) {
            WriteName<kDrumNameWidth>(sink, drum.m_Name);
            sink.Put(drum.m_DrumData.data(), drum.m_DrumData.size());
        }
    }
}

} // namespace

void ReadRamImage(CByteStream& file, CBankArray& banks) {
    StreamSource source(file);
    ReadImage(source, banks);
}

void ReadCompleteRamImage(const std::uint8_t* bytes, CBankArray& banks) {
    CompleteSource source(bytes);
    ReadImage(source, banks);
}

void WriteRamImage(CByteStream& file, const CBankArray& banks) {
    StreamSink sink(file);
    WriteImage(sink, banks);
}

void WriteCompleteRamImage(std::uint8_t* bytes, const CBankArray& banks) {
    BufferSink sink(bytes);
    WriteImage(sink, banks);
}
