// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/Commands.h"

#include "document/core/ImageFile.h"
#include "document/core/RamImage.h"
#include "framework/core/FileException.h"
#include "archive/engine/ArchiveWalk.h"
#include "tools/ArchiveScan.h"
#include "archive/engine/FileReader.h"
#include "archive/engine/ImageView.h"
#include "model/ItemAddress.h"
#include "archive/engine/NameScan.h"
#include "model/ItemName.h"
#include "tools/ProcessPool.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace RamLayout;

namespace {

std::string Hex(unsigned char c) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", c);
    return text;
}

// What a careful user wants to know about one image's bytes. Only fields the
// bytes hold are looked at, so a short file still gets its other findings.
// length is the file's, which may go on past the bytes read.
std::string Inspect(const std::string& path, const CImageView& image, std::uint64_t length) {
    std::string out;
    const std::string shownPath = ItemName::EscapeText(path);
    auto finding = [&](const std::string& text) { out += shownPath + ": " + text + "\n"; };
    if (length < kImageMinSize)
        finding("not a complete image: " + FormatByteCount(length) +
                (length == 1 ? " byte" : " bytes") + ", at least " +
                FormatByteCount(kImageMinSize) + " expected");
    else if (length > kImageFullSize)
        finding(FormatByteCount(length - kImageFullSize) +
                " bytes after the end of the image (" + FormatByteCount(kImageFullSize) +
                " bytes); they are kept but never read");
    for (std::size_t n = 0; n < kBlockCount; ++n) {
        const std::uint64_t offset = n * kBlockSize;
        if (image.Holds(offset, kHeaderSize) &&
            image.Bytes(offset, kHeaderSize) != kBlockHeaders[n])
            finding("block " + std::to_string(n) + " header is " +
                    ItemName::Quoted(image.Bytes(offset, kHeaderSize)) + ", not \"" +
                    std::string(kBlockHeaders[n]) + "\"");
    }
    const auto& fields = NameScan::Fields();
    const bool complete = image.Holds(0, kImageMinSize);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.Bytes(0, 0).data());
    for (std::size_t k = 0; k < fields.size(); ++k) {
        // Nearly every field is clean, and says so in one look.
        if (complete && NameScan::IsClean(bytes + fields[k].offset, fields[k].width))
            continue;
        const CItemAddress& item = CItemAddress::All()[k];
        if (!image.Holds(item.GetNameOffset(), item.GetNameWidth()))
            continue;
        const std::string_view field = image.NameField(item);
        const std::string_view name = image.Name(item);
        if (name.size() < field.size() &&
            field.find_first_not_of('\0', name.size()) != std::string_view::npos)
            finding(item.ToString() + ": bytes after the end of the name " + ItemName::Quoted(name) +
                    " (the next save clears them)");
        for (char c : name) {
            if (ItemName::IsControl(static_cast<unsigned char>(c))) {
                finding(item.ToString() + ": control character " +
                        Hex(static_cast<unsigned char>(c)) + " in the name " +
                        ItemName::Quoted(name));
                break;
            }
        }
    }
    return out;
}

} // namespace

int RunVerify(const CCommandLine& line) {
    line.ExpectOperands(1, SIZE_MAX, "FILE...");
    const std::vector<std::string>& paths = line.Operands();
    // Each file's lines, "FILE: ok" for a sound image; its read error apart.
    std::vector<std::string> texts, errors;
    bool findings = false;
    CFileReader reader; // each worker process has its own copy
    CProcessPool::Run(
        paths.size(), ArchiveWalk::WorkerCount(paths.size()),
        [&](std::size_t i, std::string& text, std::string& error) {
            try {
                const CImageView image(reader.Read(paths[i]));
                text = Inspect(paths[i], image, reader.GetLength());
            } catch (const CFileException& e) {
                error = e.what();
            }
        },
        texts, errors);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!errors[i].empty())
            continue;
        if (texts[i].empty())
            texts[i] = ItemName::EscapeText(paths[i]) + ": ok\n";
        else
            findings = true;
    }
    const bool failed = ArchiveWalk::PrintByFile(std::vector<std::string>(), texts, errors);
    return failed ? 2 : findings ? 1 : 0;
}
