// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/engine/FileReader.h"

#include "framework/core/File.h"
#include "framework/core/FileException.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

using Op = CFileException::Operation;

constexpr std::size_t kFirstRead = 4096;

// Throws unless a file of this type may be read.
void RefuseUnlessReadable(const std::string& path, mode_t mode, bool pipes) {
    if (S_ISREG(mode) || (pipes && S_ISFIFO(mode)))
        return;
    if (S_ISDIR(mode))
        throw CFileException(Op::Open, path, EISDIR);
    throw CFileException(Op::Open, path,
                         std::string(pipes ? "not a regular file or pipe" : "not a regular file"));
}

} // namespace

void OpenRegularFile(CFile& file, const std::string& path, struct stat& st, bool pipes) {
    // O_NONBLOCK so a FIFO without a writer or a device cannot hold the open;
    // on a regular file it changes nothing.
    const int fd = RetryOnSignal(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
    if (fd < 0) {
        // A device or FIFO is refused for what it is, readable or not.
        const int error = errno;
        struct stat target;
        if (::stat(path.c_str(), &target) == 0)
            RefuseUnlessReadable(path, target.st_mode, pipes);
        throw CFileException(Op::Open, path, error);
    }
    file.Attach(fd, path);
    if (::fstat(fd, &st) != 0)
        throw CFileException(Op::Read, path, errno);
    if (pipes && S_ISFIFO(st.st_mode)) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            throw CFileException(Op::Open, path, errno);
        return;
    }
    RefuseUnlessReadable(path, st.st_mode, pipes);
}

std::span<const std::uint8_t> CFileReader::Read(const std::string& path, std::size_t limit) {
    struct stat st;
    CFile file;
    OpenRegularFile(file, path, st);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // One byte more than the size, so one read both fills and finds the end.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(size + 1, std::uint64_t(limit)));
    m_Buffer.Reserve(want);
    // A first page, then the rest: from the disk, the kernel's read-ahead
    // starts small and grows while the rest is asked for, which arrives
    // sooner than the whole image asked for at once.
    std::size_t got = 0;
    for (std::size_t ask = std::min(want, kFirstRead); got < want; ask = want - got) {
        const ssize_t n =
            RetryOnSignal([&] { return ::read(file.GetHandle(), m_Buffer.Get() + got, ask); });
        if (n < 0)
            throw CFileException(Op::Read, path, errno);
        got += static_cast<std::size_t>(n);
        // A regular file that delivers less than asked has reached its end.
        if (static_cast<std::size_t>(n) < ask)
            break;
    }
    // The size is what fstat said unless the file turned out shorter or longer.
    m_Length = got < want ? got : std::max<std::uint64_t>(size, got);
    return {m_Buffer.Get(), got};
}
