// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/engine/NameCache.h"

#include "base/File.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

// The file: a header, then entries of
//   u32 payload size, u64 XXH3 of the payload, payload:
//   u16 path size, path, u64 device, inode, size, i64 mtime ns,
//   the names record (per item a length byte and its bytes).
namespace {

// Keeps the item names of images in a file on disk, to be looked up by an image's path and
// identity. Write puts the entries into a temporary file that then takes the place of the old one.
// The constructor goes through such a file once and indexes where each payload lies; Find reads a
// single payload through the descriptor kept open, checks it and cuts it into names. Numbers are
// stored in the machine's own byte order, and the constructor, Find and Write must agree on the
// layout.
constexpr char kMagic[8] = {'Q', 'O', 'R', 'N', 'A', 'M', 'E', '1'};
constexpr std::size_t kEntryHead = 4 + 8;
constexpr std::size_t kIdentitySize = 4 * 8;
// A names record is at most 804 * 17 bytes; a path at most 64 KiB.
constexpr std::size_t kMaxPayload = 2 + 65535 + kIdentitySize + CItemAddress::kItemCount * 17;

// Copied rather than cast, as fields after a path of odd length are not aligned.
template <typename T> T Get(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
template <typename T> void Put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

} // namespace

namespace CacheFile {

// Goes on after a short read; an error or the end of the file before size bytes gives false. pread
// leaves the descriptor's own offset alone, so calls do not depend on each other.
bool ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = RetryOnSignal([&] {
            return ::pread(fd, static_cast<char*>(buffer) + got, size - got,
                           static_cast<off_t>(offset + got));
        });
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAt(int fd, const void* bytes, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = RetryOnSignal([&] {
            return ::pwrite(fd, static_cast<const char*>(bytes) + done, size - done,
                            static_cast<off_t>(offset + done));
        });
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Takes over fd and closes it in every case. The rename swaps the file in one step, so a reader
// that has the old one open goes on reading the old one; on failure the temporary file is removed
// and the old file stays.
bool Replace(int fd, const std::string& temp, const std::string& file, bool written) {
    // close comes first in the condition so that it also runs after a failed write.
    written = ::close(fd) == 0 && written;
    if (written && ::rename(temp.c_str(), file.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

bool MakeFolderFor(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos)
        return false;
    // Made as needed; only the user may read what is in it.
    const std::string dir = file.substr(0, slash);
    // For /a/b/c.names this makes /a, then /a/b. Results are ignored because a folder that exists
    // already is an error to mkdir; one that is really lacking makes creating the file fail later.
    for (std::size_t at = 1; at <= dir.size(); ++at)
        if (at == dir.size() || dir[at] == '/')
            ::mkdir(dir.substr(0, at).c_str(), 0700);
    return true;
}

} // namespace CacheFile

// A relative path in either variable is passed over; with neither usable the result is empty.
std::string CNameCache::Folder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/QOR";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.cache/QOR";
    return {};
}

// The name comes from a hash of the folder's exact text, so /a and /a/ get different files.
std::string CNameCache::PathFor(const std::string& dir, const std::string& folder) {
    char name[64];
    std::snprintf(name, sizeof name, "/archive-%016llx.names",
                  static_cast<unsigned long long>(XXH3_64bits(folder.data(), folder.size())));
    return dir + name;
}

// A file that is absent, a symbolic link, not regular or without the magic leaves the index empty,
// and Find then returns false for every path.
CNameCache::CNameCache(std::string file) : m_File(std::move(file)) {
    m_Fd = RetryOnSignal([&] { return ::open(m_File.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
    if (m_Fd < 0)
        return;
    struct stat st;
    if (::fstat(m_Fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const auto length = static_cast<std::uint64_t>(st.st_size);
    char magic[sizeof kMagic];
    if (!CacheFile::ReadAt(m_Fd, magic, sizeof magic, 0) || std::memcmp(magic, kMagic, sizeof kMagic) != 0)
        return;
    // Only the heads are kept: path and identity of each entry, read in
    // large sequential pieces (the payloads are read again on Find).
    constexpr std::size_t kPiece = 4u << 20;
    std::vector<char> piece(kPiece);
    std::uint64_t pieceStart = 0, pieceEnd = 0; // file offsets piece holds
    // Returns size bytes at offset, or null if the file ends before them. The pointer holds until
    // the next call, which may refill piece; hence the numbers are taken out of head before the
    // path is asked for.
    auto view = [&](std::uint64_t offset, std::size_t size) -> const char* {
        if (offset < pieceStart || offset + size > pieceEnd) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length - offset));
            if (want < size || !CacheFile::ReadAt(m_Fd, piece.data(), want, offset))
                return nullptr;
            pieceStart = offset;
            pieceEnd = offset + want;
        }
        return piece.data() + (offset - pieceStart);
    };
    std::uint64_t offset = sizeof kMagic;
    while (offset + kEntryHead + 2 <= length) {
        const char* head = view(offset, kEntryHead + 2);
        if (!head)
            break;
        const auto size = Get<std::uint32_t>(head);
        const auto hash = Get<std::uint64_t>(head + 4);
        const auto pathSize = Get<std::uint16_t>(head + kEntryHead);
        // A path of 20 bytes needs a payload of at least 2 + 20 + 32 = 54 bytes. Entries indexed
        // before a bad one are kept.
        if (size > kMaxPayload || size < 2u + pathSize + kIdentitySize ||
            offset + kEntryHead + size > length)
            break; // the rest cannot be trusted to be where it says
        const char* at = view(offset + kEntryHead + 2, pathSize + kIdentitySize);
        if (!at)
            break;
        std::string path(at, pathSize);
        at += pathSize;
        CCatalog::Identity identity{Get<std::uint64_t>(at), Get<std::uint64_t>(at + 8),
                                    Get<std::uint64_t>(at + 16), Get<std::int64_t>(at + 24)};
        // The offset kept is that of the payload: an entry at 8 with 100 bytes of payload has it
        // at 20, and the next entry starts at 120. A later entry for the same path replaces the
        // earlier one.
        m_Entries[std::move(path)] = {identity, offset + kEntryHead, size, hash};
        offset += kEntryHead + size;
    }
}

CNameCache::~CNameCache() {
    if (m_Fd >= 0)
        ::close(m_Fd);
}

// The names point into storage, which must outlive them unchanged. After false, names may be
// partly filled and is not to be used.
bool CNameCache::Find(const std::string& path, const CCatalog::Identity& identity,
                      std::vector<char>& storage, std::vector<std::string_view>& names) const {
    const auto found = m_Entries.find(path);
    // An image whose identity differs from the stored one counts as not found, so its old names
    // are not given out.
    if (found == m_Entries.end() || !(found->second.identity == identity))
        return false;
    const Entry& entry = found->second;
    // Room for a 16-byte look from the last name's start.
    storage.assign(entry.size + 16, 0);
    if (!CacheFile::ReadAt(m_Fd, storage.data(), entry.size, entry.offset) ||
        XXH3_64bits(storage.data(), entry.size) != entry.hash)
        return false;
    // The payload is whole; its path and identity must be the ones indexed.
    const char* at = storage.data();
    const char* end = at + entry.size;
    const auto pathSize = Get<std::uint16_t>(at);
    at += 2;
    if (2u + pathSize + kIdentitySize > entry.size || std::string_view(at, pathSize) != path)
        return false;
    at += pathSize + kIdentitySize;
    names.clear();
    // One name per item, in the order Write stored them; an empty name is a single zero byte.
    for (std::size_t i = 0; i < CItemAddress::kItemCount; ++i) {
        if (at >= end)
            return false;
        const std::size_t length = static_cast<unsigned char>(*at++);
        if (length > 16 || length > static_cast<std::size_t>(end - at))
            return false;
        names.emplace_back(at, length);
        at += length;
    }
    // Bytes left over after the last item also make the entry invalid.
    return at == end;
}

bool CNameCache::Write(const std::string& file, const CCatalog& catalog,
                       const std::vector<std::uint32_t>& images) {
    if (!CacheFile::MakeFolderFor(file))
        return false;
    // Beside the target, so that the rename stays within one file system.
    std::string temp = file + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = true;
    std::uint64_t written = 0;
    // After one failure ok stays false and nothing more is written.
    auto write = [&](const std::string& bytes) {
        ok = ok && CacheFile::WriteAt(fd, bytes.data(), bytes.size(), written);
        written += bytes.size();
    };
    std::string out(kMagic, sizeof kMagic);
    std::string payload;
    for (std::uint32_t index : images) {
        const CCatalog::Image& image = catalog.At(index);
        // Left out: images without names, and paths whose length does not fit the 16-bit field.
        if (!image.names || image.path.size() > 65535)
            continue;
        payload.clear();
        Put<std::uint16_t>(payload, static_cast<std::uint16_t>(image.path.size()));
        payload += image.path;
        // Same order as the constructor reads them: device at 0, inode at 8, size at 16, time at
        // 24 after the path.
        Put(payload, image.identity.device);
        Put(payload, image.identity.inode);
        Put(payload, image.identity.size);
        Put(payload, image.identity.mtimeNs);
        std::uint32_t at = 0;
        for (std::size_t i = 0; i < CItemAddress::kItemCount; ++i) {
            const std::size_t length = static_cast<unsigned char>(image.names[at]);
            // Copies the length byte along with the name, so a name of 5 bytes takes 6.
            payload.append(image.names + at, 1 + length);
            at += static_cast<std::uint32_t>(1 + length);
        }
        Put(out, static_cast<std::uint32_t>(payload.size()));
        Put(out, static_cast<std::uint64_t>(XXH3_64bits(payload.data(), payload.size())));
        out += payload;
        // Written out in pieces of about 1 MiB, so memory does not grow with the number of images.
        if (out.size() >= (1u << 20)) {
            write(out);
            out.clear();
        }
    }
    // Writes the remainder; with no images stored that is the magic alone, a valid empty cache.
    write(out);
    return CacheFile::Replace(fd, temp, file, ok);
}
