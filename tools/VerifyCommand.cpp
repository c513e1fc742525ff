// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/Commands.h"

#include "document/core/ImageFile.h"
#include "document/core/RamImage.h"
#include "base/FileException.h"
#include "archive/engine/ArchiveWalk.h"
#include "archive/engine/FileReader.h"
#include "archive/engine/ImageView.h"
#include "archive/engine/NameScan.h"
#include "model/ItemAddress.h"
#include "model/ItemName.h"
#include "tools/ArchiveScan.h"
#include "tools/ProcessPool.h"
#include "tools/ToolError.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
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
    // Escaped only for a finding: nearly every image has none.
    std::string shownPath;
    auto finding = [&](const std::string& text) {
        if (shownPath.empty())
            shownPath = ItemName::EscapeText(path);
        out += shownPath + ": " + text + "\n";
    };
    if (length < kImageMinSize)
        finding("not a complete image: " + FormatBytes(length) + ", at least " +
                FormatByteCount(kImageMinSize) + " expected");
    else if (length > kImageFullSize)
        finding(FormatBytes(length - kImageFullSize) + " after the end of the image (" +
                FormatBytes(kImageFullSize) + "); they are kept but never read");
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
    // Nearly every image is clean in every field, which one pass over them
    // all without a branch says.
    if (complete && !NameScan::AnyUnclean(bytes, fields))
        return out;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (complete && NameScan::IsClean(bytes + fields[k].offset, fields[k].width))
            continue;
        const CItemAddress& item = CItemAddress::All()[k];
        if (!image.Holds(item.GetNameOffset(), item.GetNameWidth()))
            continue;
        const std::string_view field = image.NameField(item);
        const std::string_view name = image.Name(item);
        if (name.size() < field.size() &&
            field.find_first_not_of('\0', name.size()) != std::string_view::npos)
            finding(item.ToString() + ": bytes after the end of the name " +
                    ItemName::Quoted(name) + " (the next save clears them)");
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

// The files shown so far, by (device, inode): one table of slots, at least
// half of them free, probed in turn from the one the identity's hash picks.
// No allocation per file, and its pages are mapped as the slots are first
// used, not at the start; the all-zero identity, which marks a free slot, is
// kept aside.
class CShownFiles {
public:
    explicit CShownFiles(std::size_t count)
        : m_Mask(std::bit_ceil(std::max<std::size_t>(count, 1) * 2) - 1),
          m_Slots(static_cast<Slot*>(std::calloc(m_Mask + 1, sizeof(Slot)))) {
        if (!m_Slots)
            throw std::bad_alloc();
    }
    ~CShownFiles() { std::free(m_Slots); }
    CShownFiles(const CShownFiles&) = delete;
    CShownFiles& operator=(const CShownFiles&) = delete;

    // Whether the file was not shown before; it is from now on.
    bool Add(std::uint64_t device, std::uint64_t inode) noexcept {
        if (device == 0 && inode == 0)
            return !std::exchange(m_ZeroShown, true);
        std::size_t at = static_cast<std::size_t>(
            ((inode * 0x9E3779B97F4A7C15u) ^ device) * 0xD6E8FEB86659FD93u >> 32);
        for (;; ++at) {
            Slot& slot = m_Slots[at & m_Mask];
            if (slot.device == device && slot.inode == inode)
                return false;
            if (slot.device == 0 && slot.inode == 0) {
                slot = {device, inode};
                return true;
            }
        }
    }

private:
    struct Slot {
        std::uint64_t device, inode;
    };
    std::size_t m_Mask;
    Slot* m_Slots;
    bool m_ZeroShown = false;
};

} // namespace

int RunVerify(const CCommandLine& line) {
    line.ExpectOperands(1, SIZE_MAX, "FILE...");
    const std::vector<std::string>& paths = line.Operands();
    // Each file's lines come after the file's (device, inode), which the
    // worker learns as it opens it, and a mark: a file named twice is shown
    // once, at its first name.
    struct Head {
        std::uint64_t device, inode;
        char findings; // 0 for a sound image, its one line "FILE: ok"
    };
    bool findings = false;
    CShownFiles seen(paths.size());
    ArchiveWalk::CPrinter printer(std::vector<std::string>{});
    CFileReader reader; // each worker process has its own copy
    ArchiveWalk::PrepareReader(reader, paths.size());
    CProcessPool::Run(
        paths.size(), ArchiveWalk::WorkerCount(paths.size()),
        [&](std::size_t i, std::string& text, std::string& error) {
            try {
                const CImageView image(reader.Read(paths[i]));
                const auto [device, inode] = reader.GetIdentity();
                std::string found = Inspect(paths[i], image, reader.GetLength());
                const Head head{device, inode, static_cast<char>(!found.empty())};
                text.assign(reinterpret_cast<const char*>(&head), sizeof head);
                if (found.empty()) {
                    text += ItemName::EscapeText(paths[i]);
                    text += ": ok\n";
                } else {
                    text += found;
                }
            } catch (const CFileException& e) {
                error = e.what();
            }
        },
        [&](std::size_t, std::string_view text, std::string_view error) {
            if (!error.empty())
                return printer.Take({}, error);
            Head head;
            if (text.size() < sizeof head)
                throw CToolError("a worker sent a broken result");
            std::memcpy(&head, text.data(), sizeof head);
            if (!seen.Add(head.device, head.inode))
                return;
            findings |= head.findings != 0;
            printer.Take(text.substr(sizeof head), {});
        });
    const bool failed = printer.Finish();
    return failed ? 2 : findings ? 1 : 0;
}
