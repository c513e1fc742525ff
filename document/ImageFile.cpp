/*
 * Turns image files into banks and banks back into image bytes. Loading by path opens the file,
 * reads it whole into memory, checks its size and only then parses it into the banks, so a read
 * error or a short file throws before the banks are touched. Composing runs the other way, in
 * memory alone, and hands the caller the finished bytes.
 */
#include "document/ImageFile.h"

#include "document/RamImage.h"
#include "framework/MemFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Reads from bytes the caller keeps alive, without copying them.
class ByteView : public CByteStream {
public:
    explicit ByteView(const std::vector<std::uint8_t>& bytes) : m_Bytes(bytes) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        // Seek takes any offset, so this test also keeps the subtraction below from wrapping when
        // the position lies past the end.
        if (m_Position >= m_Bytes.size())
            return 0;
        std::size_t n = std::min<std::uint64_t>(count, m_Bytes.size() - m_Position);
        std::memcpy(buffer, m_Bytes.data() + m_Position, n);
        m_Position += n;
        return n;
    }
    void Write(const void*, std::size_t) override {
        throw CFileException(CFileException::Operation::Write, "memory", EROFS);
    }
    void Seek(std::uint64_t offset) override { m_Position = offset; }

private:
    const std::vector<std::uint8_t>& m_Bytes;
    std::uint64_t m_Position = 0;
};

} // namespace

std::vector<std::uint8_t> ReadWholeFile(CFile& file) {
    file.Seek(0);
    std::vector<std::uint8_t> bytes;
    // The size is only a hint: read on to the real end in case it changed.
    std::uint64_t hint = file.GetLength();
    // The extra byte lets one read prove the end: with a hint of 100, 100 bytes fill 101 places
    // short and the loop is skipped. It also gives doubling a nonzero start when the hint is 0.
    bytes.resize(static_cast<std::size_t>(hint) + 1);
    std::size_t got = file.Read(bytes.data(), bytes.size());
    // A full buffer may mean more data; a short read counts as the end.
    while (got == bytes.size()) {
        bytes.resize(bytes.size() * 2);
        got += file.Read(bytes.data() + got, bytes.size() - got);
    }
    bytes.resize(got);
    return bytes;
}

std::string FormatByteCount(std::uint64_t count) {
    std::string digits = std::to_string(count);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: 1234567 gets them before
        // 2 and 5.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

void CheckCompleteImage(const std::string& path, std::uint64_t size) {
    // Only a lower bound: longer files pass.
    if (size >= RamLayout::kImageMinSize)
        return;
    throw CFileException(CFileException::Operation::Format, path,
                         "is not a complete sound RAM image: " + FormatByteCount(size) +
                             (size == 1 ? " byte" : " bytes") + ", at least " +
                             FormatByteCount(RamLayout::kImageMinSize) + " expected");
}

void LoadImageBytes(const std::string& path, const std::vector<std::uint8_t>& bytes,
                    CBankArray& banks) {
    CheckCompleteImage(path, bytes.size());
    // Parse from a view over the bytes; nothing below can fail any more.
    ByteView view(bytes);
    ReadRamImage(view, banks);
}

void LoadImageFile(CFile& file, CBankArray& banks) {
    LoadImageBytes(file.GetFilePath(), ReadWholeFile(file), banks);
}

void LoadImageFile(const std::string& path, CBankArray& banks) {
    CFile file(path, CFile::modeRead | CFile::typeBinary);
    LoadImageFile(file, banks);
}

std::vector<std::uint8_t> ComposeImage(std::vector<std::uint8_t> existing,
                                       const CBankArray& banks) {
    CMemFile memory(std::move(existing));
    WriteRamImage(memory, banks);
    return memory.Detach();
}
