#include "document/SafeSave.h"

#include "document/ImageFile.h"
#include "document/RamImage.h"
#include "framework/ByteStream.h"
#include "framework/FileException.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Op = CFileException::Operation;

// Owns a descriptor; closing by hand reports the error, the destructor does not.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_Fd(fd) {}
    ~Descriptor() {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return m_Fd; }
    void Reset(int fd) {
        Close();
        m_Fd = fd;
    }
    // 0, or the errno of a failed close.
    int Close() {
        int fd = m_Fd;
        m_Fd = -1;
        if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
            return errno;
        return 0;
    }

private:
    int m_Fd;
};

int OpenRetry(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// 0, or the errno that stopped the write.
int WriteAllAt(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// 0, or the errno that stopped the write.
int WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Errors that say the folder has no place for a copy, while the file itself
// can still be written where it is.
bool NoRoomForCopy(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ENOSPC ||
           error == EDQUOT;
}

// The writer's stream over a descriptor opened for writing only.
class DescriptorStream : public CByteStream {
public:
    DescriptorStream(int fd, const std::string& path) : m_Fd(fd), m_Path(path) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        ssize_t n;
        do
            n = ::pread(m_Fd, buffer, count, m_Position);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            throw CFileException(Op::Read, m_Path, errno);
        m_Position += n;
        return static_cast<std::size_t>(n);
    }
    void Write(const void* buffer, std::size_t count) override {
        if (int error =
                WriteAllAt(m_Fd, static_cast<const std::uint8_t*>(buffer), count, m_Position))
            throw CFileException(Op::Write, m_Path, error);
        m_Position += static_cast<off_t>(count);
    }
    void Seek(std::uint64_t offset) override { m_Position = static_cast<off_t>(offset); }

private:
    int m_Fd;
    const std::string& m_Path;
    off_t m_Position = 0;
};

std::vector<std::uint8_t> ReadAll(int fd, const std::string& path) {
    struct stat st;
    std::vector<std::uint8_t> bytes;
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw CFileException(Op::Read, path, errno);
        }
        if (n == 0)
            return bytes;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

class SafeSave {
public:
    SafeSave(const std::string& path, const CBankArray& banks) : m_Path(path), m_Banks(banks) {}

    void Run() {
        OpenTarget();
        try {
            Save();
        } catch (...) {
            // A file this save brought into being goes again: nothing is created.
            if (m_bCreated && !m_bReplaced)
                ::unlink(m_RealPath.empty() ? m_Path.c_str() : m_RealPath.c_str());
            throw;
        }
    }

private:
    // Opened for writing first, created if absent, never truncated: a target
    // that cannot be written fails here, before anything changes.
    void OpenTarget() {
        int fd = OpenRetry(m_Path.c_str(), O_WRONLY);
        if (fd < 0 && errno == ENOENT) {
            fd = OpenRetry(m_Path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd >= 0) {
                m_bCreated = true;
            } else if (errno == EEXIST) {
                // A link to a file that does not exist yet: create its target.
                struct stat st;
                bool absent = ::stat(m_Path.c_str(), &st) != 0 && errno == ENOENT;
                fd = OpenRetry(m_Path.c_str(), O_WRONLY | O_CREAT, 0666);
                m_bCreated = fd >= 0 && absent;
            }
        }
        if (fd < 0)
            throw CFileException(Op::Open, m_Path, errno);
        m_Target.Reset(fd);
        if (::fstat(fd, &m_Stat) != 0)
            throw CFileException(Op::Open, m_Path, errno);
        if (char* real = ::realpath(m_Path.c_str(), nullptr)) {
            m_RealPath = real;
            std::free(real);
        }
    }

    void Save() {
        // Devices, pipes, files with other names and unresolvable paths are
        // written where they are: a replacement would cut them off.
        if (!S_ISREG(m_Stat.st_mode)) {
            WriteInPlaceBlind();
            return;
        }
        std::vector<std::uint8_t> existing;
        if (!m_bCreated) {
            int fd = OpenRetry(m_RealPath.empty() ? m_Path.c_str() : m_RealPath.c_str(), O_RDONLY);
            if (fd < 0) {
                if (errno != EACCES && errno != EPERM)
                    throw CFileException(Op::Read, m_Path, errno);
                WriteInPlaceBlind(); // write-only: the layout goes over the bytes unseen
                return;
            }
            Descriptor reader(fd);
            struct stat st;
            if (::fstat(fd, &st) != 0)
                throw CFileException(Op::Read, m_Path, errno);
            if (st.st_dev != m_Stat.st_dev || st.st_ino != m_Stat.st_ino) {
                WriteInPlaceBlind(); // replaced under us: stay with the file opened
                return;
            }
            existing = ReadAll(fd, m_Path);
        }
        const std::vector<std::uint8_t> image = ComposeImage(std::move(existing), m_Banks);
        if (m_Stat.st_nlink > 1 || m_RealPath.empty()) {
            WriteInPlace(image);
            return;
        }
        if (!WriteReplacement(image))
            WriteInPlace(image);
    }

    // Writes image to a temporary beside the real file and renames it over
    // that file. False when the folder has no place for the copy.
    bool WriteReplacement(const std::vector<std::uint8_t>& image) {
        const std::size_t slash = m_RealPath.rfind('/');
        const std::string folder = slash == 0 ? "/" : m_RealPath.substr(0, slash);
        std::string temporary =
            m_RealPath.substr(0, slash + 1) + "." + m_RealPath.substr(slash + 1) + ".XXXXXX";
        int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) {
            if (NoRoomForCopy(errno))
                return false;
            throw CFileException(Op::Write, m_Path, errno);
        }
        Descriptor copy(fd);
        try {
            if (!KeepOwnerAndMode(fd)) {
                copy.Close();
                ::unlink(temporary.c_str());
                return false;
            }
            if (int error = WriteAll(fd, image.data(), image.size())) {
                if (error == ENOSPC || error == EDQUOT) {
                    copy.Close();
                    ::unlink(temporary.c_str());
                    return false;
                }
                throw CFileException(Op::Write, m_Path, error);
            }
            if (::fsync(fd) != 0)
                throw CFileException(Op::Flush, m_Path, errno);
            if (int error = copy.Close())
                throw CFileException(Op::Close, m_Path, error);
            if (::rename(temporary.c_str(), m_RealPath.c_str()) != 0) {
                int error = errno;
                if (error == EPERM || error == EACCES) {
                    // A sticky folder lets us write the file but not replace it.
                    ::unlink(temporary.c_str());
                    return false;
                }
                throw CFileException(Op::Rename, m_Path, error);
            }
        } catch (...) {
            copy.Close();
            ::unlink(temporary.c_str());
            throw;
        }
        m_bReplaced = true;
        SyncFolder(folder);
        return true;
    }

    // The new file takes the old one's permissions, owner and group. False
    // when this process may not give them: replacing the file would then take
    // it from its owner or group, so the caller writes in place instead.
    bool KeepOwnerAndMode(int fd) {
        if (m_Stat.st_uid != ::geteuid() || m_Stat.st_gid != ::getegid()) {
            if (::fchown(fd, m_Stat.st_uid, m_Stat.st_gid) != 0) {
                if (errno == EPERM)
                    return false;
                throw CFileException(Op::Write, m_Path, errno);
            }
        }
        if (::fchmod(fd, m_Stat.st_mode & 07777) != 0)
            throw CFileException(Op::Write, m_Path, errno);
        return true;
    }

    void SyncFolder(const std::string& folder) {
        int fd = OpenRetry(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) {
            // An unreadable folder cannot be flushed; only a device error counts.
            if (errno == EIO)
                throw CFileException(Op::Flush, m_Path, errno);
            return;
        }
        Descriptor dir(fd);
        if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
            throw CFileException(Op::Flush, m_Path, errno);
    }

    // The layout written over the file where it is, in one write.
    void WriteInPlace(const std::vector<std::uint8_t>& image) {
        const std::size_t size =
            std::min<std::size_t>(image.size(), static_cast<std::size_t>(RamLayout::kImageMinSize));
        if (int error = WriteAllAt(m_Target.Get(), image.data(), size, 0))
            throw CFileException(Op::Write, m_Path, error);
        FinishInPlace();
    }

    // The same for a file that cannot be read back: field by field.
    void WriteInPlaceBlind() {
        DescriptorStream stream(m_Target.Get(), m_Path);
        WriteRamImage(stream, m_Banks);
        FinishInPlace();
    }

    void FinishInPlace() {
        if (::fsync(m_Target.Get()) != 0 && errno != EINVAL && errno != EROFS)
            throw CFileException(Op::Flush, m_Path, errno);
        if (int error = m_Target.Close())
            throw CFileException(Op::Close, m_Path, error);
    }

    const std::string& m_Path;
    const CBankArray& m_Banks;
    Descriptor m_Target;
    struct stat m_Stat {};
    std::string m_RealPath;
    bool m_bCreated = false;
    bool m_bReplaced = false;
};

} // namespace

void SaveImageFile(const std::string& path, const CBankArray& banks) {
    SafeSave(path, banks).Run();
}
