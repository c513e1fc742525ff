#include "tools/Commands.h"

#include "document/ImageFile.h"
#include "document/RamImage.h"
#include "tools/FileReader.h"
#include "tools/ImageView.h"
#include "tools/ItemAddress.h"
#include "tools/Latin1.h"

#include <algorithm>

using namespace RamLayout;

namespace {

// Whether the bytes the layout does not cover differ: the tail of each
// block, anything past the fourth, and the length that decides both.
bool OutsideDiffers(const CImageView& a, const CImageView& b) {
    if (a.GetSize() != b.GetSize())
        return true;
    for (std::size_t n = 0; n < kBlockCount; ++n) {
        const std::uint64_t start = n * kBlockSize + kBlockUsed;
        const std::uint64_t end = std::min<std::uint64_t>((n + 1) * kBlockSize, a.GetSize());
        if (start < end && a.Bytes(start, end - start) != b.Bytes(start, end - start))
            return true;
    }
    return a.GetSize() > kImageFullSize &&
           a.Bytes(kImageFullSize, a.GetSize() - kImageFullSize) !=
               b.Bytes(kImageFullSize, b.GetSize() - kImageFullSize);
}

} // namespace

int RunDiff(const CCommandLine& line) {
    line.ExpectOperands(2, 2, "A B");
    const std::string& pathA = line.Operands()[0];
    const std::string& pathB = line.Operands()[1];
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
            out += "block " + std::to_string(n) + " header: " + Latin1::Quoted(headerA) + " -> " +
                   Latin1::Quoted(headerB) + "\n";
    }
    for (const CItemAddress& item : CItemAddress::All()) {
        const std::string address = item.ToString();
        if (a.Name(item) != b.Name(item))
            out += address + ": name " + Latin1::Quoted(a.Name(item)) + " -> " +
                   Latin1::Quoted(b.Name(item)) + "\n";
        else if (a.NameField(item) != b.NameField(item))
            out += address + ": bytes after the name differ\n";
        if (a.Data(item) != b.Data(item))
            out += address + ": parameters differ\n";
    }
    if (OutsideDiffers(a, b)) {
        out += "bytes outside the layout differ";
        if (a.GetSize() != b.GetSize())
            out += " (" + FormatByteCount(a.GetSize()) + " and " + FormatByteCount(b.GetSize()) +
                   " bytes long)";
        out += "\n";
    }
    PrintOut(out);
    return out.empty() ? 0 : 1;
}
