// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <string>

// The one error of file access. It carries what was being done, to which path,
// and why, in words a user can read. `error` is the errno value, or 0 when the
// cause is the file's content (an incomplete image) rather than the system.
class CFileException : public std::exception {
public:
    // Written: the new content is in place, but flushing it to the device
    // failed afterwards ("... was written, but is not yet known to be on disk").
    enum class Operation { Open, Read, Write, Seek, Flush, Close, Rename, Remove, Format, Written };

    CFileException(Operation operation, std::string path, int error);
    CFileException(Operation operation, std::string path, std::string reason);

    Operation GetOperation() const noexcept { return m_Operation; }
    const std::string& GetPath() const noexcept { return m_Path; }
    int GetError() const noexcept { return m_Error; }
    const std::string& GetReason() const noexcept { return m_Reason; }

    // "Cannot open /home/u/bank.kx: Permission denied." and the like.
    const char* what() const noexcept override { return m_Message.c_str(); }

private:
    Operation m_Operation;
    std::string m_Path;
    int m_Error;
    std::string m_Reason;
    std::string m_Message;
};
