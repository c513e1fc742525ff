// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/ByteStream.h"
#include "base/FileException.h"

#include <cerrno>
#include <cstdint>
#include <string>

// Calls a system call again for as long as a signal interrupts it.
template <typename Call> auto RetryOnSignal(Call call) {
    decltype(call()) result;
    do
        result = call();
    while (result < 0 && errno == EINTR);
    return result;
}

// The folder of the running program, with its trailing slash; empty when it
// cannot be told. Programs find what they ship beside them from it.
std::string ProgramFolder();

// A real file on a POSIX descriptor. Every failure raises CFileException,
// except the reporting form of Open, which fills one in and returns false.
class CFile : public CByteStream {
public:
    // Open flags, with the values the image document's callers pass.
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        modeCreate = 0x1000,     // create if absent; truncates unless modeNoTruncate
        modeNoTruncate = 0x2000, // with modeCreate: keep an existing file's bytes
        typeBinary = 0x8000,     // bytes are never translated; accepted for clarity
    };

    CFile() = default;
    // Opens or throws.
    CFile(const std::string& path, unsigned flags);
    ~CFile() override;

    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens; on failure fills *error when given and returns false. The open
    // itself never waits (a FIFO without a peer, a device); reads do.
    bool Open(const std::string& path, unsigned flags, CFileException* error = nullptr);
    // Takes over a descriptor already open, named path in errors.
    void Attach(int fd, const std::string& path);
    void Close();
    bool IsOpen() const noexcept { return m_Fd >= 0; }

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    void Seek(std::uint64_t offset) override;
    // The same at an offset, leaving the position alone.
    std::size_t ReadAt(void* buffer, std::size_t count, std::uint64_t offset);
    void WriteAt(const void* buffer, std::size_t count, std::uint64_t offset);

    std::uint64_t GetLength() const;
    // False for a FIFO, socket or device.
    bool IsRegularFile() const;
    // Flushes the file's data to the device (fsync).
    void Flush();

    int GetHandle() const noexcept { return m_Fd; }
    const std::string& GetFilePath() const noexcept { return m_Path; }

private:
    int m_Fd = -1;
    // The open file's type (S_IFMT bits), 0 while not yet known: an open
    // file never changes type, so it is asked for once.
    mutable unsigned m_Type = 0;
    std::string m_Path;
};
