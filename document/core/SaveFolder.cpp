// SPDX-License-Identifier: GPL-3.0-or-later
#include "document/core/SaveFolder.h"

#include "framework/core/File.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace SaveFolder {

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // For "/c.kx" the slash is at 0 and substr(0, 0) would be empty, so the root is returned by
    // name.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// On failure neither output is touched: RecoverInterruptedSave then goes on with the folder it
// took from path itself.
bool Resolve(const std::string& path, std::string* folder, std::string* name) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return false;
    const std::string resolved = real;
    std::free(real);
    *folder = FolderOf(resolved);
    *name = NameOf(resolved);
    return true;
}

int OpenFolder(const std::string& folder) {
    int fd = RetryOnSignal(
        [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    // O_PATH needs no read permission on the folder, and the descriptor still serves as the base
    // for openat and linkat; fsync on it fails with EBADF, which Flush handles.
    if (fd < 0 && errno == EACCES)
        fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

bool Flush(int folder) {
    if (::fsync(folder) == 0)
        return true;
    // A folder open as a path only is one that may not be read.
    if (errno == EBADF)
        errno = EACCES;
    // Where folders cannot be flushed there is nothing the save could do more.
    return errno == EINVAL || errno == EROFS || errno == ENOTSUP;
}

// pwrite may take only part: of 100 bytes at offset 64, if 60 go out, the next turn writes the
// last 40 at 124.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = RetryOnSignal(
            [&] { return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)); });
        if (n < 0)
            return false;
        // Without this a write that makes no progress would loop forever; errno is set because
        // pwrite reported no error.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// A count below size means the file ended there, which RecoverFrom uses to detect a short journal.
// An error after some bytes still gives -1.
long long ReadUpTo(int fd, std::uint8_t* into, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = RetryOnSignal([&] {
            return ::pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
        });
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(got);
}

int OpenUnnamed(int folder, unsigned mode) {
    // Naming it later goes through /proc; without it there is no way for an
    // unprivileged process to, so none is made.
    if (::access("/proc/self/fd", X_OK) != 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    // O_EXCL is left out because with O_TMPFILE it would forbid linking the file in later.
    return RetryOnSignal(
        [&] { return ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode); });
}

bool Name(int fd, int folder, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // The /proc entry is a symbolic link, so it must be followed to reach the open file. linkat
    // never replaces an existing name, so a taken one fails with EEXIST.
    return ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

} // namespace SaveFolder
