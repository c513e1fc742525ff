// SPDX-License-Identifier: GPL-3.0-or-later
#include "document/core/SafeSave.h"

#include "document/core/RamImage.h"
#include "framework/core/FileException.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
// and stay holes.
void WriteSparseAt(CFile& file, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    // Each run of pages with data goes out in one write: a write per page
    // would cost a save more than the data itself.
    std::size_t from = 0, run = SIZE_MAX; // run: where the pending pages start
    auto flush = [&](std::size_t to) {
        if (run != SIZE_MAX)
            file.WriteAt(data + run, to - run, offset + run);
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
}

bool OutOfSpace(int error) {
    return error == ENOSPC || error == EDQUOT;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RealPath(const std::string& path) {
    std::string result;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        result = real;
        std::free(real);
    }
    return result;
}

// A temporary beside the file, ".NAME.XXXXXX", created as open(2) creates
// a file of that mode (the umask or the folder's default ACL applied);
// -1 with errno.
int MakeTemporary(const std::string& folder, const std::string& name, mode_t mode,
                  std::string* temporary) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return -1;
        std::string suffix;
        for (unsigned char r : random)
            suffix += kLetters[r % (sizeof kLetters - 1)];
        *temporary = (folder == "/" ? "" : folder) + "/." + name + "." + suffix;
        const int fd = RetryOnSignal([&] {
            return ::open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        });
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The folder's entry is on disk, or the save says it may not be yet.
void SyncFolder(const std::string& folder, const std::string& path) {
    const int fd =
        RetryOnSignal([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0)
        throw CFileException(Op::Written, path, errno);
    CFile dir;
    dir.Attach(fd, folder);
    // Where folders cannot be flushed there is nothing left to flush.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
        throw CFileException(Op::Written, path, errno);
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
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP ? ssize_t(0) : ssize_t(-1);
        names.resize(static_cast<std::size_t>(size) + 1);
        const ssize_t got = ::flistxattr(fd, names.data(), names.size());
        return got < 0 ? ssize_t(-1) : got;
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

// Moves the temporary in under target only where nothing is yet; where the
// file system cannot rename that way, a hard link does the same.
void MoveInWithoutReplacing(const std::string& temporary, const std::string& target,
                            const std::string& path) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
        throw CFileException(Op::Write, path, error);
    if (::link(temporary.c_str(), target.c_str()) != 0)
        throw CFileException(Op::Write, path, errno);
    ::unlink(temporary.c_str());
}

// A fresh image of banks, written beside where and moved in without
// replacing anything; path names it in messages.
void CreateFresh(const std::string& where, const std::string& path, const CBankArray& banks,
                 CFileStamp* saved) {
    const std::string folder = RealPath(FolderOf(where));
    if (folder.empty())
        throw CFileException(Op::Open, path, errno);
    std::string temporary;
    const int fd = MakeTemporary(folder, NameOf(where), 0666, &temporary);
    if (fd < 0)
        throw CFileException(Op::Open, path, errno);
    const std::string target = (folder == "/" ? "" : folder) + "/" + NameOf(where);
    CFile copy;
    copy.Attach(fd, path);
    try {
        CPageBuffer buffer;
        const Head head = ComposeHead(nullptr, banks, buffer);
        WriteSparseAt(copy, head.data(), head.size(), 0);
        if (::ftruncate(fd, static_cast<off_t>(head.size())) != 0)
            throw CFileException(Op::Write, path, errno);
        copy.Flush();
        copy.Close();
        MoveInWithoutReplacing(temporary, target, path);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    struct stat st;
    if (saved && ::stat(target.c_str(), &st) == 0)
        *saved = CFileStamp::Of(st);
    SyncFolder(folder, path);
}

class SafeSave {
public:
    SafeSave(const std::string& path, const CBankArray& banks, CImageLock& lock, CFileStamp* saved)
        : m_Path(path), m_Banks(banks), m_Lock(lock), m_Saved(saved) {}

    void Run() {
        if (!m_Lock.IsHeld()) {
            CreateFresh(ResolveForCreate(m_Path), m_Path, m_Banks, m_Saved);
            return;
        }
        OpenTarget();
        CFile* reader = m_Lock.IsReadable() ? &m_Lock.File() : nullptr;
        const Head head = ComposeHead(reader, m_Banks, m_Lock.Buffer());
        m_RealPath = RealPath(m_Path);
        if (!reader) {
            WriteInPlace({}, "it cannot be read back");
            return;
        }
        if (m_Stat.st_nlink > 1) {
            WriteInPlace(head, "other names link to it");
            return;
        }
        if (m_RealPath.empty()) {
            WriteInPlace(head, "its real path cannot be found");
            return;
        }
        if (const char* why = WriteReplacement(head, *reader))
            WriteInPlace(head, why);
    }

private:
    // Opened for writing first, never created or truncated: a target that
    // cannot be written fails here, before anything changes. It must still
    // be the file locked, as it was then.
    void OpenTarget() {
        CFileException error(Op::Open, m_Path, 0);
        if (!m_Target.Open(m_Path, CFile::modeWrite | CFile::typeBinary, &error))
            throw error;
        if (::fstat(m_Target.GetHandle(), &m_Stat) != 0)
            throw CFileException(Op::Open, m_Path, errno);
        if (!S_ISREG(m_Stat.st_mode))
            throw CFileException(Op::Open, m_Path, "not a regular file");
        if (CFileStamp::Of(m_Stat) != m_Lock.Stamp())
            throw CFileException(Op::Write, m_Path,
                                 "another program changed or replaced it since it was read; "
                                 "nothing was written");
    }

    // Writes the image to a temporary beside the real file and renames it
    // over that file. nullptr when done, else why the file cannot be
    // replaced: the caller writes it in place then.
    const char* WriteReplacement(Head head, CFile& reader) {
        const std::string folder = FolderOf(m_RealPath);
        std::string temporary;
        const int fd = MakeTemporary(folder, NameOf(m_RealPath), 0600, &temporary);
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
            ::unlink(temporary.c_str());
            return why;
        };
        struct stat written;
        try {
            if (!KeepOwner(fd))
                return discard("its owner and group cannot be kept");
            if (!CopyExtendedAttributes(reader.GetHandle(), fd))
                return discard("its extended attributes cannot be copied");
            if (::fchmod(fd, m_Stat.st_mode & 07777) != 0)
                throw CFileException(Op::Write, m_Path, errno);
            const off_t size = std::max<off_t>(m_Stat.st_size, static_cast<off_t>(kHeadSize));
            try {
                WriteSparseAt(copy, head.data(), head.size(), 0);
                CopyRange(reader, copy, static_cast<off_t>(kHeadSize), m_Stat.st_size);
                if (::ftruncate(fd, size) != 0)
                    throw CFileException(Op::Write, m_Path, errno);
                copy.Flush();
            } catch (const CFileException& e) {
                if (e.GetOperation() == Op::Read || !OutOfSpace(e.GetError()))
                    throw;
                return discard("its folder has no room for a copy");
            }
            if (::fstat(fd, &written) != 0)
                throw CFileException(Op::Write, m_Path, errno);
            copy.Close();
            if (::rename(temporary.c_str(), m_RealPath.c_str()) != 0) {
                // A sticky folder lets us write the file but not replace it.
                if (errno == EPERM || errno == EACCES)
                    return discard("its folder does not let it be replaced");
                throw CFileException(Op::Rename, m_Path, errno);
            }
        } catch (...) {
            discard(nullptr);
            throw;
        }
        struct stat st;
        if (m_Saved && ::stat(m_RealPath.c_str(), &st) == 0 && st.st_ino == written.st_ino)
            *m_Saved = CFileStamp::Of(st);
        SyncFolder(folder, m_Path);
        return nullptr;
    }

    // The new file takes the old one's owner and group. False when this
    // process may not give them: replacing the file would then take it from
    // its owner or group.
    bool KeepOwner(int fd) {
        if (m_Stat.st_uid == ::geteuid() && m_Stat.st_gid == ::getegid())
            return true;
        if (::fchown(fd, m_Stat.st_uid, m_Stat.st_gid) == 0)
            return true;
        if (errno == EPERM)
            return false;
        throw CFileException(Op::Write, m_Path, errno);
    }

    // Over the file where it is, once the blocks the write needs are
    // reserved: a full disk then fails before the first byte, never part way
    // (a sparse file needs new blocks for its holes). Without a reservation
    // (the file system offers none) nothing is written.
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
        if (!head.empty()) {
            m_Target.WriteAt(head.data(), head.size(), 0);
        } else {
            // Bytes it cannot read stay as they are: the layout goes over them field by field.
            m_Target.Seek(0);
            WriteRamImage(m_Target, m_Banks);
        }
        struct stat st;
        if (m_Saved && ::fstat(fd, &st) == 0)
            *m_Saved = CFileStamp::Of(st);
        // Every byte is written by now; only whether they reached the disk is open.
        if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
            throw CFileException(Op::Written, m_Path, errno);
        m_Target.Close();
    }

    const std::string& m_Path;
    const CBankArray& m_Banks;
    CImageLock& m_Lock;
    CFileStamp* m_Saved;
    CFile m_Target;
    struct stat m_Stat {};
    std::string m_RealPath;
};

} // namespace

