/*
 * Reads a whole file through POSIX calls into the reader's one buffer and returns a view of it.
 * The buffer only grows, so after a larger file it still holds that file's tail; the view ends at
 * the bytes read this time. Failures to open, examine or read the file become CFileException, and
 * the descriptor is closed on every way out.
 */
#include "tools/FileReader.h"

#include "framework/FileException.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Op = CFileException::Operation;

class Descriptor {
public:
    explicit Descriptor(int fd) : m_Fd(fd) {}
    ~Descriptor() { ::close(m_Fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_Fd; }

private:
    int m_Fd;
};

} // namespace

std::span<const std::uint8_t> CFileReader::Read(const std::string& path) {
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw CFileException(Op::Open, path, errno);
    Descriptor file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        throw CFileException(Op::Read, path, errno);
    if (S_ISDIR(st.st_mode))
        throw CFileException(Op::Open, path, EISDIR);
    const bool regular = S_ISREG(st.st_mode);
    // One byte more than the size, so one read both fills and finds the end.
    std::size_t want = regular ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
    if (m_Buffer.size() < want)
        m_Buffer.resize(want);
    std::size_t got = 0;
    for (;;) {
        // A full buffer has to grow first: a read of zero bytes returns 0 and would pass for the
        // end of the file. The size is at least 1 here, so doubling makes room.
        if (got == m_Buffer.size())
            m_Buffer.resize(m_Buffer.size() * 2);
        ssize_t n = ::read(fd, m_Buffer.data() + got, m_Buffer.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw CFileException(Op::Read, path, errno);
        }
        got += static_cast<std::size_t>(n);
        // A regular file that delivers less than asked has reached its end.
        if (n == 0 || (regular && got < want))
            break;
    }
    return {m_Buffer.data(), got};
}
