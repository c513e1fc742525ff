// SPDX-License-Identifier: GPL-3.0-or-later
#include "document/core/SaveJournal.h"

#include "document/core/SaveFolder.h"
#include "framework/core/File.h"
#include "framework/core/FileException.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Op = CFileException::Operation;
using Bytes = std::span<const std::uint8_t>;

// Header: magic, device, inode, old size, length, checksum, then the old
// bytes and the new ones, length each. Numbers are little-endian.
constexpr char kMagic[8] = {'Q', 'O', 'R', 'J', 'R', 'N', 'L', '1'};
constexpr std::size_t kHeader = 64;
constexpr std::size_t kChecked = 40; // the header bytes the checksum covers
// No image needs more; a longer "journal" is not one of ours.
constexpr std::uint64_t kMaxLength = 16u << 20;

void Put(std::uint8_t* at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t Get(const std::uint8_t* at) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= std::uint64_t(at[i]) << (8 * i);
    return value;
}

// FNV-1a, 64 bits: enough to tell a journal cut short from a whole one.
std::uint64_t Checksum(std::uint64_t hash, Bytes bytes) {
    for (const std::uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}
constexpr std::uint64_t kChecksumStart = 0xcbf29ce484222325ULL;

std::string FolderName(const struct stat& image) {
    return ".qor-journal-" + std::to_string(image.st_ino);
}

std::string StateName(const struct stat& image) {
    return std::to_string(image.st_dev) + "-" + std::to_string(image.st_ino) + ".journal";
}

// $XDG_STATE_HOME/QOR, or ~/.local/state/QOR; "" when neither is known.
std::string StateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/QOR";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/state/QOR";
    return {};
}

// The state folder, made where missing, open; -1 with errno. Only one of
// this user's own is trusted with journals.
int OpenStateFolder(bool create) {
    const std::string folder = StateFolder();
    if (folder.empty()) {
        errno = ENOENT;
        return -1;
    }
    if (create) {
        for (std::size_t at = 1; at != std::string::npos; at = folder.find('/', at + 1))
            ::mkdir(folder.substr(0, at).c_str(), 0700);
        ::mkdir(folder.c_str(), 0700);
    }
    const int fd = RetryOnSignal(
        [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022)) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

std::vector<std::uint8_t> Header(const struct stat& image, std::uint64_t oldSize, Bytes old,
                                 Bytes fresh) {
    std::vector<std::uint8_t> header(kHeader, 0);
    std::memcpy(header.data(), kMagic, sizeof kMagic);
    Put(&header[8], image.st_dev);
    Put(&header[16], image.st_ino);
    Put(&header[24], oldSize);
    Put(&header[32], old.size());
    const std::uint64_t sum =
        Checksum(Checksum(Checksum(kChecksumStart, {header.data(), kChecked}), old), fresh);
    Put(&header[40], sum);
    return header;
}

// Writes and flushes a journal named name in folder, locked for as long as
// the descriptor returned is open; -1 with errno (EEXIST: one is there).
int WriteJournal(int folder, const std::string& name, Bytes header, Bytes old, Bytes fresh) {
    auto fill = [&](int fd) {
        return SaveFolder::WriteAll(fd, header, 0) &&
               SaveFolder::WriteAll(fd, old, kHeader) &&
               SaveFolder::WriteAll(fd, fresh, kHeader + old.size()) && ::fsync(fd) == 0;
    };
    auto fail = [](int fd) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    };
    // Unnamed until complete and locked: a load never meets half a journal.
    int fd = SaveFolder::OpenUnnamed(folder, 0600);
    if (fd >= 0) {
        if (!fill(fd) || RetryOnSignal([&] { return ::flock(fd, LOCK_EX); }) != 0)
            return fail(fd);
        if (SaveFolder::Name(fd, folder, name)) {
            if (SaveFolder::Flush(folder))
                return fd;
            const int error = errno;
            ::unlinkat(folder, name.c_str(), 0);
            errno = error;
            return fail(fd);
        }
        if (errno != ENOENT && errno != EOPNOTSUPP && errno != EPERM)
            return fail(fd);
        ::close(fd);
    } else if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENOSPC ||
               errno == EDQUOT) {
        return -1;
    }
    fd = RetryOnSignal([&] {
        return ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
    });
    if (fd < 0)
        return -1;
    if (RetryOnSignal([&] { return ::flock(fd, LOCK_EX); }) != 0 || !fill(fd) ||
        !SaveFolder::Flush(folder)) {
        const int error = errno;
        ::unlinkat(folder, name.c_str(), 0);
        ::close(fd);
        errno = error;
        return -1;
    }
    // A load may have met it before the lock, incomplete, and removed it:
    // the name must still be this journal once it is complete.
    struct stat own, named;
    if (::fstat(fd, &own) != 0 ||
        ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        own.st_ino != named.st_ino || own.st_dev != named.st_dev) {
        ::close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

// Whether a journal already at name is held by a live save.
bool HeldByALiveSave(int folder, const std::string& name) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

void Remove(int folder, const std::string& name) {
    ::unlinkat(folder, name.c_str(), 0);
    SaveFolder::Flush(folder);
}

} // namespace

