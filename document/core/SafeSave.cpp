// SPDX-License-Identifier: GPL-3.0-or-later
#include "document/core/SafeSave.h"

#include "document/core/RamImage.h"
#include "document/core/SaveFolder.h"
#include "document/core/SaveJournal.h"
#include "base/FileException.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <dirent.h>
#include <fcntl.h>
#include <linux/limits.h>
#include <memory>
#include <span>
#include <string_view>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Op = CFileException::Operation;

constexpr std::size_t kHeadSize = RamLayout::kImageMinSize;
// Pages of zeros are left unwritten in a new file, where they stay holes.
constexpr std::size_t kPage = 4096;
// Bytes after the layout pass through a buffer of this size, whatever the file's.
constexpr std::size_t kCopyBuffer = 1 << 20;

// Writes into a file that is new past offset: pages of zeros are skipped
// and stay holes. Returns where the last byte written ends (offset when
// every page was zeros).
std::uint64_t WriteSparseAt(CFile& file, const std::uint8_t* data, std::size_t size,
                            std::uint64_t offset) {
    // Each run of pages with data goes out in one write: a write per page
    // would cost a save more than the data itself.
    std::size_t from = 0, run = SIZE_MAX; // run: where the pending pages start
    std::uint64_t written = offset;
    auto flush = [&](std::size_t to) {
        if (run != SIZE_MAX) {
            file.WriteAt(data + run, to - run, offset + run);
            written = offset + to;
        }
        run = SIZE_MAX;
    };
    while (from < size) {
        // Pages are counted from the file's start, so a hole is a whole page.
        const std::size_t pageEnd = (offset + from) / kPage * kPage + kPage;
        const std::size_t end = std::min<std::size_t>(size, pageEnd - offset);
        if (std::any_of(data + from, data + end, [](std::uint8_t b) { return b != 0; })) {
            if (run == SIZE_MAX)
                run = from;
        } else {
            flush(from);
        }
        from = end;
    }
    flush(size);
    return written;
}

bool OutOfSpace(int error) {
    return error == ENOSPC || error == EDQUOT;
}

using SaveFolder::FolderOf;
using SaveFolder::NameOf;

// ".NAME.XXXXXX": the name a copy has between being complete and replacing
// the file.
std::string TemporaryName(const std::string& name) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        return {};
    std::string suffix;
    for (unsigned char r : random)
        suffix += kLetters[r % (sizeof kLetters - 1)];
    return "." + name + "." + suffix;
}

