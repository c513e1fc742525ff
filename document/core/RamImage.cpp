// SPDX-License-Identifier: GPL-3.0-or-later
#include "document/core/RamImage.h"

#include "model/ItemName.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

using namespace RamLayout;

namespace {

// A scratch field for names read through a stream: what a short read leaves
// unread stays as it was, never uninitialised.
template <std::size_t Width> struct NameScratch {
    char bytes[Width];
    NameScratch() { std::memset(bytes, 'x', Width); }
    void ReadInto(CByteStream& file, CString& name) {
        file.Read(bytes, Width);
        name.assign(ItemName::InField({bytes, Width}));
    }
};

// Fields through a stream, one read call each, names through the scratch
// fields: what a stream that ends early delivers is kept as the reads leave it.
class StreamSource {
public:
    explicit StreamSource(CByteStream& file) : m_File(file) {}
    void Seek(std::uint64_t offset) { m_File.Seek(offset); }
    void Header() {
        static_assert(kHeaderSize <= sizeof m_Name.bytes);
        m_File.Read(m_Name.bytes, kHeaderSize);
    }
    void Name(CString& name) { m_Name.ReadInto(m_File, name); }
    void DrumName(CString& name) { m_DrumName.ReadInto(m_File, name); }
    void Data(unsigned char* data, std::size_t size) { m_File.Read(data, size); }

private:
    CByteStream& m_File;
    NameScratch<kNameWidth> m_Name;
    NameScratch<kDrumNameWidth> m_DrumName;
};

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
        std::memcpy(data, m_At, size);
        m_At += size;
    }

private:
    template <std::size_t Width> void Take(CString& name) {
        // clear + append: the same result as assign, without its general
        // (overlapping) replace path, for names that nearly always fit.
        name.clear();
        name.append(ItemName::InField({reinterpret_cast<const char*>(m_At), Width}));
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
        std::memcpy(m_At, bytes, size);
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

// Every field of the layout lies in the first kImageMinSize bytes.
void CheckCompleteSize(std::size_t size) {
    if (size < kImageMinSize)
        throw std::length_error("an image in memory of " + std::to_string(size) +
                                " bytes, shorter than the layout");
}

} // namespace

void ReadRamImage(CByteStream& file, CBankArray& banks) {
    StreamSource source(file);
    ReadImage(source, banks);
}

void ReadCompleteRamImage(std::span<const std::uint8_t> bytes, CBankArray& banks) {
    CheckCompleteSize(bytes.size());
    CompleteSource source(bytes.data());
    ReadImage(source, banks);
}

void WriteRamImage(CByteStream& file, const CBankArray& banks) {
    StreamSink sink(file);
    WriteImage(sink, banks);
}

void WriteCompleteRamImage(std::span<std::uint8_t> bytes, const CBankArray& banks) {
    CheckCompleteSize(bytes.size());
    BufferSink sink(bytes.data());
    WriteImage(sink, banks);
}