CSaveJournal::CSaveJournal(int folderFd, int imageFd, const struct stat& image, Bytes old,
                           Bytes fresh, const std::string& path)
    : m_Image(imageFd), m_Path(path), m_OldSize(static_cast<std::uint64_t>(image.st_size)),
      m_Old(old) {
    const std::vector<std::uint8_t> header = Header(image, m_OldSize, old, fresh);
    m_Folder = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    m_Name = FolderName(image);
    if (m_Folder >= 0)
        m_Journal = WriteJournal(m_Folder, m_Name, header, old, fresh);
    int error = m_Folder < 0 ? errno : m_Journal < 0 ? errno : 0;
    if (m_Journal < 0 && error != EEXIST) {
        // The image's folder cannot take it: the user's own state folder can.
        if (m_Folder >= 0)
            ::close(m_Folder);
        m_Name = StateName(image);
        m_Folder = OpenStateFolder(true);
        if (m_Folder >= 0) {
            m_Journal = WriteJournal(m_Folder, m_Name, header, old, fresh);
            if (m_Journal < 0 && errno == EEXIST)
                error = EEXIST;
        }
    }
    if (m_Journal >= 0)
        return;
    if (error == EEXIST) {
        const bool live = HeldByALiveSave(m_Folder, m_Name);
        if (m_Folder >= 0)
            ::close(m_Folder);
        throw CFileException(Op::Write, path,
                             live ? "another program is saving it; try again in a moment"
                                  : "an earlier save of it was cut short; open it again to put "
                                    "it back as it was; nothing was written");
    }
    if (m_Folder >= 0)
        ::close(m_Folder);
    throw CFileException(Op::Write, path, error);
}

CSaveJournal::~CSaveJournal() {
    if (m_Journal >= 0)
        ::close(m_Journal);
    if (m_Folder >= 0)
        ::close(m_Folder);
}

void CSaveJournal::Commit() {
    if (::unlinkat(m_Folder, m_Name.c_str(), 0) != 0 || !SaveFolder::Flush(m_Folder))
        throw CFileException(Op::Written, m_Path, errno);
}

bool CSaveJournal::RollBack() {
    struct stat st;
    const std::size_t keep =
        static_cast<std::size_t>(std::min<std::uint64_t>(m_OldSize, m_Old.size()));
    if (!SaveFolder::WriteAll(m_Image, m_Old.first(keep), 0) || ::fstat(m_Image, &st) != 0 ||
        (static_cast<std::uint64_t>(st.st_size) > m_OldSize &&
         ::ftruncate(m_Image, static_cast<off_t>(m_OldSize)) != 0) ||
        ::fsync(m_Image) != 0)
        return false;
    Remove(m_Folder, m_Name);
    return true;
}