bool IsTemporaryName(std::string_view entry, const std::string& name) {
    if (entry.size() != name.size() + 8 || entry[0] != '.' || entry.substr(1, name.size()) != name ||
        entry[name.size() + 1] != '.')
        return false;
    return std::all_of(entry.end() - 6, entry.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// A named temporary in folder, where the file system has no unnamed files:
// created as open(2) creates a file of that mode (the umask or the folder's
// default ACL applied) and locked, so no other save takes it for one left
// by a killed save; -1 with errno.
int MakeTemporary(int folder, const std::string& name, mode_t mode, std::string* temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temporary = TemporaryName(name);
        if (temporary->empty())
            return -1;
        const int fd = RetryOnSignal([&] {
            return ::openat(folder, temporary->c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        });
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        // Another save may have met it before the lock and removed it as stale.
        struct stat own, named;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &own) == 0 &&
            ::fstatat(folder, temporary->c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            own.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

// Removes entry of folder if it is a file of this user (any, for root) that
// no live save holds locked.
void RemoveIfStale(int folder, const char* entry) {
    const int fd = ::openat(folder, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        (held.st_uid == ::geteuid() || ::geteuid() == 0) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(folder, entry, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_ino == held.st_ino && named.st_dev == held.st_dev)
        ::unlinkat(folder, entry, 0);
    ::close(fd);
}

// Removes the temporaries of earlier saves of name in folder that were
// killed before they could: files of this user (any, for root) no live save
// holds locked.
void RemoveStaleTemporaries(int folder, const std::string& name) {
    // Read straight from the folder's own descriptor, which nothing else
    // reads entries from: no second descriptor and stream to set up.
    if (::lseek(folder, 0, SEEK_SET) != 0)
        return; // open as a path only: the folder may not be listed
    constexpr std::size_t kListing = 32 * 1024;
    const auto listing = std::make_unique_for_overwrite<char[]>(kListing);
    for (ssize_t got; (got = ::getdents64(folder, listing.get(), kListing)) > 0;)
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(listing.get() + at);
            at += entry->d_reclen;
            if (IsTemporaryName(entry->d_name, name))
                RemoveIfStale(folder, entry->d_name);
        }
}

// The folder's entry is on disk, or the save says it may not be yet.
void SyncFolder(int folder, const std::string& path) {
    if (!SaveFolder::Flush(folder))
        throw CFileException(Op::Written, path, errno);
}

// A descriptor closed when it goes.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

bool NoUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

using Head = std::span<const std::uint8_t>;

// The head of the image, composed in buffer: the file's first bytes (zeros
// past its end, or with no file) with the layout written over them. The
// layout covers all of them but the ends of the first blocks, so only those
// are read from the file as it is now, and nothing is cleared first.
Head ComposeHead(CFile* reader, const CBankArray& banks, CPageBuffer& buffer) {
    using namespace RamLayout;
    buffer.Reserve(kHeadSize);
    std::uint8_t* head = buffer.Get();
    for (std::size_t n = 0; n + 1 < kBlockCount; ++n) {
        const std::size_t gap = n * kBlockSize + kBlockUsed, size = kBlockSize - kBlockUsed;
        const std::size_t got = reader ? reader->ReadAt(head + gap, size, gap) : 0;
        std::memset(head + gap + got, 0, size - got);
    }
    WriteCompleteRamImage({head, kHeadSize}, banks);
    return {head, kHeadSize};
}

// Copies [from, end) of one file into another that is new there, in pieces
// through one buffer, only where the source has data: holes stay holes.
void CopyRange(CFile& sourceFile, CFile& target, off_t from, off_t end) {
    if (from >= end)
        return;
    const int source = sourceFile.GetHandle();
    // No larger than the range: the usual tail is a few bytes.
    const std::size_t size =
        static_cast<std::size_t>(std::min<off_t>(end - from, static_cast<off_t>(kCopyBuffer)));
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    off_t position = from;
    while (position < end) {
        off_t data = ::lseek(source, position, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO)
                break; // only a hole is left
            if (errno != EINVAL && errno != ENOTSUP)
                throw CFileException(Op::Read, sourceFile.GetFilePath(), errno);
            data = position; // no hole support: all of it is data
        }
        if (data >= end)
            break;
        off_t hole = ::lseek(source, data, SEEK_HOLE);
        if (hole < 0 || hole > end)
            hole = end;
        for (off_t at = data; at < hole;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<off_t>(hole - at, static_cast<off_t>(size)));
            const std::size_t got =
                sourceFile.ReadAt(buffer.get(), want, static_cast<std::uint64_t>(at));
            if (got == 0)
                return; // cut short meanwhile: the copy ends where the file did
            WriteSparseAt(target, buffer.get(), got, static_cast<std::uint64_t>(at));
            at += static_cast<off_t>(got);
        }
        position = hole;
    }
}

// Gives the copy the original's extended attributes (ACLs are some) and
// takes away those the folder gave it that the original lacks. False when
// that cannot be done: the copy would not be the same file then.
bool CopyExtendedAttributes(int from, int to) {
    auto list = [](int fd, std::vector<char>& names) {
        // Most files have a few names or none: one call then, the size asked
        // for only when they do not fit (and again if the list grew meanwhile).
        names.resize(1024);
        for (int attempt = 0; attempt < 8; ++attempt) {
            const ssize_t got = ::flistxattr(fd, names.data(), names.size());
            if (got >= 0)
                return got;
            if (errno != ERANGE)
                break;
            const ssize_t size = ::flistxattr(fd, nullptr, 0);
            if (size < 0)
                break;
            names.resize(static_cast<std::size_t>(size) + 1);
        }
        return errno == ENOTSUP ? ssize_t(0) : ssize_t(-1);
    };
    std::vector<char> theirs, ours;
    const ssize_t theirSize = list(from, theirs);
    const ssize_t ourSize = list(to, ours);
    if (theirSize < 0 || ourSize < 0)
        return false;
    auto names = [](const std::vector<char>& list, ssize_t size) {
        std::vector<std::string_view> out;
        for (std::size_t i = 0; i < static_cast<std::size_t>(size);) {
            const std::string_view name(list.data() + i);
            out.push_back(name);
            i += name.size() + 1;
        }
        return out;
    };
    const auto wanted = names(theirs, theirSize);
    // Most images have none: no 64 KiB buffers to map and clear then.
    std::vector<char> value(wanted.empty() ? 0 : XATTR_SIZE_MAX), present(value.size());
    for (const std::string_view name : wanted) {
        const std::string key(name);
        const ssize_t size = ::fgetxattr(from, key.c_str(), value.data(), value.size());
        if (size < 0) {
            if (errno == ENODATA)
                continue; // removed meanwhile
            return false;
        }
        // One the copy already has (a security label) is not set again.
        const ssize_t has = ::fgetxattr(to, key.c_str(), present.data(), present.size());
        if (has == size && std::equal(value.begin(), value.begin() + size, present.begin()))
            continue;
        if (::fsetxattr(to, key.c_str(), value.data(), static_cast<std::size_t>(size), 0) != 0)
            return false;
    }
    for (const std::string_view name : names(ours, ourSize)) {
        if (std::find(wanted.begin(), wanted.end(), name) != wanted.end())
            continue;
        const std::string key(name);
        if (::fremovexattr(to, key.c_str()) != 0 && errno != ENODATA)
            return false;
    }
    return true;
}

// Where the file a dangling link points at would be: links are followed by
// hand, since realpath fails for a file that is not there yet.
std::string ResolveForCreate(const std::string& path) {
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::array<char, PATH_MAX> target;
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size() - 1);
        if (n < 0)
            return current;
        const std::string next(target.data(), static_cast<std::size_t>(n));
        current = next.starts_with('/') ? next : FolderOf(current) + "/" + next;
    }
    return current;
}

