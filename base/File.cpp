// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/File.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Wraps a POSIX descriptor so that a transfer moves the whole count asked for or fails with a
// CFileException naming the path. Open and Attach close what was held before, then set the
// descriptor, the path used in error messages and the cached file type that the other methods work
// from. The four transfer methods hand a small lambda to Transfer, which loops over partial
// results. Read, Write and Seek share the kernel's file position, while ReadAt and WriteAt leave
// it alone.
int PosixFlags(unsigned flags) {
    int access = O_RDONLY;
    if (flags & CFile::modeReadWrite)
        access = O_RDWR;
    else if (flags & CFile::modeWrite)
        access = O_WRONLY;
    // O_CLOEXEC keeps the descriptor out of programs started by exec, and O_NOCTTY keeps an opened
    // terminal from becoming the controlling one.
    int result = access | O_CLOEXEC | O_NOCTTY;
    if (flags & CFile::modeCreate) {
        result |= O_CREAT;
        if (!(flags & CFile::modeNoTruncate))
            result |= O_TRUNC;
    }
    return result;
}

} // namespace

CFile::CFile(const std::string& path, unsigned flags) {
    // The exception is made only on failure: its message looks up the error's
    // text, which costs a fresh process more than the open itself.
    if (!Open(path, flags, nullptr))
        throw CFileException(CFileException::Operation::Open, path, errno);
}

// Closes without looking at the result, since a destructor must not throw. A caller that needs to
// know of a late write error has to call Close itself.
CFile::~CFile() {
    if (m_Fd >= 0)
        ::close(m_Fd);
}

bool CFile::Open(const std::string& path, unsigned flags, CFileException* error) {
    // The old file goes first, so a failed open leaves the object closed and not still on its
    // former file.
    Close();
    struct stat st {};
    // O_NONBLOCK keeps a FIFO without a peer from holding the open; it is
    // taken off again so reads wait for what a pipe has yet to deliver.
    int fd =
        RetryOnSignal([&] { return ::open(path.c_str(), PosixFlags(flags) | O_NONBLOCK, 0666); });
    if (fd >= 0) {
        // A directory opens read-only on POSIX; it is never a usable file.
        int status = ::fstat(fd, &st);
        if (status == 0 && S_ISDIR(st.st_mode)) {
            status = -1;
            errno = EISDIR;
        } else if (status == 0 && !S_ISREG(st.st_mode)) {
            // Only the one flag is cleared and the others are written back as read. Regular files
            // skip this, as O_NONBLOCK has no effect on their reads.
            const int fileFlags = ::fcntl(fd, F_GETFL);
            status = fileFlags < 0 ? -1 : ::fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK);
        }
        if (status != 0) {
            // The close below may overwrite errno, which both the error filled in here and the
            // throwing constructor read afterwards.
            const int cause = errno;
            ::close(fd);
            fd = -1;
            errno = cause;
        }
    }
    if (fd < 0) {
        if (error)
            *error = CFileException(CFileException::Operation::Open, path, errno);
        return false;
    }
    m_Fd = fd;
    m_Type = st.st_mode & S_IFMT;
    m_Path = path;
    return true;
}

void CFile::Attach(int fd, const std::string& path) {
    Close();
    m_Fd = fd;
    // Zero means the type is not known yet; IsRegularFile asks for it on first use.
    m_Type = 0;
    m_Path = path;
}

void CFile::Close() {
    if (m_Fd < 0)
        return;
    int fd = m_Fd;
    // Cleared before the system call, so that when Close throws, the destructor does not close the
    // same number again, which might by then belong to another file.
    m_Fd = -1;
    m_Type = 0;
    // EINTR is not retried as elsewhere: Linux has already released the descriptor by then.
    if (::close(fd) != 0 && errno != EINTR)
        throw CFileException(CFileException::Operation::Close, m_Path, errno);
}

namespace {

// Repeats a read (or write) of the rest until all of count is done; a read
// stops early at the end of the file. step(done) moves bytes from done on.
template <typename Step>
std::size_t Transfer(std::size_t count, bool reading, const std::string& path, Step step) {
    std::size_t done = 0;
    while (done < count) {
        // With count 10 and a first result of 4, the next step gets done = 4 and asks for the
        // remaining 6. A count of 0 makes no system call.
        const ssize_t n = RetryOnSignal([&] { return step(done); });
        if (n == 0 && reading)
            break;
        // A write that moves nothing sets no errno, so it is reported as EIO; looping on it might
        // never end.
        if (n <= 0)
            throw CFileException(reading ? CFileException::Operation::Read
                                         : CFileException::Operation::Write,
                                 path, n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    return done;
}

} // namespace

std::size_t CFile::Read(void* buffer, std::size_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    return Transfer(count, true, m_Path,
                    [&](std::size_t done) { return ::read(m_Fd, out + done, count - done); });
}

void CFile::Write(const void* buffer, std::size_t count) {
    const auto* in = static_cast<const unsigned char*>(buffer);
    Transfer(count, false, m_Path,
             [&](std::size_t done) { return ::write(m_Fd, in + done, count - done); });
}

std::size_t CFile::ReadAt(void* buffer, std::size_t count, std::uint64_t offset) {
    auto* out = static_cast<unsigned char*>(buffer);
    return Transfer(count, true, m_Path, [&](std::size_t done) {
        // The offset advances with done, because pread does not move the file position between
        // partial reads.
        return ::pread(m_Fd, out + done, count - done, static_cast<off_t>(offset + done));
    });
}

void CFile::WriteAt(const void* buffer, std::size_t count, std::uint64_t offset) {
    const auto* in = static_cast<const unsigned char*>(buffer);
    Transfer(count, false, m_Path, [&](std::size_t done) {
        return ::pwrite(m_Fd, in + done, count - done, static_cast<off_t>(offset + done));
    });
}

void CFile::Seek(std::uint64_t offset) {
    if (::lseek(m_Fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        throw CFileException(CFileException::Operation::Seek, m_Path, errno);
}

std::uint64_t CFile::GetLength() const {
    struct stat st;
    if (::fstat(m_Fd, &st) != 0)
        throw CFileException(CFileException::Operation::Read, m_Path, errno);
    return static_cast<std::uint64_t>(st.st_size);
}

bool CFile::IsRegularFile() const {
    if (m_Type == 0) {
        struct stat st;
        if (::fstat(m_Fd, &st) != 0)
            throw CFileException(CFileException::Operation::Read, m_Path, errno);
        m_Type = st.st_mode & S_IFMT;
    }
    return S_ISREG(m_Type);
}

void CFile::Flush() {
    if (::fsync(m_Fd) != 0)
        throw CFileException(CFileException::Operation::Flush, m_Path, errno);
}

std::string ProgramFolder() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return std::string();
    // readlink adds no terminating zero, so the length comes from its result.
    std::string folder(self, static_cast<std::size_t>(n));
    // "/opt/app/run" becomes "/opt/app/". Without a slash, rfind gives npos, and npos + 1 wraps to
    // 0, which empties the string.
    folder.erase(folder.rfind('/') + 1);
    return folder;
}