CFileStamp CFileStamp::Of(const struct stat& st) {
    CFileStamp stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.modified = st.st_mtim.tv_sec;
    stamp.modifiedNs = st.st_mtim.tv_nsec;
    stamp.changed = st.st_ctim.tv_sec;
    stamp.changedNs = st.st_ctim.tv_nsec;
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
    const std::string folder = RealPath(FolderOf(where));
    if (folder.empty())
        throw CFileException(Op::Open, path, errno);
    const std::string target = (folder == "/" ? "" : folder) + "/" + NameOf(where);
    struct stat old;
    const bool exists = ::lstat(target.c_str(), &old) == 0;
    if (exists && !replace)
        throw CFileException(Op::Open, path, EEXIST);
    std::string temporary;
    const int fd = MakeTemporary(folder, NameOf(where), 0666, &temporary);
    if (fd < 0)
        throw CFileException(Op::Open, path, errno);
    CFile file;
    file.Attach(fd, path);
    try {
        write(file, temporary);
        if (exists && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0)
            throw CFileException(Op::Write, path, errno);
        file.Flush();
        file.Close();
        if (replace) {
            if (::rename(temporary.c_str(), target.c_str()) != 0)
                throw CFileException(Op::Rename, path, errno);
        } else {
            MoveInWithoutReplacing(temporary, target, path);
        }
    } catch (...) {
        if (file.IsOpen()) {
            try {
                file.Close();
            } catch (const CFileException&) {
                // going anyway
            }
        }
        ::unlink(temporary.c_str());
        throw;
    }
    SyncFolder(folder, path);
}