// Names the complete temporary name in folder only where nothing is yet;
// where the file system cannot rename that way, a hard link does the same.
void MoveInWithoutReplacing(int folder, const std::string& temporary, const std::string& name,
                            const std::string& path) {
    if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0)
        return;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
        throw CFileException(Op::Write, path, error);
    if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) != 0)
        throw CFileException(Op::Write, path, errno);
    ::unlinkat(folder, temporary.c_str(), 0);
}

// A fresh image of banks, written in where's folder with no name until it
// is complete, then given where's name without replacing anything; path
// names it in messages.
void CreateFresh(const std::string& where, const std::string& path, const CBankArray& banks,
                 CFileStamp* saved) {
    const Descriptor folder(SaveFolder::OpenFolder(FolderOf(where)));
    if (folder.fd < 0)
        throw CFileException(Op::Open, path, errno);
    const std::string name = NameOf(where);
    std::string temporary; // empty while it has no name
    int fd = SaveFolder::OpenUnnamed(folder.fd, 0666);
    if (fd < 0 && NoUnnamedFiles(errno)) {
        RemoveStaleTemporaries(folder.fd, name);
        fd = MakeTemporary(folder.fd, name, 0666, &temporary);
    }
    if (fd < 0)
        throw CFileException(Op::Open, path, errno);
    CFile copy;
    copy.Attach(fd, path);
    struct stat written {};
    try {
        CPageBuffer buffer;
        const Head head = ComposeHead(nullptr, banks, buffer);
        WriteSparseAt(copy, head.data(), head.size(), 0);
        if (::ftruncate(fd, static_cast<off_t>(head.size())) != 0)
            throw CFileException(Op::Write, path, errno);
        copy.Flush();
        if (::fstat(fd, &written) != 0)
            throw CFileException(Op::Write, path, errno);
        if (temporary.empty()) {
            // A link never replaces a name that is there.
            if (!SaveFolder::Name(fd, folder.fd, name))
                throw CFileException(Op::Write, path, errno);
        } else {
            MoveInWithoutReplacing(folder.fd, temporary, name, path);
        }
        copy.Close();
    } catch (...) {
        if (!temporary.empty())
            ::unlinkat(folder.fd, temporary.c_str(), 0);
        throw;
    }
    if (saved)
        *saved = CFileStamp::Of(written);
    SyncFolder(folder.fd, path);
}