namespace {

std::string CannotPutBack(int error) {
    return std::string("a save of it was cut short, and it cannot be put back as it was (") +
           std::strerror(error) + ")";
}

// One place a journal of the image may be; see RecoverInterruptedSave.
std::string RecoverFrom(int folder, const std::string& name, int fd, const struct stat& image,
                        const std::string& path) {
    const int journal = RetryOnSignal([&] {
        return ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    });
    if (journal < 0)
        return {};
    CFile closer;
    closer.Attach(journal, path);
    struct stat js, named;
    // Only the user's own, the image owner's or root's journals are trusted.
    if (::fstat(journal, &js) != 0 || !S_ISREG(js.st_mode) ||
        (js.st_uid != ::geteuid() && js.st_uid != image.st_uid && js.st_uid != 0))
        return {};
    // A live save holds it until it is done with it.
    if (RetryOnSignal([&] { return ::flock(journal, LOCK_EX); }) != 0 && errno != ENOLCK)
        return {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_ino != js.st_ino || named.st_dev != js.st_dev)
        return {}; // that save finished with it
    std::uint8_t header[kHeader];
    const std::uint64_t length = SaveFolder::ReadUpTo(journal, header, kHeader, 0) ==
                                         static_cast<long long>(kHeader)
                                     ? Get(header + 32)
                                     : 0;
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0 || length == 0 || length > kMaxLength ||
        Get(header + 16) != image.st_ino ||
        static_cast<std::uint64_t>(js.st_size) != kHeader + 2 * length) {
        Remove(folder, name); // cut short before the image was touched
        return {};
    }
    std::vector<std::uint8_t> saved(2 * length), now(length);
    const std::uint64_t oldSize = Get(header + 24);
    if (SaveFolder::ReadUpTo(journal, saved.data(), saved.size(), kHeader) !=
            static_cast<long long>(saved.size()) ||
        Checksum(Checksum(kChecksumStart, {header, kChecked}), saved) != Get(header + 40)) {
        Remove(folder, name);
        return {};
    }
    const std::uint8_t* old = saved.data();
    const std::uint8_t* fresh = saved.data() + length;
    const long long got = SaveFolder::ReadUpTo(fd, now.data(), now.size(), 0);
    if (got < 0)
        throw CFileException(Op::Read, path, errno);
    const std::uint64_t size = static_cast<std::uint64_t>(image.st_size);
    // The write went over [0, length) and never shrank the file: every byte
    // is its old one or its new one, or the journal is not this file's.
    bool matches = size >= oldSize && size <= std::max(oldSize, length);
    bool untouched = size == oldSize;
    for (std::uint64_t i = 0; matches && i < static_cast<std::uint64_t>(got); ++i) {
        const bool isOld = i < oldSize && now[i] == old[i];
        matches = isOld || now[i] == fresh[i];
        untouched = untouched && isOld;
    }
    if (!matches || untouched) {
        Remove(folder, name);
        return {};
    }
    // The image is reopened for writing as the same file, whatever its path names now.
    int writer = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_CLOEXEC);
    if (writer < 0 && errno == ENOENT) {
        writer = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat ws;
        if (writer >= 0 && (::fstat(writer, &ws) != 0 || ws.st_ino != image.st_ino ||
                            ws.st_dev != image.st_dev)) {
            ::close(writer);
            writer = -1;
            errno = ESTALE;
        }
    }
    if (writer < 0)
        throw CFileException(Op::Open, path, CannotPutBack(errno));
    CFile writerCloser;
    writerCloser.Attach(writer, path);
    const std::size_t keep = static_cast<std::size_t>(std::min(oldSize, length));
    if (!SaveFolder::WriteAll(writer, {old, keep}, 0) ||
        (size > oldSize && ::ftruncate(writer, static_cast<off_t>(oldSize)) != 0) ||
        ::fsync(writer) != 0)
        throw CFileException(Op::Open, path, CannotPutBack(errno));
    Remove(folder, name);
    return "a save of " + path + " was cut short; it is back as it was before that save";
}

} // namespace

std::string RecoverInterruptedSave(int fd, const std::string& path) {
    struct stat image;
    if (::fstat(fd, &image) != 0 || !S_ISREG(image.st_mode))
        return {};
    // The journal is beside the file itself, wherever a link to it is.
    std::string folder = SaveFolder::FolderOf(path), name;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        SaveFolder::Resolve(path, &folder, &name);
    const int places[2] = {SaveFolder::OpenFolder(folder), OpenStateFolder(false)};
    const std::string names[2] = {FolderName(image), StateName(image)};
    std::string said;
    try {
        for (int i = 0; i < 2 && said.empty(); ++i)
            if (places[i] >= 0)
                said = RecoverFrom(places[i], names[i], fd, image, path);
    } catch (...) {
        for (const int place : places)
            if (place >= 0)
                ::close(place);
        throw;
    }
    for (const int place : places)
        if (place >= 0)
            ::close(place);
    return said;
}
