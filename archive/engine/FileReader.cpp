// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/engine/FileReader.h"

#include "base/File.h"
#include "base/FileException.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <utility>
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

// Opens path for reading into file; returns the descriptor.
int OpenForReading(CFile& file, const std::string& path, bool pipes) {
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
    return fd;
}

} // namespace

void OpenRegularFile(CFile& file, const std::string& path, struct stat& st, bool pipes) {
    const int fd = OpenForReading(file, path, pipes);
    if (::fstat(fd, &st) != 0)
        throw CFileException(Op::Read, path, errno);
    if (pipes && S_ISFIFO(st.st_mode)) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            throw CFileException(Op::Open, path, errno);
        // A FIFO no writer has opened yet reads as ended, blocking or not;
        // poll reports its end only once a writer has come and gone, so this
        // waits for the writer's first data or its close, as a blocking open
        // would have waited for the writer.
        pollfd ready{fd, POLLIN, 0};
        if (RetryOnSignal([&] { return ::poll(&ready, 1, -1); }) < 0)
            throw CFileException(Op::Read, path, errno);
        return;
    }
    RefuseUnlessReadable(path, st.st_mode, pipes);
}

std::span<const std::uint8_t> CFileReader::Read(const std::string& path, std::size_t limit,
                                                bool knownRegular) {
    CFile file;
    const int fd = OpenForReading(file, path, false);
    struct stat st;
    bool statted = false;
    auto askType = [&] {
        if (::fstat(fd, &st) != 0)
            throw CFileException(Op::Read, path, errno);
        statted = true;
        m_Identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        m_Stat = st;
        RefuseUnlessReadable(path, st.st_mode, false);
    };
    m_Identity = {};
    if (!knownRegular)
        askType(); // nothing is read from a FIFO or a device
    // One byte more than the limit, so one read both fills and finds the end.
    const std::size_t want = limit + 1;
    m_Buffer.Reserve(want);
    std::size_t got = 0;
    // The first file says whether the files are in memory already: the
    // first page first would only cost them a read more each. What a read
    // that must not wait gets is kept; a failure of it says nothing, as the
    // reads below ask again. At the file's own offset (-1), which the reads
    // after it go on from.
    bool probed = false;
#ifdef RWF_NOWAIT
    if (m_FirstPageFirst && !m_CacheChecked) {
        m_CacheChecked = true;
        iovec into{m_Buffer.Get(), want};
        const ssize_t n = RetryOnSignal([&] { return ::preadv2(fd, &into, 1, -1, RWF_NOWAIT); });
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            probed = true;
            if (got == want)
                m_FirstPageFirst = false;
        }
    }
#endif
    for (std::size_t ask = probed ? want - got
                           : m_FirstPageFirst ? std::min(want, kFirstRead)
                                              : want;
         got < want; ask = want - got) {
        const ssize_t n = RetryOnSignal([&] { return ::read(fd, m_Buffer.Get() + got, ask); });
        if (n < 0) {
            const int error = errno;
            if (!statted)
                askType(); // a folder or a special file is refused for what it is
            throw CFileException(Op::Read, path, error);
        }
        got += static_cast<std::size_t>(n);
        // Nothing after what was in memory: the whole file was.
        if (std::exchange(probed, false) && n == 0)
            m_FirstPageFirst = false;
        // A regular file that delivers less than asked has reached its end.
        if (static_cast<std::size_t>(n) < ask)
            break;
    }
    // Past the limit the length is the file's size, which the read did not see.
    if (got == want && !statted)
        askType();
    m_Length =
        got == want ? std::max<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), got) : got;
    return {m_Buffer.Get(), std::min(got, limit)};
}