class SafeSave {
public:
    SafeSave(const std::string& path, const CBankArray& banks, CImageLock& lock, CFileStamp* saved)
        : m_Path(path), m_Banks(banks), m_Lock(lock), m_Saved(saved) {}
    ~SafeSave() {
        if (m_Folder >= 0)
            ::close(m_Folder);
    }

    void Run() {
        if (!m_Lock.IsHeld()) {
            CreateFresh(ResolveForCreate(m_Path), m_Path, m_Banks, m_Saved);
            return;
        }
        OpenTarget();
        CFile* reader = m_Lock.IsReadable() ? &m_Lock.File() : nullptr;
        const Head head = ComposeHead(reader, m_Banks, m_Lock.Buffer());
        if (!reader) {
            WriteInPlace({}, "it cannot be read back");
            return;
        }
        if (m_Stat.st_nlink > 1) {
            WriteInPlace(head, "other names link to it");
            return;
        }
        if (const char* why = WriteReplacement(head, *reader))
            WriteInPlace(head, why);
    }

private:
    // The file's folder is opened once and everything after happens in it,
    // by name there, never following a link: whatever another program does
    // to the path meanwhile, the save writes only the file it locked. The
    // file is opened for writing first, never created or truncated: a target
    // that cannot be written fails here, before anything changes. It must
    // still be the file locked, as it was then.
    void OpenTarget() {
        if (!SaveFolder::Resolve(m_Path, &m_FolderPath, &m_Name))
            throw CFileException(Op::Open, m_Path, errno);
        m_Folder = SaveFolder::OpenFolder(m_FolderPath);
        if (m_Folder < 0)
            throw CFileException(Op::Open, m_Path, errno);
        const int fd = RetryOnSignal([&] {
            return ::openat(m_Folder, m_Name.c_str(),
                            O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        });
        if (fd < 0) {
            if (errno == ELOOP || errno == ENOENT)
                throw Replaced();
            throw CFileException(Op::Open, m_Path, errno);
        }
        m_Target.Attach(fd, m_Path);
        if (::fstat(fd, &m_Stat) != 0)
            throw CFileException(Op::Open, m_Path, errno);
        if (!S_ISREG(m_Stat.st_mode))
            throw CFileException(Op::Open, m_Path, "not a regular file");
        if (CFileStamp::Of(m_Stat) != m_Lock.Stamp())
            throw CFileException(Op::Write, m_Path,
                                 "another program changed or replaced it since it was read; "
                                 "nothing was written");
    }

    CFileException Replaced() const {
        return CFileException(Op::Write, m_Path,
                              "another program moved or replaced it during the save; nothing "
                              "was written");
    }

    // The name is still the file locked, in the folder the path names.
    bool StillNamed() const {
        struct stat named, folder, held;
        return ::fstatat(m_Folder, m_Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               named.st_dev == m_Stat.st_dev && named.st_ino == m_Stat.st_ino &&
               ::stat(m_FolderPath.c_str(), &folder) == 0 && ::fstat(m_Folder, &held) == 0 &&
               folder.st_dev == held.st_dev && folder.st_ino == held.st_ino;
    }

    // Writes the image to a file with no name yet in the file's folder, then
    // names it and renames it over the file. nullptr when done, else why the
    // file cannot be replaced: the caller writes it in place then.
    const char* WriteReplacement(Head head, CFile& reader) {
        RemoveStaleTemporaries(m_Folder, m_Name);
        std::string temporary; // empty while it has no name
        int fd = SaveFolder::OpenUnnamed(m_Folder, 0600);
        if (fd >= 0 && RetryOnSignal([&] { return ::flock(fd, LOCK_EX); }) != 0 &&
            errno != ENOLCK && errno != EINVAL && errno != EOPNOTSUPP) {
            const int error = errno;
            ::close(fd);
            throw CFileException(Op::Write, m_Path, error);
        }
        if (fd < 0 && NoUnnamedFiles(errno))
            fd = MakeTemporary(m_Folder, m_Name, 0600, &temporary);
        if (fd < 0) {
            if (errno == EACCES || errno == EPERM || errno == EROFS || OutOfSpace(errno))
                return "its folder has no room for a copy";
            throw CFileException(Op::Write, m_Path, errno);
        }
        CFile copy;
        copy.Attach(fd, m_Path);
        auto discard = [&](const char* why) {
            try {
                copy.Close();
            } catch (const CFileException&) {
                // going anyway
            }
            if (!temporary.empty())
                ::unlinkat(m_Folder, temporary.c_str(), 0);
            return why;
        };
        struct stat written;
        try {
            // Data first: writing it takes capabilities and set-id bits away,
            // and a new owner does too, so those come after, the mode last.
            const off_t size = std::max<off_t>(m_Stat.st_size, static_cast<off_t>(kHeadSize));
            try {
                // A tail that fits in the buffer after the head (the few bytes
                // a full image has past the layout) is read in there and goes
                // out in the head's write; a longer one is copied in pieces.
                // The size is set only where the writes do not reach it.
                CPageBuffer& buffer = m_Lock.Buffer();
                const auto tail = static_cast<std::uint64_t>(size) - kHeadSize;
                const bool inBuffer =
                    head.data() == buffer.Get() && tail <= buffer.GetSize() - head.size();
                std::size_t length = head.size();
                if (inBuffer && tail > 0) {
                    const long long got = SaveFolder::ReadUpTo(
                        reader.GetHandle(), buffer.Get() + kHeadSize, tail, kHeadSize);
                    if (got < 0)
                        throw CFileException(Op::Read, m_Path, errno);
                    length += static_cast<std::size_t>(got);
                }
                const std::uint64_t end = WriteSparseAt(copy, head.data(), length, 0);
                if (!inBuffer)
                    CopyRange(reader, copy, static_cast<off_t>(kHeadSize), m_Stat.st_size);
                if ((!inBuffer || end != static_cast<std::uint64_t>(size)) &&
                    ::ftruncate(fd, size) != 0)
                    throw CFileException(Op::Write, m_Path, errno);
            } catch (const CFileException& e) {
                if (e.GetOperation() == Op::Read || !OutOfSpace(e.GetError()))
                    throw;
                return discard("its folder has no room for a copy");
            }
            if (!KeepOwner(fd))
                return discard("its owner and group cannot be kept");
            if (!CopyExtendedAttributes(reader.GetHandle(), fd))
                return discard("its extended attributes cannot be copied");
            const mode_t mode = m_Stat.st_mode & 07777;
            if (::fchmod(fd, mode) != 0 || ::fstat(fd, &written) != 0)
                throw CFileException(Op::Write, m_Path, errno);
            // A set-group-ID bit of a group the saver is not in does not stay.
            if ((written.st_mode & 07777) != mode)
                return discard("its mode cannot be kept");
            copy.Flush();
            while (temporary.empty()) {
                const std::string name = TemporaryName(m_Name);
                if (name.empty())
                    throw CFileException(Op::Write, m_Path, errno);
                if (SaveFolder::Name(fd, m_Folder, name))
                    temporary = name;
                else if (errno != EEXIST)
                    throw CFileException(Op::Write, m_Path, errno);
            }
            if (!StillNamed()) {
                discard(nullptr);
                throw Replaced();
            }
            if (::renameat(m_Folder, temporary.c_str(), m_Folder, m_Name.c_str()) != 0) {
                // A sticky folder lets us write the file but not replace it.
                if (errno == EPERM || errno == EACCES)
                    return discard("its folder does not let it be replaced");
                // A file mounted over its name (a bind mount) cannot be renamed over.
                if (errno == EBUSY)
                    return discard("it is mounted where it is");
                throw CFileException(Op::Rename, m_Path, errno);
            }
        } catch (...) {
            discard(nullptr);
            throw;
        }
        temporary.clear();
        try {
            copy.Close();
        } catch (const CFileException&) {
            // flushed already: the replacement is complete
        }
        struct stat st;
        if (m_Saved && ::fstatat(m_Folder, m_Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_ino == written.st_ino)
            *m_Saved = CFileStamp::Of(st);
        SyncFolder(m_Folder, m_Path);
        return nullptr;
    }

    // The new file takes the old one's owner and group (the folder may have
    // given it its own group). False when this process may not give them:
    // replacing the file would then take it from its owner or group.
    bool KeepOwner(int fd) {
        struct stat st;
        if (::fstat(fd, &st) != 0)
            throw CFileException(Op::Write, m_Path, errno);
        const uid_t uid = st.st_uid == m_Stat.st_uid ? uid_t(-1) : m_Stat.st_uid;
        const gid_t gid = st.st_gid == m_Stat.st_gid ? gid_t(-1) : m_Stat.st_gid;
        if (uid == uid_t(-1) && gid == gid_t(-1))
            return true;
        if (::fchown(fd, uid, gid) == 0)
            return true;
        if (errno == EPERM)
            return false;
        throw CFileException(Op::Write, m_Path, errno);
    }

    // Over the file where it is, once the blocks the write needs are
    // reserved: a full disk then fails before the first byte, never part way
    // (a sparse file needs new blocks for its holes). Without a reservation
    // (the file system offers none) nothing is written. The old bytes go to
    // a journal first: a write that fails part way is undone at once, one a
    // crash cuts short by the next load.
    // An empty head: the file could not be read back.
    void WriteInPlace(Head head, const char* whyInPlace) {
        const int fd = m_Target.GetHandle();
        const off_t end = static_cast<off_t>(kHeadSize);
        // Past the end the size stays as it is, so a failed reservation
        // leaves the file exactly as it was.
        const int mode = end > m_Stat.st_size ? FALLOC_FL_KEEP_SIZE : 0;
        if (RetryOnSignal([&] { return ::fallocate(fd, mode, 0, end); }) != 0) {
            const int error = errno;
            if (error == EOPNOTSUPP || error == ENOSYS)
                throw CFileException(Op::Write, m_Path,
                                     std::string("it cannot be replaced (") + whyInPlace +
                                         ") and space to write over it cannot be reserved (" +
                                         std::strerror(error) + "); nothing was written");
            throw CFileException(Op::Write, m_Path, error);
        }
        if (head.empty()) {
            // Bytes it cannot read stay as they are: the layout goes over them field by field.
            m_Target.Seek(0);
            WriteRamImage(m_Target, m_Banks);
            struct stat st;
            if (m_Saved && ::fstat(fd, &st) == 0)
                *m_Saved = CFileStamp::Of(st);
            // Every byte is written by now; only whether they reached the disk is open.
            if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
                throw CFileException(Op::Written, m_Path, errno);
            KeepMode(fd);
            m_Target.Close();
            return;
        }
        std::vector<std::uint8_t> old(kHeadSize, 0);
        if (SaveFolder::ReadUpTo(m_Lock.File().GetHandle(), old.data(), old.size(), 0) < 0)
            throw CFileException(Op::Read, m_Path, errno);
        CSaveJournal journal(m_Folder, fd, m_Stat, old, head, m_Path);
        try {
            // One RAM block per write: a crash may cut the write anywhere,
            // and the journal holds the old bytes of all of it.
            for (std::size_t at = 0; at < head.size(); at += RamLayout::kBlockSize) {
                const std::size_t size = std::min<std::size_t>(RamLayout::kBlockSize,
                                                               head.size() - at);
                if (!SaveFolder::WriteAll(fd, head.subspan(at, size), at))
                    throw CFileException(Op::Write, m_Path, errno);
            }
            if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
                throw CFileException(Op::Write, m_Path, errno);
        } catch (...) {
            journal.RollBack();
            throw;
        }
        KeepMode(fd);
        struct stat st;
        if (m_Saved && ::fstat(fd, &st) == 0)
            *m_Saved = CFileStamp::Of(st);
        journal.Commit();
        m_Target.Close();
    }

    // A write by its owner took the file's set-ID bits away: they come back.
    void KeepMode(int fd) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != (m_Stat.st_mode & 07777) &&
            st.st_uid == ::geteuid())
            (void)::fchmod(fd, m_Stat.st_mode & 07777);
    }

    const std::string& m_Path;
    const CBankArray& m_Banks;
    CImageLock& m_Lock;
    CFileStamp* m_Saved;
    CFile m_Target;
    struct stat m_Stat {};
    int m_Folder = -1;
    std::string m_FolderPath, m_Name;
};

} // namespace

