// SPDX-License-Identifier: GPL-3.0-or-later
#include "document/core/ImageFile.h"

#include "document/core/RamImage.h"
#include "document/core/SaveJournal.h"
#include "framework/core/PageBuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

std::string FormatByteCount(std::uint64_t count) {
    std::string digits = std::to_string(count);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string FormatBytes(std::uint64_t count) {
    return FormatByteCount(count) + (count == 1 ? " byte" : " bytes");
}

void CheckCompleteImage(const std::string& path, std::uint64_t size) {
    if (size >= RamLayout::kImageMinSize)
        return;
    throw CFileException(CFileException::Operation::Format, path,
                         "is not a complete sound RAM image: " + FormatBytes(size) +
                             ", at least " + FormatByteCount(RamLayout::kImageMinSize) +
                             " expected");
}

void LoadImageBytes(const std::string& path, const std::vector<std::uint8_t>& bytes,
                    CBankArray& banks) {
    CheckCompleteImage(path, bytes.size());
    // Nothing below can fail any more.
    ReadCompleteRamImage(bytes, banks);
}

namespace {

// Reads what an image needs from the file's position on, into a buffer the
// read fills without clearing it first, and parses it. Bytes after the layout
// are never used, so the read stops there; a shorter file ends it early and
// is refused with its true length.
void LoadFromPosition(CFile& file, CBankArray& banks, CPageBuffer& bytes) {
    bytes.Reserve(RamLayout::kImageMinSize);
    const std::size_t size = file.Read(bytes.Get(), RamLayout::kImageMinSize);
    CheckCompleteImage(file.GetFilePath(), size);
    ReadCompleteRamImage({bytes.Get(), size}, banks);
}

// A FIFO would wait for a writer, a device never end: only files are images.
void ExpectRegularFile(CFile& file) {
    if (!file.IsRegularFile())
        throw CFileException(CFileException::Operation::Open, file.GetFilePath(),
                             "not a regular file");
}

// Puts back what a save cut short had torn, before anything is read.
void Recover(CFile& file, std::string* restored) {
    const std::string said = RecoverInterruptedSave(file.GetHandle(), file.GetFilePath());
    if (restored)
        *restored = said;
}

} // namespace

void LoadImageFile(CFile& file, CBankArray& banks, CPageBuffer* buffer, std::string* restored) {
    ExpectRegularFile(file);
    Recover(file, restored);
    file.Seek(0);
    CPageBuffer own;
    LoadFromPosition(file, banks, buffer ? *buffer : own);
}

void LoadImageFile(const std::string& path, CBankArray& banks, std::string* restored) {
    CFile file(path, CFile::modeRead | CFile::typeBinary);
    ExpectRegularFile(file);
    Recover(file, restored);
    CPageBuffer bytes;
    LoadFromPosition(file, banks, bytes); // a file just opened stands at its start
}

std::vector<std::uint8_t> ComposeImage(std::vector<std::uint8_t> existing,
                                       const CBankArray& banks) {
    // A shorter file grows to the end of the layout; the gaps it had no bytes
    // for are zero, as a file written past its end would have them.
    if (existing.size() < RamLayout::kImageMinSize)
        existing.resize(RamLayout::kImageMinSize);
    WriteCompleteRamImage(existing, banks);
    return existing;
}
