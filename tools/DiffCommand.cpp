// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/Commands.h"

#include "document/core/ImageFile.h"
#include "document/core/RamImage.h"
#include "archive/engine/FileReader.h"
#include "archive/engine/ImageView.h"
#include "model/ItemAddress.h"
#include "base/File.h"
#include "model/ItemName.h"

#include <algorithm>
#include <cstring>
#include <memory>

using namespace RamLayout;

namespace {

// Whether two files of one length differ from offset on, compared piece by
// piece so that a file of any size takes a fixed amount of memory.
bool TailsDiffer(const std::string& pathA, const std::string& pathB, std::uint64_t offset) {
    struct stat st;
    CFile a, b;
    OpenRegularFile(a, pathA, st);
    OpenRegularFile(b, pathB, st);
    // Both files start at the same offset, so equal positions in the two buffers are equal
    // positions in the files.
    a.Seek(offset);
    b.Seek(offset);
    constexpr std::size_t kPiece = 1 << 16;
    // The buffers start uninitialised, which is enough because only bytes that were read are
    // compared.
    const auto bufferA = std::make_unique_for_overwrite<char[]>(kPiece);
    const auto bufferB = std::make_unique_for_overwrite<char[]>(kPiece);
    for (;;) {
        const std::size_t gotA = a.Read(bufferA.get(), kPiece);
        const std::size_t gotB = b.Read(bufferB.get(), kPiece);
        // The counts are compared first, so memcmp stays within what both reads delivered.
        if (gotA != gotB || std::memcmp(bufferA.get(), bufferB.get(), gotA) != 0)
            return true;
        // A short piece is taken as the end of both files. A tail of exactly 65536 bytes needs a
        // second round, in which both reads return 0.
        if (gotA < kPiece)
            return false;
    }
}

// Whether the bytes the layout does not cover differ: the tail of each
// block, anything past the fourth, and the length that decides both. The
// views hold the files' starts; lengthA and lengthB are the whole lengths.
bool OutsideDiffers(const CImageView& a, const CImageView& b, std::uint64_t lengthA,
                    std::uint64_t lengthB, const std::string& pathA, const std::string& pathB) {
    // Equal view sizes let the size of a bound the reads from b below.
    if (lengthA != lengthB || a.GetSize() != b.GetSize())
        return true;
    for (std::size_t n = 0; n < kBlockCount; ++n) {
        const std::uint64_t start = n * kBlockSize + kBlockUsed;
        // The last block may be cut short by the end of the view. Testing start < end then keeps
        // the unsigned end - start from wrapping round.
        const std::uint64_t end = std::min<std::uint64_t>((n + 1) * kBlockSize, a.GetSize());
        if (start < end && a.Bytes(start, end - start) != b.Bytes(start, end - start))
            return true;
    }
    // The files are opened again only when they are longer than the full image and everything in
    // memory has matched.
    return lengthA > kImageFullSize && TailsDiffer(pathA, pathB, kImageFullSize);
}

} // namespace

// Differences are gathered in one string in a fixed order: block headers, items, then bytes
// outside the layout. The string is also the verdict, since an empty one means status 0, so each
// difference found has to add text to it.
int RunDiff(const CCommandLine& line) {
    line.ExpectOperands(2, 2, "A B");
    const std::string& pathA = line.Operands()[0];
    const std::string& pathB = line.Operands()[1];
    // Declared before the views, the readers are destroyed after them.
    CFileReader readerA, readerB;
    const CImageView a(readerA.Read(pathA));
    CheckCompleteImage(pathA, a.GetSize());
    const CImageView b(readerB.Read(pathB));
    CheckCompleteImage(pathB, b.GetSize());

    std::string out;
    for (std::size_t n = 0; n < kBlockCount; ++n) {
        const std::string_view headerA = a.Bytes(n * kBlockSize, kHeaderSize);
        const std::string_view headerB = b.Bytes(n * kBlockSize, kHeaderSize);
        if (headerA != headerB)
            out += "block " + std::to_string(n) + " header: " + ItemName::Quoted(headerA) + " -> " +
                   ItemName::Quoted(headerB) + "\n";
    }
    for (const CItemAddress& item : CItemAddress::All()) {
        const std::string address = item.ToString();
        // The bytes after the name are looked at only when the names match, so an item gets at
        // most one line about its name field.
        if (a.Name(item) != b.Name(item))
            out += address + ": name " + ItemName::Quoted(a.Name(item)) + " -> " +
                   ItemName::Quoted(b.Name(item)) + "\n";
        else if (a.NameField(item) != b.NameField(item))
            out += address + ": bytes after the name differ\n";
        // Tested apart from the name: an item with a new name and new parameters gets two lines.
        if (a.Data(item) != b.Data(item))
            out += address + ": parameters differ\n";
    }
    // The lengths come from the readers because a view may hold only the start of a longer file.
    const std::uint64_t lengthA = readerA.GetLength(), lengthB = readerB.GetLength();
    if (OutsideDiffers(a, b, lengthA, lengthB, pathA, pathB)) {
        out += "bytes outside the layout differ";
        if (lengthA != lengthB)
            out += " (" + FormatByteCount(lengthA) + " and " + FormatByteCount(lengthB) +
                   " bytes long)";
        out += "\n";
    }
    PrintOut(out);
    return out.empty() ? 0 : 1;
}