CFileStamp CFileStamp::Of(const struct stat& st) {
    CFileStamp stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.modified = st.st_mtim.tv_sec;
    stamp.modifiedNs = st.st_mtim.tv_nsec;
    return stamp;
}

CImageLock::CImageLock(const std::string& path, Wait wait, bool requireReadable) {
    for (int attempt = 0;; ++attempt) {
        CFileException error(Op::Open, path, 0);
        m_bReadable = m_File.Open(path, CFile::modeRead | CFile::typeBinary, &error);
        if (!m_bReadable) {
            if (error.GetError() == ENOENT)
                return; // nothing there yet
            // flock does not care how the file is open.
            if (error.GetError() != EACCES || requireReadable ||
                !m_File.Open(path, CFile::modeWrite | CFile::typeBinary))
                throw error;
        }
        const int fd = m_File.GetHandle();
        if (!m_File.IsRegularFile()) {
            m_File.Close();
            throw CFileException(Op::Open, path, "not a regular file");
        }
        int locked;
        if (wait == Wait::UntilFree) {
            locked = RetryOnSignal([&] { return ::flock(fd, LOCK_EX); });
        } else {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while ((locked = RetryOnSignal([&] { return ::flock(fd, LOCK_EX | LOCK_NB); })) != 0 &&
                   errno == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (locked != 0 && errno == EWOULDBLOCK) {
                m_File.Close();
                throw CFileException(Op::Write, path,
                                     "another program is saving it; try again in a moment");
            }
        }
        // A file system without locks leaves only the checks below.
        if (locked != 0 && errno != ENOLCK && errno != EINVAL && errno != EOPNOTSUPP)
            throw CFileException(Op::Open, path, errno);
        struct stat held, named;
        if (::fstat(fd, &held) != 0)
            throw CFileException(Op::Open, path, errno);
        if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            m_Stamp = CFileStamp::Of(held);
            return;
        }
        // Replaced (or removed) while we waited: start again on what is there now.
        m_File.Close();
        if (attempt >= 1000)
            throw CFileException(Op::Open, path, "it keeps being replaced by another program");
    }
}

void CImageLock::Restamp() {
    struct stat st;
    if (IsHeld() && ::fstat(m_File.GetHandle(), &st) == 0)
        m_Stamp = CFileStamp::Of(st);
}

void SaveImageFile(const std::string& path, const CBankArray& banks, CImageLock* lock,
                   CFileStamp* saved) {
    if (lock) {
        SafeSave(path, banks, *lock, saved).Run();
        return;
    }
    CImageLock own(path, CImageLock::Wait::UntilFree, false);
    SafeSave(path, banks, own, saved).Run();
}

void CreateImageFile(const std::string& path, const CBankArray& banks) {
    CreateFresh(path, path, banks, nullptr);
}

void WriteWholeFile(const std::string& path, bool replace,
                    const std::function<void(CFile&, const std::string&)>& write) {
    const std::string where = ResolveForCreate(path);
    const std::string folderPath = FolderOf(where);
    const Descriptor folder(SaveFolder::OpenFolder(folderPath));
    if (folder.fd < 0)
        throw CFileException(Op::Open, path, errno);
    const std::string name = NameOf(where);
    struct stat old;
    const bool exists = ::fstatat(folder.fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !replace)
        throw CFileException(Op::Open, path, EEXIST);
    // Named from the start: a writer library may open it by its name.
    RemoveStaleTemporaries(folder.fd, name);
    std::string temporary;
    const int fd = MakeTemporary(folder.fd, name, 0666, &temporary);
    if (fd < 0)
        throw CFileException(Op::Open, path, errno);
    CFile file;
    file.Attach(fd, path);
    try {
        write(file, (folderPath == "/" ? "" : folderPath) + "/" + temporary);
        if (exists && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0)
            throw CFileException(Op::Write, path, errno);
        file.Flush();
        file.Close();
        if (replace) {
            if (::renameat(folder.fd, temporary.c_str(), folder.fd, name.c_str()) != 0)
                throw CFileException(Op::Rename, path, errno);
        } else {
            MoveInWithoutReplacing(folder.fd, temporary, name, path);
        }
    } catch (...) {
        if (file.IsOpen()) {
            try {
                file.Close();
            } catch (const CFileException&) {
                // going anyway
            }
        }
        ::unlinkat(folder.fd, temporary.c_str(), 0);
        throw;
    }
    SyncFolder(folder.fd, path);
}
